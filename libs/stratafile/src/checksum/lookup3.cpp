// Bob Jenkins' lookup3 hashlittle, read byte by byte so that it gives the same
// value on any machine.
#include "stratafile/checksum.hpp"

namespace stratafile::checksum {
namespace {

// k must be 1 to 31, since a shift by 32 is undefined.
constexpr std::uint32_t rot(std::uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

// Each step uses the results of the one before, so reordering them changes the hash and stored
// checksums would no longer match.
void mix(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c) {
  a -= c; a ^= rot(c, 4);  c += b;
  b -= a; b ^= rot(a, 6);  a += c;
  c -= b; c ^= rot(b, 8);  b += a;
  a -= c; a ^= rot(c, 16); c += b;
  b -= a; b ^= rot(a, 19); a += c;
  c -= b; c ^= rot(b, 4);  b += a;
}

void final_mix(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c) {
  c ^= b; c -= rot(b, 14);
  a ^= c; a -= rot(c, 11);
  b ^= a; b -= rot(a, 25);
  c ^= b; c -= rot(b, 16);
  a ^= c; a -= rot(c, 4);
  b ^= a; b -= rot(a, 14);
  c ^= b; c -= rot(b, 24);
}

std::uint32_t word_at(const std::uint8_t* k, std::size_t available) {
  std::uint32_t w = 0;
  // The lowest address gives the lowest byte: 01 02 becomes 0x0201.
  for (std::size_t i = 0; i < 4 && i < available; ++i) w |= static_cast<std::uint32_t>(k[i]) << (8 * i);
  return w;
}

}  // namespace

std::uint32_t jenkins_lookup3(std::span<const std::uint8_t> bytes) {
  std::size_t length = bytes.size();
  const std::uint8_t* k = bytes.data();
  // The length is part of the seed, so inputs differing only in trailing zeros start from
  // different states.
  std::uint32_t a = 0xdeadbeefu + static_cast<std::uint32_t>(length);
  std::uint32_t b = a, c = a;
  // Exactly 12 remaining bytes are left to the tail, so that they go through final_mix instead of
  // mix.
  while (length > 12) {
    a += word_at(k, 4);
    b += word_at(k + 4, 4);
    c += word_at(k + 8, 4);
    mix(a, b, c);
    length -= 12;
    k += 12;
  }
  // Only empty input gets here with 0, as the loop leaves 1 to 12 bytes of any other.
  if (length == 0) return c;
  // The tail: the missing high bytes count as zero.
  a += word_at(k, length);
  // The guards keep length - 4 and length - 8 from wrapping.
  if (length > 4) b += word_at(k + 4, length - 4);
  if (length > 8) c += word_at(k + 8, length - 8);
  final_mix(a, b, c);
  return c;
}

}  // namespace stratafile::checksum
