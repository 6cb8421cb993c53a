// Shared message references: the body of a message whose shared flag is set.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <variant>

#include "stratafile/io.hpp"

namespace stratafile::messages {

// A heap ID in the file's shared-message heap.
struct SharedHeapId {
  std::array<std::uint8_t, 8> id{};
  bool operator==(const SharedHeapId&) const = default;
};
// The address of the object header that holds the message.
struct SharedAddress {
  std::uint64_t address = 0;
  bool operator==(const SharedAddress&) const = default;
};

struct SharedMessage {
  using HeapId = SharedHeapId;
  using Address = SharedAddress;
  std::variant<HeapId, Address> target;
  bool operator==(const SharedMessage&) const = default;
};

namespace shared {
SharedMessage parse(io::Cursor& cursor, std::uint8_t size_of_offsets, std::size_t size);
}

}  // namespace stratafile::messages
