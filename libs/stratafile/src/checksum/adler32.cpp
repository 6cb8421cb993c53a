// Adler-32 a block at a time. Over a block of n bytes the first sum grows by
// the bytes' total and the second by n times the first sum plus the bytes
// weighted n, n - 1, ..., 1. The weighted total is gathered in 32 lanes
// without a multiplication per byte: lane l keeps the running total of its
// bytes and the sum of those running totals, which give the weights of whole
// 32-byte steps; the weights within a step are settled once per block. The
// lane loop vectorises, several times faster than the byte-serial update.
#include <algorithm>

#include "stratafile/checksum.hpp"
#include "support/vectorise.hpp"

namespace stratafile::checksum {
namespace {

constexpr std::uint32_t kModulus = 65521;
constexpr std::size_t kLanes = 32;
// Whole steps, and short enough that no lane sum leaves 32 bits.
constexpr std::size_t kBlock = 173 * kLanes;

struct BlockSums {
  std::uint64_t total = 0;
  std::uint64_t weighted = 0;  // byte i of n weighted n - i
};

STRATAFILE_VECTORISE BlockSums block_sums(const std::uint8_t* p, std::size_t n) {
  std::uint32_t running[kLanes] = {}, steps[kLanes] = {};
  const std::size_t whole = n / kLanes * kLanes;
  for (std::size_t at = 0; at < whole; at += kLanes) {
    for (std::size_t l = 0; l < kLanes; ++l) {
      running[l] += p[at + l];
      steps[l] += running[l];
    }
  }
  BlockSums out;
  std::uint64_t step_weighted = 0, lane_offsets = 0;
  for (std::size_t l = 0; l < kLanes; ++l) {
    out.total += running[l];
    step_weighted += steps[l];
    lane_offsets += std::uint64_t{l} * running[l];
  }
  // Byte at + l of the whole steps has weight n - at - l = (whole - at) - l + (n - whole).
  out.weighted = kLanes * step_weighted - lane_offsets + (n - whole) * out.total;
  for (std::size_t i = whole; i < n; ++i) {
    out.total += p[i];
    out.weighted += (n - i) * std::uint64_t{p[i]};
  }
  return out;
}

}  // namespace

std::uint32_t adler32(std::span<const std::uint8_t> bytes, std::uint32_t adler) {
  std::uint64_t s1 = adler & 0xffff, s2 = adler >> 16;
  for (std::size_t at = 0; at < bytes.size(); at += kBlock) {
    const std::size_t n = std::min(kBlock, bytes.size() - at);
    const auto sums = block_sums(bytes.data() + at, n);
    s2 = (s2 + n * s1 + sums.weighted) % kModulus;
    s1 = (s1 + sums.total) % kModulus;
  }
  return static_cast<std::uint32_t>(s2 << 16 | s1);
}

}  // namespace stratafile::checksum
