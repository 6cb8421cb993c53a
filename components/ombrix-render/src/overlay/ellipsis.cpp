/*
 * Shortens text to a pixel width by keeping the longest run of leading characters that still fits
 * with three dots after it. It works on whole code points, so a multi-byte character is never cut.
 */
#include "ombrix_render/overlay.hpp"
#include "ombrix_render/text.hpp"
#include "text/font.hpp"

namespace ombrix_render::render {
namespace {

// Appends the UTF-8 bytes of one code point.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // U+00E9 becomes 0xc3 0xa9: the top bits go in the lead byte, the low six in the next.
    out.push_back(static_cast<char>(0xc0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  }
}

}  // namespace

std::string ellipsize_text_to_width(std::string_view text, std::uint32_t max_width, std::uint32_t size_class,
                                    bool bold) {
  const auto width = [&](std::string_view t) { return text::measure_text(t, size_class, bold, 1.0f); };
  if (width(text) <= max_width) return std::string(text);
  // The dots are returned even when they are wider than max_width.
  if (width("...") >= max_width) return "...";
  std::string prefix;
  for (char32_t c : text::decode_utf8(text)) {
    std::string candidate = prefix;
    append_utf8(candidate, c);
    // Measured with the dots attached, so the returned string has itself been measured.
    if (width(candidate + "...") > max_width) break;
    prefix = std::move(candidate);
  }
  return prefix + "...";
}

}  // namespace ombrix_render::render
