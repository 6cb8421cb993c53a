// Link message (type 6): one named child of a new-style group.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "stratafile/io.hpp"

namespace stratafile::messages::link {

// Plain value types for one link: parse reads a message at the cursor into a name, an optional
// creation order and a target. The target holds exactly one of Hard, Soft or External, so check
// which before using an address or a path.
struct Hard {
  std::uint64_t address = 0;
  bool operator==(const Hard&) const = default;
};
struct Soft {
  std::string path;
  bool operator==(const Soft&) const = default;
};
struct External {
  std::string file;
  std::string path;
  bool operator==(const External&) const = default;
};
using LinkTarget = std::variant<Hard, Soft, External>;

struct LinkMessage {
  std::string name;
  std::optional<std::uint64_t> creation_order;
  LinkTarget target;
  bool operator==(const LinkMessage&) const = default;
};

LinkMessage parse(io::Cursor& cursor, std::uint8_t size_of_offsets, std::size_t size);

}  // namespace stratafile::messages::link

namespace stratafile::messages {
using link::LinkMessage;
}
