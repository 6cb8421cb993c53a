#pragma once
// Most-significant-bit-first reading of packed fields. Bits past the end of the data read as 0.
#include <cstdint>
#include <cstring>
#include <span>

namespace fieldcodec::grib2::unpack {

class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> data) : data_(data), bit_size_(std::uint64_t{data.size()} * 8) {}

  std::uint64_t position() const { return position_; }
  std::uint64_t bit_size() const { return bit_size_; }
  void seek(std::uint64_t bit) { position_ = bit; }
  void skip(std::uint64_t bits) { position_ = bits > UINT64_MAX - position_ ? UINT64_MAX : position_ + bits; }
  void align_to_byte() {
    if (position_ % 8) skip(8 - position_ % 8);
  }

  // Reads a `width`-bit unsigned field; a field wider than 64 bits keeps its low 64 bits.
  std::uint64_t read(std::uint64_t width) {
    if (width == 0) return 0;
    if (width > 64) {
      skip(width - 64);
      width = 64;
    }
    const std::uint64_t at = position_;
    skip(width);
    return peek(at, static_cast<unsigned>(width));
  }

  // The field of `width` (1..64) bits starting at bit `at`.
  std::uint64_t peek(std::uint64_t at, unsigned width) const {
    if (at >= bit_size_) return 0;
    const std::uint64_t byte = at >> 3;
    const unsigned shift = static_cast<unsigned>(at & 7);
    if (width <= 56 && byte + 8 <= data_.size())
      return (load_be64(data_.data() + byte) << shift) >> (64 - width);
    return peek_slow(at, width);
  }

  static std::uint64_t load_be64(const std::uint8_t* p) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    return __builtin_bswap64(word);
  }

 private:
  std::uint64_t peek_slow(std::uint64_t at, unsigned width) const {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
      const std::uint64_t bit = at + i;
      const unsigned b = bit < bit_size_ ? (data_[bit >> 3] >> (7 - (bit & 7))) & 1u : 0u;
      value = (value << 1) | b;
    }
    return value;
  }

  std::span<const std::uint8_t> data_;
  std::uint64_t bit_size_;
  std::uint64_t position_ = 0;
};

}  // namespace fieldcodec::grib2::unpack
