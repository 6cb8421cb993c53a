// Fill value messages (type 5, and the old form, type 4): what unwritten
// elements read as.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "stratafile/io.hpp"

namespace stratafile::messages::fill_value {

enum class FillTime : std::uint8_t { OnAllocation, Never, IfSet };

struct FillValueMessage {
  std::optional<std::vector<std::uint8_t>> value;  // absent when none stored or size 0
  bool defined = false;
  FillTime write_time = FillTime::OnAllocation;
  bool operator==(const FillValueMessage&) const = default;
};

FillValueMessage parse_new(io::Cursor& cursor, std::size_t size);
FillValueMessage parse_old(io::Cursor& cursor, std::size_t size);

}  // namespace stratafile::messages::fill_value

namespace stratafile::messages {
using fill_value::FillTime;
using fill_value::FillValueMessage;
}  // namespace stratafile::messages
