// Attribute message (type 12): a named value attached to an object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "stratafile/io.hpp"
#include "stratafile/messages/dataspace.hpp"
#include "stratafile/messages/datatype.hpp"

namespace stratafile::messages::attribute {

struct AttributeMessage {
  std::string name;
  Datatype datatype;
  DataspaceMessage dataspace;
  std::vector<std::uint8_t> raw_data;  // element count x element size bytes
  bool operator==(const AttributeMessage&) const = default;
};

AttributeMessage parse(io::Cursor& cursor, std::uint8_t size_of_lengths, std::size_t size);

}  // namespace stratafile::messages::attribute

namespace stratafile::messages {
using attribute::AttributeMessage;
}
