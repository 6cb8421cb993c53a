// The little-endian reader every on-disk structure is decoded with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace stratafile::io {

// Reads from a borrowed byte slice; every read checks what is left first and
// throws UnexpectedEof (position unchanged) when it would run past the end.
class Cursor {
 public:
  explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t position() const { return pos_; }
  void set_position(std::size_t pos) { pos_ = pos; }
  std::size_t remaining() const { return pos_ < bytes_.size() ? bytes_.size() - pos_ : 0; }
  std::span<const std::uint8_t> data() const { return bytes_; }

  std::uint8_t read_u8();
  std::uint16_t read_u16_le();
  std::uint32_t read_u32_le();
  std::uint64_t read_u64_le();
  // A file address of 2, 4 or 8 bytes (UnsupportedOffsetSize otherwise).
  std::uint64_t read_offset(std::uint8_t size_of_offsets);
  // A stored length of 2, 4 or 8 bytes (UnsupportedLengthSize otherwise).
  std::uint64_t read_length(std::uint8_t size_of_lengths);
  // The next n bytes, lent without copying.
  std::span<const std::uint8_t> read_bytes(std::size_t n);
  void skip(std::size_t n);
  // n bytes as text, trailing NULs dropped, strict UTF-8.
  std::string read_fixed_string(std::size_t n);
  // Bytes up to the first NUL (consumed too), strict UTF-8.
  std::string read_null_terminated_string();
  // An unsigned little-endian integer of 1 to 8 bytes.
  std::uint64_t read_uvar(std::size_t n);

 private:
  void require(std::size_t n) const;

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// The all-ones address of a given offset size (0xffff, 0xffffffff, ~0).
std::uint64_t undefined_address(std::uint8_t size_of_offsets);

// The description of the first UTF-8 fault in `bytes`, or nothing when valid.
std::optional<std::string> utf8_fault(std::span<const std::uint8_t> bytes);

// Throws Error::InvalidData unless `bytes` is valid UTF-8.
void validate_utf8(std::span<const std::uint8_t> bytes);

// `bytes` as text with invalid UTF-8 sequences replaced by U+FFFD.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);

}  // namespace stratafile::io
