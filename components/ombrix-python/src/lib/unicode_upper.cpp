// Upper-case mapping of one character for display labels built from slugs.
// Covers the scripts domain names are written in (Latin, Greek, Cyrillic,
// Armenian, Georgian, full-width Latin) and the unconditional special
// casings of those scripts; characters outside them are kept as they are.
#include "unicode_upper.hpp"

#include <array>
#include <cstdint>

#include "ombrix_core/text.hpp"

namespace ombrix_python {
namespace {

using ombrix_core::append_utf8;

struct Special {
  char32_t from;
  std::u32string_view to;
};

// Characters whose upper case is more than one character.
constexpr std::array<Special, 12> kSpecial = {{
    {0x00DF, U"SS"},
    {0x0149, U"\u02BCN"},
    {0x01F0, U"J\u030C"},
    {0x0390, U"\u0399\u0308\u0301"},
    {0x03B0, U"\u03A5\u0308\u0301"},
    {0x0587, U"\u0535\u0552"},
    {0xFB00, U"FF"},
    {0xFB01, U"FI"},
    {0xFB02, U"FL"},
    {0xFB03, U"FFI"},
    {0xFB04, U"FFL"},
    {0xFB05, U"ST"},
}};

// Lower-case letters whose upper case sits at a fixed distance.
char32_t simple_upper(char32_t c) {
  if (c >= U'a' && c <= U'z') return c - 32;
  if (c == 0x00B5) return 0x039C;
  if ((c >= 0x00E0 && c <= 0x00FE) && c != 0x00F7) return c - 32;
  if (c == 0x00FF) return 0x0178;
  if (c == 0x0131) return U'I';
  if (c == 0x017F) return U'S';
  // Latin Extended-A: alternating pairs, upper case first.
  if (c >= 0x0100 && c <= 0x0137 && (c & 1) == 1) return c - 1;
  if (c >= 0x0139 && c <= 0x0148 && (c & 1) == 0) return c - 1;
  if (c >= 0x014A && c <= 0x0177 && (c & 1) == 1) return c - 1;
  if (c >= 0x0179 && c <= 0x017E && (c & 1) == 0) return c - 1;
  // Greek.
  if (c >= 0x03B1 && c <= 0x03C9 && c != 0x03C2) return c - 32;
  if (c == 0x03C2) return 0x03A3;
  if (c == 0x03AC) return 0x0386;
  if (c >= 0x03AD && c <= 0x03AF) return c - 37;
  if (c == 0x03CC) return 0x038C;
  if (c == 0x03CD || c == 0x03CE) return c - 63;
  // Cyrillic.
  if (c >= 0x0430 && c <= 0x044F) return c - 32;
  if (c >= 0x0450 && c <= 0x045F) return c - 80;
  if (c >= 0x0460 && c <= 0x0481 && (c & 1) == 1) return c - 1;
  if (c >= 0x048A && c <= 0x04BF && (c & 1) == 1) return c - 1;
  if (c >= 0x04D0 && c <= 0x052F && (c & 1) == 1) return c - 1;
  // Armenian, Georgian Mkhedruli, full-width Latin.
  if (c >= 0x0561 && c <= 0x0586) return c - 48;
  if (c >= 0x10D0 && c <= 0x10FA) return c + 3008;
  if (c >= 0xFF41 && c <= 0xFF5A) return c - 32;
  return c;
}

}  // namespace

std::string capitalize_first(std::string_view text) {
  const auto first = ombrix_core::decode_utf8_at(text, 0);
  if (!first) return std::string(text);
  std::string out;
  bool mapped = false;
  for (const auto& s : kSpecial) {
    if (s.from != first->code) continue;
    for (const char32_t c : s.to) append_utf8(out, c);
    mapped = true;
  }
  if (!mapped) append_utf8(out, simple_upper(first->code));
  out.append(text.substr(first->length));
  return out;
}

}  // namespace ombrix_python
