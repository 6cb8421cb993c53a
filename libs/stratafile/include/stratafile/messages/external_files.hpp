// External data files message (type 7): raw data kept in other files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "stratafile/io.hpp"

namespace stratafile::messages {

// Plain value types for raw data held outside this file: parse reads one message at the cursor
// into a heap address and a list of slots, each with a name offset, a file offset and a size.
struct ExternalFileSlot {
  std::uint64_t name_offset = 0;
  std::uint64_t file_offset = 0;
  std::uint64_t size = 0;
  bool operator==(const ExternalFileSlot&) const = default;
};

struct ExternalFilesMessage {
  std::uint64_t heap_address = 0;
  std::vector<ExternalFileSlot> slots;
  bool operator==(const ExternalFilesMessage&) const = default;
};

namespace external_files {
ExternalFilesMessage parse(io::Cursor& cursor, std::uint8_t size_of_offsets, std::uint8_t size_of_lengths,
                           std::size_t size);
}

}  // namespace stratafile::messages
