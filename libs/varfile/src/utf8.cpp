/*
 * Checks bytes for well-formed UTF-8 and decodes them with replacement characters. Both public
 * functions walk the input from index 0 and ask step_at about the current position, which yields
 * either the length of a good sequence or the number of bytes to give up. first_error returns at
 * the first bad position, while decode_lossy writes a replacement and carries on.
 */
#include "utf8.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace varfile::utf8 {
namespace {

struct Step {
  std::size_t valid_len;  // length of the well-formed sequence at the position, 0 when invalid
  std::size_t bad_len;    // when invalid: the maximal subpart to replace (at least 1)
  bool truncated;         // invalid only because the input ended
};

// Well-formed sequences per Unicode table 3-7.
Step step_at(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b0 = b(i);
  if (b0 < 0x80) return {1, 0, false};
  std::size_t need = 0;
  // Range of the second byte only. E0 raises lo to bar overlong forms, ED lowers hi to bar
  // surrogates, and F4 lowers hi to stay within U+10FFFF.
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {0, 1, false};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return {0, k, true};
    const std::uint8_t c = b(i + k);
    const std::uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    // The offending byte is not counted, so it is read again as a new start: E2 28 gives bad_len
    // 1, then 28 decodes as an ordinary character.
    if (c < l || c > h) return {0, k, false};
  }
  return {need + 1, 0, false};
}

}  // namespace

std::optional<std::string> first_error(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const Step st = step_at(bytes, i);
    if (st.valid_len == 0) {
      if (st.truncated) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      return fmt::format("invalid utf-8 sequence of {} bytes from index {}", st.bad_len, i);
    }
    i += st.valid_len;
  }
  return std::nullopt;
}

std::string decode_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Step st = step_at(bytes, i);
    if (st.valid_len == 0) {
      out += "\xEF\xBF\xBD";
      i += st.bad_len;
    } else {
      out.append(bytes.substr(i, st.valid_len));
      i += st.valid_len;
    }
  }
  return out;
}

}  // namespace varfile::utf8
