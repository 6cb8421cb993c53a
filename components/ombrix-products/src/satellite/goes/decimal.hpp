// The small unsigned numbers of GOES names and product words (channels, modes).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ombrix_products::satellite::goes {

// Digits, optionally after one '+', 0 to 255; anything else is nothing.
std::optional<std::uint8_t> parse_u8(std::string_view text);

}  // namespace ombrix_products::satellite::goes
