/*
 * Decodes, checks, trims and encodes UTF-8 held in plain byte strings. Validation and trimming
 * both rest on decode_utf8_at: validation walks forward by the lengths it returns, and trimming
 * calls it from both ends of the text. Identifier normalisation trims first and then lower-cases
 * ASCII letters, leaving other bytes as they were. Malformed input comes back as an empty optional
 * or false, not as an exception, and no state is kept between calls.
 */
#include "ombrix_core/text.hpp"

#include <cstdint>
#include <optional>

namespace ombrix_core {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Start of the UTF-8 sequence that ends just before `end`.
std::size_t sequence_start_before(std::string_view text, std::size_t end) {
  // `end` must be at least 1, or the subtraction wraps; the trimming loop ensures this by running
  // only while end > begin.
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
  return start;
}

}  // namespace

std::optional<Utf8Char> decode_utf8_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return std::nullopt;
  const auto lead = static_cast<std::uint8_t>(text[pos]);
  if (lead < 0x80) return Utf8Char{lead, 1};
  std::size_t length = 0;
  char32_t code = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    code = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    code = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    code = lead & 0x07;
  } else {
    return std::nullopt;
  }
  if (pos + length > text.size()) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    const auto byte = static_cast<std::uint8_t>(text[pos + k]);
    if ((byte & 0xC0) != 0x80) return std::nullopt;
    code = (code << 6) | (byte & 0x3F);
  }
  // Overlong forms are refused: C0 80 would decode to 0, below the two-byte minimum of 0x80.
  // Surrogate halves and values above 0x10FFFF fail here too.
  const char32_t minimum = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
  return Utf8Char{code, length};
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto c = decode_utf8_at(text, pos);
    if (!c) return false;
    pos += c->length;
  }
  return true;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto decoded = decode_utf8_at(text, begin);
    if (!decoded || !is_white_space(decoded->code)) break;
    begin += decoded->length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = sequence_start_before(text, end);
    const auto decoded = decode_utf8_at(text, start);
    // The step back can land on a sequence that ends before `end`: for a space followed by a stray
    // 0x80 it finds the space, whose length 1 does not reach `end`, so trimming stops there.
    if (!decoded || start + decoded->length != end || !is_white_space(decoded->code)) break;
    end = start;
  }
  // The result points into the caller's bytes and is valid only as long as they are.
  return text.substr(begin, end - begin);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string normalize_identifier(std::string_view text) { return ascii_lower(trim_unicode_whitespace(text)); }

// Surrogate halves are encoded unchecked, and decode_utf8_at refuses the result, so callers must
// rule them out. U+00E9 becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace ombrix_core
