#pragma once
// RFC 3339 date-times of the GLM attributes.

#include <optional>
#include <string_view>

#include "ombrix_products/lightning.hpp"

namespace ombrix_products::lightning {

// "YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)" after trimming white space, in UTC; nothing when malformed.
std::optional<UtcNanos> parse_rfc3339(std::string_view text);

}  // namespace ombrix_products::lightning
