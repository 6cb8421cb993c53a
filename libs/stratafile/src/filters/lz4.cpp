// The LZ4 filter (32004): a big-endian header of the total decoded size and
// the block size, then blocks each led by its stored length; a block whose
// stored length equals its decoded size is kept raw.
#include <algorithm>

#include <fmt/format.h>

#include "error/texts.hpp"
#include "stratafile/error.hpp"
#include "stratafile/filters.hpp"

namespace stratafile::filters::lz4 {
namespace {

Error fault(const std::string& message) {
  return Error::text(ErrorKind::DecompressionError, fmt::format(fmt::runtime(error::text::kLz4Block), message));
}

std::uint64_t read_be(const std::uint8_t* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// An LZ4 block decodes to at most about 255 bytes per stored byte.
std::size_t most_a_block_can_yield(std::size_t stored) {
  return stored > (kNoOutputLimit - 64) / 256 ? kNoOutputLimit : stored * 256 + 64;
}

class BlockReader {
 public:
  BlockReader(std::span<const std::uint8_t> in, std::uint8_t* out, std::size_t out_size)
      : in_(in), out_(out), out_size_(out_size) {}

  std::size_t run() {
    for (bool first = true;; first = false) {
      // A block may end after any whole sequence, but holds at least one.
      if (!first && ip_ == in_.size()) return op_;
      const std::uint8_t token = next_byte();
      const std::size_t literals = read_length(token >> 4);
      copy_literals(literals);
      if (ip_ == in_.size()) return op_;  // the last sequence has no match
      const std::size_t offset = next_byte() | static_cast<std::size_t>(next_byte()) << 8;
      const std::size_t match = read_length(token & 0x0f) + 4;
      copy_match(offset, match);
    }
  }

 private:
  std::uint8_t next_byte() {
    if (ip_ >= in_.size()) throw fault(error::text::kLz4ExpectedByte);
    return in_[ip_++];
  }
  std::size_t read_length(std::size_t nibble) {
    std::size_t n = nibble;
    if (nibble != 15) return n;
    std::uint8_t b;
    do {
      b = next_byte();
      n += b;
    } while (b == 255);
    return n;
  }
  void need_room(std::size_t n) {
    if (n > out_size_ - op_) {
      throw fault(fmt::format(fmt::runtime(error::text::kLz4OutputTooSmall), out_size_, op_ + n));
    }
  }
  void copy_literals(std::size_t n) {
    if (n > in_.size() - ip_) throw fault(error::text::kLz4LiteralOutOfBounds);
    need_room(n);
    std::copy_n(in_.data() + ip_, n, out_ + op_);
    ip_ += n;
    op_ += n;
  }
  void copy_match(std::size_t offset, std::size_t n) {
    if (offset == 0) throw fault(error::text::kLz4ZeroOffset);
    if (offset > op_) throw fault(error::text::kLz4OffsetOutside);
    need_room(n);
    // Byte by byte: a match may overlap the bytes it is producing.
    for (std::size_t i = 0; i < n; ++i, ++op_) out_[op_] = out_[op_ - offset];
  }

  std::span<const std::uint8_t> in_;
  std::size_t ip_ = 0;
  std::uint8_t* out_;
  std::size_t out_size_;
  std::size_t op_ = 0;
};

}  // namespace

Bytes decompress_block(std::span<const std::uint8_t> block, std::size_t decoded_size) {
  Bytes out(std::min(decoded_size, most_a_block_can_yield(block.size())), 0);
  const std::size_t produced = BlockReader(block, out.data(), out.size()).run();
  out.resize(produced);
  return out;
}

Bytes decompress(std::span<const std::uint8_t> input, std::size_t output_limit) {
  if (input.size() < 8) throw Error::text(ErrorKind::DecompressionError, error::text::kLz4HeaderShort);
  const std::uint64_t total = read_be(input.data(), 8);
  Bytes out;
  if (total == 0 || input.size() == 8) return out;
  if (input.size() < 12) throw Error::text(ErrorKind::DecompressionError, error::text::kLz4BlockHeader);
  const std::uint64_t block_size = read_be(input.data() + 8, 4);
  // The declared total is a capacity only; it is held to what the chunk and the input allow.
  out.reserve(static_cast<std::size_t>(
      std::min<std::uint64_t>({total, output_limit, most_a_block_can_yield(input.size())})));
  std::size_t p = 12;
  while (out.size() < total && p < input.size()) {
    if (input.size() - p < 4) throw Error::text(ErrorKind::DecompressionError, error::text::kLz4BlockHeader);
    const std::uint64_t decoded = std::min<std::uint64_t>(block_size, total - out.size());
    const std::size_t stored = static_cast<std::size_t>(read_be(input.data() + p, 4));
    p += 4;
    if (input.size() - p < stored) throw Error::text(ErrorKind::DecompressionError, error::text::kLz4BlockData);
    if (decoded > output_limit - out.size()) {
      throw Error::text(ErrorKind::DecompressionError,
                        fmt::format(fmt::runtime(error::text::kLz4TooLarge), out.size() + decoded, output_limit));
    }
    const auto block = input.subspan(p, stored);
    if (decoded == stored) {
      out.insert(out.end(), block.begin(), block.end());
    } else {
      const Bytes part = decompress_block(block, static_cast<std::size_t>(decoded));
      out.insert(out.end(), part.begin(), part.end());
    }
    p += stored;
  }
  return out;
}

}  // namespace stratafile::filters::lz4
