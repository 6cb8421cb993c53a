/*
 * Computes a Fletcher-32 checksum over big-endian 16-bit words, folding carries back into the low
 * half of each sum.
 */
#include "stratafile/checksum.hpp"

namespace stratafile::checksum {
namespace {

// 0x12345 becomes 0x2345 + 1 = 0x2346. One fold can still exceed 16 bits, as 0x1ffff gives
// 0x10000, hence the second fold before returning.
constexpr std::uint32_t fold(std::uint32_t s) { return (s & 0xffffu) + (s >> 16); }

}  // namespace

std::uint32_t fletcher32(std::span<const std::uint8_t> bytes) {
  std::uint32_t sum1 = 0, sum2 = 0;
  std::size_t words = bytes.size() / 2;
  const std::uint8_t* p = bytes.data();
  // Folding every 360 words keeps both 32-bit sums from overflowing.
  while (words > 0) {
    std::size_t block = words > 360 ? 360 : words;
    words -= block;
    for (; block > 0; --block, p += 2) {
      sum1 += (static_cast<std::uint32_t>(p[0]) << 8) | p[1];
      sum2 += sum1;
    }
    sum1 = fold(sum1);
    sum2 = fold(sum2);
  }
  // An odd last byte counts as the high half of a word whose low half is zero.
  if (bytes.size() % 2 != 0) {
    sum1 += static_cast<std::uint32_t>(*p) << 8;
    sum2 += sum1;
    sum1 = fold(sum1);
    sum2 = fold(sum2);
  }
  sum1 = fold(sum1);
  sum2 = fold(sum2);
  return (sum2 << 16) | sum1;
}

}  // namespace stratafile::checksum
