// The local heap of an old-style group: its link names.
#pragma once

#include <cstdint>
#include <string>

#include "stratafile/io.hpp"
#include "stratafile/storage.hpp"

namespace stratafile::local_heap {

struct LocalHeap {
  std::uint64_t data_segment_size = 0;
  std::uint64_t free_list_offset = 0;
  std::uint64_t data_segment_address = 0;

  static LocalHeap parse_at_storage(const storage::Storage& storage, std::uint64_t address,
                                    std::uint8_t size_of_offsets, std::uint8_t size_of_lengths);
  static LocalHeap parse(io::Cursor& cursor, std::uint8_t size_of_offsets, std::uint8_t size_of_lengths);
  // The NUL-terminated name at `offset` of the data segment.
  std::string get_string_storage(std::uint64_t offset, const storage::Storage& storage) const;
};

}  // namespace stratafile::local_heap
