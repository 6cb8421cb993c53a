#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ombrix_core {

// Removes leading and trailing characters with the Unicode White_Space
// property from UTF-8 text. Bytes that are not valid UTF-8 are kept.
std::string_view trim_unicode_whitespace(std::string_view text);

// One UTF-8 sequence: its code point and byte length.
struct Utf8Char {
  char32_t code;
  std::size_t length;
};

// Decodes the sequence starting at `pos`; nothing when it is malformed,
// overlong, a surrogate or beyond U+10FFFF.
std::optional<Utf8Char> decode_utf8_at(std::string_view text, std::size_t pos);

// Whether every sequence of the text decodes (decode_utf8_at's rules).
bool is_valid_utf8(std::string_view text);

// Appends the UTF-8 encoding of one code point (at most U+10FFFF).
void append_utf8(std::string& out, char32_t code);

// Lower-cases ASCII A-Z only; every other byte is kept as it is.
std::string ascii_lower(std::string_view text);

// The comparison form of identifiers typed by users: trimmed, ASCII lower case.
std::string normalize_identifier(std::string_view text);

}  // namespace ombrix_core
