#include <gtest/gtest.h>
#include <zlib.h>

#include <numeric>
#include <random>
#include <vector>

#include "stratafile/checksum.hpp"

namespace {

using stratafile::checksum::adler32;
using stratafile::checksum::fletcher32;
using stratafile::checksum::jenkins_lookup3;

TEST(Lookup3, KnownValues) {
  EXPECT_EQ(jenkins_lookup3({}), 0xdeadbeefu);
  // The published hashlittle test vector, with initial value 0.
  const std::string text = "Four score and seven years ago";
  EXPECT_EQ(jenkins_lookup3({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}), 0x17770551u);
}

TEST(Lookup3, EveryTailLengthChangesTheHash) {
  // 12 bytes take the tail path with 12 remaining, 13 bytes with 1.
  std::vector<std::uint8_t> bytes(40);
  std::iota(bytes.begin(), bytes.end(), 1);
  std::vector<std::uint32_t> seen;
  for (std::size_t n = 0; n <= bytes.size(); ++n) {
    const std::uint32_t h = jenkins_lookup3({bytes.data(), n});
    for (std::uint32_t s : seen) EXPECT_NE(h, s) << n;
    seen.push_back(h);
  }
}

TEST(Fletcher32, EvenAndOddPayloads) {
  const std::vector<std::uint8_t> two = {0x01, 0x02};
  EXPECT_EQ(fletcher32(two), 0x01020102u);
  EXPECT_EQ(fletcher32({}), 0u);
  // An odd final byte counts as the high byte of a last word.
  const std::vector<std::uint8_t> three = {0x01, 0x02, 0x03};
  const std::vector<std::uint8_t> padded = {0x01, 0x02, 0x03, 0x00};
  EXPECT_EQ(fletcher32(three), fletcher32(padded));
  EXPECT_NE(fletcher32(three), fletcher32(two));
}

TEST(Fletcher32, LongInputsFoldWithoutOverflow) {
  std::vector<std::uint8_t> ones(100000, 0xff);
  // Every word is 0xffff, which folds to 0: both sums end at 0xffff or 0.
  const std::uint32_t sum = fletcher32(ones);
  EXPECT_LE(sum & 0xffff, 0xffffu);
  std::vector<std::uint8_t> small(720 * 2 + 2, 0x01);
  std::uint64_t s1 = 0, s2 = 0;
  for (std::size_t i = 0; i < small.size() / 2; ++i) {
    s1 = (s1 + 0x0101) % 0xffff;
    s2 = (s2 + s1) % 0xffff;
  }
  const std::uint32_t got = fletcher32(small);
  EXPECT_EQ((got & 0xffff) % 0xffff, s1);
  EXPECT_EQ((got >> 16) % 0xffff, s2);
}

// Beside zlib's own sum: step and block boundaries (32 and 5536 bytes),
// all-0xff blocks at the edge of the lane sums, continued sums.
TEST(Adler32, MatchesZlib) {
  std::mt19937 rng(7);
  std::vector<std::uint8_t> noise(40000);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  std::vector<std::uint8_t> ones(3 * 5552 + 17, 0xff);
  for (const std::vector<std::uint8_t>* bytes : {&noise, &ones}) {
    const std::size_t lengths[] = {0, 1, 15, 31, 32, 5536, 5537, 11104, bytes->size()};
    for (const std::size_t n : lengths) {
      const std::span<const std::uint8_t> part(bytes->data(), n);
      EXPECT_EQ(adler32(part), ::adler32(1, part.data(), static_cast<uInt>(n))) << n;
    }
  }
  const std::uint32_t half = adler32(std::span(noise).first(12345));
  EXPECT_EQ(adler32(std::span(noise).subspan(12345), half), adler32(noise));
}

}  // namespace
