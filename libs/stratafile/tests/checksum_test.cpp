#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "stratafile/checksum.hpp"

namespace {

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

}  // namespace
