// Link info (type 2), attribute info (type 21) and group info (type 10)
// messages: where a new-style group or object keeps its dense links and
// attributes, and the group's storage hints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "stratafile/io.hpp"

namespace stratafile::messages {

struct LinkInfoMessage {
  std::optional<std::uint64_t> max_creation_index;
  std::uint64_t fractal_heap_address = 0;
  std::uint64_t name_index_address = 0;
  std::optional<std::uint64_t> creation_order_index_address;
  bool creation_order_tracked = false;
  bool creation_order_indexed = false;
  bool operator==(const LinkInfoMessage&) const = default;
};

struct AttributeInfoMessage {
  std::optional<std::uint16_t> max_creation_index;
  std::uint64_t fractal_heap_address = 0;
  std::uint64_t name_index_address = 0;
  std::optional<std::uint64_t> creation_order_index_address;
  bool creation_order_tracked = false;
  bool creation_order_indexed = false;
  bool operator==(const AttributeInfoMessage&) const = default;
};

struct GroupInfoMessage {
  std::optional<std::uint16_t> max_compact;
  std::optional<std::uint16_t> min_dense;
  std::optional<std::uint16_t> estimated_entries;
  std::optional<std::uint16_t> estimated_name_length;
  bool operator==(const GroupInfoMessage&) const = default;
};

namespace link_info {
LinkInfoMessage parse(io::Cursor& cursor, std::uint8_t size_of_offsets, std::size_t size);
}
namespace attribute_info {
AttributeInfoMessage parse(io::Cursor& cursor, std::uint8_t size_of_offsets, std::size_t size);
}
namespace group_info {
GroupInfoMessage parse(io::Cursor& cursor, std::size_t size);
}

}  // namespace stratafile::messages
