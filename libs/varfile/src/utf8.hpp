#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varfile::utf8 {

// Describes the first invalid sequence ("invalid utf-8 sequence of 1 bytes from
// index 3", "incomplete utf-8 byte sequence from index 5"), or nothing when valid.
std::optional<std::string> first_error(std::string_view bytes);

// Decodes UTF-8, replacing each maximal invalid subpart with U+FFFD.
std::string decode_lossy(std::string_view bytes);

}  // namespace varfile::utf8
