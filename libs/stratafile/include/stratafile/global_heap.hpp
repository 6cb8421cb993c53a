// Global heap collections: variable-length data (strings, sequences).
#pragma once

#include <cstdint>
#include <vector>

#include "stratafile/io.hpp"
#include "stratafile/storage.hpp"

namespace stratafile::global_heap {

struct GlobalHeapObject {
  std::vector<std::uint8_t> data;
  std::uint16_t index = 0;
  std::uint16_t reference_count = 0;
};

struct GlobalHeapCollection {
  std::vector<GlobalHeapObject> objects;

  static GlobalHeapCollection parse_at_storage(const storage::Storage& storage, std::uint64_t address,
                                               std::uint8_t size_of_offsets, std::uint8_t size_of_lengths);
  static GlobalHeapCollection parse(io::Cursor& cursor, std::uint8_t size_of_lengths);
  // The first object with that index, or nothing.
  const GlobalHeapObject* find(std::uint16_t index) const;
};

}  // namespace stratafile::global_heap
