// Dataspace message (type 1): the shape of a dataset or attribute.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "stratafile/io.hpp"

namespace stratafile::messages::dataspace {

enum class DataspaceKind : std::uint8_t { Null, Scalar, Simple };

// An entry of max_dims with every bit set (as read) means unlimited.
struct DataspaceMessage {
  std::vector<std::uint64_t> dims;
  std::optional<std::vector<std::uint64_t>> max_dims;
  DataspaceKind kind = DataspaceKind::Scalar;
  std::uint8_t rank = 0;
  bool operator==(const DataspaceMessage&) const = default;
};

DataspaceMessage parse(io::Cursor& cursor, std::uint8_t size_of_lengths, std::size_t size);

}  // namespace stratafile::messages::dataspace

namespace stratafile::messages {
using dataspace::DataspaceKind;
using dataspace::DataspaceMessage;
}  // namespace stratafile::messages
