/*
 * Reads little-endian integers, byte runs and strings from a span at a moving position, and checks
 * or repairs UTF-8. The cursor's reads make sure that enough bytes are left before touching them
 * and throw when the input is short. Byte runs are returned as views into the caller's buffer,
 * which must outlive them, while strings are copies. One UTF-8 stepper serves both the strict
 * check and the lossy conversion, so the two agree on what is invalid.
 */
#include <fmt/format.h>

#include <limits>
#include <optional>

#include "error/texts.hpp"
#include "stratafile/error.hpp"
#include "stratafile/io.hpp"

namespace stratafile::io {
namespace {

// Assembles the value byte by byte, so the host's byte order does not matter: 34 12 gives 0x1234.
// n must be at most 8, or the shift would exceed the width of the result.
std::uint64_t read_le(const std::uint8_t* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t k = 0; k < n; ++k) v |= static_cast<std::uint64_t>(p[k]) << (8 * k);
  return v;
}

// Length of the valid UTF-8 sequence at p (at most `left` bytes), or the
// number of bytes that make the invalid one (0 when the input ends inside it).
struct Utf8Step {
  bool valid;
  std::size_t len;
};

// Needs at least one byte at p, since the first is read unconditionally.
Utf8Step utf8_step(const std::uint8_t* p, std::size_t left) {
  const std::uint8_t b0 = p[0];
  if (b0 < 0x80) return {true, 1};
  std::size_t need;
  // These limits apply to the second byte only. They shut out overlong forms after e0 and f0,
  // surrogates after ed, and values above U+10FFFF after f4.
  std::uint8_t lo = 0x80, hi = 0xbf;
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    need = 2;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    need = 3;
    if (b0 == 0xe0) lo = 0xa0;
    if (b0 == 0xed) hi = 0x9f;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    need = 4;
    if (b0 == 0xf0) lo = 0x90;
    if (b0 == 0xf4) hi = 0x8f;
  } else {
    // Covers stray continuation bytes, c0 and c1, and everything from f5 up; none of them can
    // start a sequence.
    return {false, 1};
  }
  for (std::size_t k = 1; k < need; ++k) {
    if (k >= left) return {false, 0};
    const std::uint8_t b = p[k];
    const std::uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xbf;
    // Only the bytes before the offending one are counted, so decoding resumes at it: e2 82 41
    // gives 2, and 41 is then read as a character.
    if (b < l || b > h) return {false, k};
  }
  return {true, need};
}

}  // namespace

std::optional<std::string> utf8_fault(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Utf8Step step = utf8_step(bytes.data() + i, bytes.size() - i);
    if (!step.valid) {
      if (step.len == 0) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      return fmt::format("invalid utf-8 sequence of {} bytes from index {}", step.len, i);
    }
    i += step.len;
  }
  return std::nullopt;
}

std::uint64_t undefined_address(std::uint8_t size_of_offsets) {
  // A shift by 64 would be undefined, so the full width is handled apart. For size 2 the result
  // below is 0xffff.
  if (size_of_offsets >= 8) return std::numeric_limits<std::uint64_t>::max();
  return (std::uint64_t{1} << (8 * size_of_offsets)) - 1;
}

void validate_utf8(std::span<const std::uint8_t> bytes) {
  if (auto fault = utf8_fault(bytes)) {
    throw Error::invalid_data(fmt::format(fmt::runtime(error::text::kInvalidUtf8), *fault));
  }
}

// Each invalid sequence becomes one U+FFFD, and an incomplete one at the end is replaced as a
// whole. This never throws for bad text, unlike validate_utf8.
std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Utf8Step step = utf8_step(bytes.data() + i, bytes.size() - i);
    if (step.valid) {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), step.len);
      i += step.len;
    } else {
      out += "\xef\xbf\xbd";
      i += step.len == 0 ? bytes.size() - i : step.len;
    }
  }
  return out;
}

void Cursor::require(std::size_t n) const {
  const std::size_t left = remaining();
  // Compares n with the bytes left instead of adding it to the position, since that sum could wrap
  // for a huge n.
  if (pos_ > bytes_.size() || n > left) throw Error::unexpected_eof(pos_, n, left);
}

std::uint8_t Cursor::read_u8() {
  require(1);
  return bytes_[pos_++];
}

std::uint16_t Cursor::read_u16_le() {
  require(2);
  const auto v = static_cast<std::uint16_t>(read_le(bytes_.data() + pos_, 2));
  pos_ += 2;
  return v;
}

std::uint32_t Cursor::read_u32_le() {
  require(4);
  const auto v = static_cast<std::uint32_t>(read_le(bytes_.data() + pos_, 4));
  pos_ += 4;
  return v;
}

std::uint64_t Cursor::read_u64_le() {
  require(8);
  const auto v = read_le(bytes_.data() + pos_, 8);
  pos_ += 8;
  return v;
}

// Offsets are limited to 2, 4 or 8 bytes, although read_uvar itself takes any width from 1 to 8.
std::uint64_t Cursor::read_offset(std::uint8_t size_of_offsets) {
  if (size_of_offsets != 2 && size_of_offsets != 4 && size_of_offsets != 8) {
    throw Error::number(ErrorKind::UnsupportedOffsetSize, size_of_offsets);
  }
  return read_uvar(size_of_offsets);
}

std::uint64_t Cursor::read_length(std::uint8_t size_of_lengths) {
  if (size_of_lengths != 2 && size_of_lengths != 4 && size_of_lengths != 8) {
    throw Error::number(ErrorKind::UnsupportedLengthSize, size_of_lengths);
  }
  return read_uvar(size_of_lengths);
}

std::span<const std::uint8_t> Cursor::read_bytes(std::size_t n) {
  require(n);
  const auto out = bytes_.subspan(pos_, n);
  pos_ += n;
  return out;
}

void Cursor::skip(std::size_t n) {
  require(n);
  pos_ += n;
}

// Moves past all n bytes but returns the text without its trailing NULs; a NUL in the middle
// stays.
std::string Cursor::read_fixed_string(std::size_t n) {
  auto raw = read_bytes(n);
  while (!raw.empty() && raw.back() == 0) raw = raw.first(raw.size() - 1);
  validate_utf8(raw);
  return {reinterpret_cast<const char*>(raw.data()), raw.size()};
}

// On success the position is one past the NUL. Without a NUL it moves to the end of the input
// before the throw, and on invalid UTF-8 it is left on the NUL.
std::string Cursor::read_null_terminated_string() {
  const std::size_t start = pos_;
  std::size_t end = start;
  while (end < bytes_.size() && bytes_[end] != 0) ++end;
  if (end >= bytes_.size()) {
    pos_ = bytes_.size();
    throw Error::unexpected_eof(start, 1, 0);
  }
  const auto raw = bytes_.subspan(start, end - start);
  pos_ = end;
  validate_utf8(raw);
  pos_ = end + 1;
  return {reinterpret_cast<const char*>(raw.data()), raw.size()};
}

std::uint64_t Cursor::read_uvar(std::size_t n) {
  if (n == 0 || n > 8) {
    throw Error::invalid_data(fmt::format(fmt::runtime(error::text::kUvarSize), n));
  }
  require(n);
  const auto v = read_le(bytes_.data() + pos_, n);
  pos_ += n;
  return v;
}

}  // namespace stratafile::io
