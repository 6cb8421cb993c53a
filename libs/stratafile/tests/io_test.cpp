/*
 * Runs Cursor over small in-memory buffers and checks both the decoded value and the position left
 * behind. Reads on one Cursor share and move a single position, so cases that must start at byte 0
 * build a fresh one. Failures are captured through error_of and compared by kind, and in places by
 * offset, byte counts or text.
 */
#include <gtest/gtest.h>

#include "stratafile/error.hpp"
#include "stratafile/io.hpp"
#include "test_support.hpp"

namespace {

using stratafile::Error;
using stratafile::ErrorKind;
using stratafile::io::Cursor;

std::vector<std::uint8_t> bytes(std::initializer_list<std::uint8_t> b) { return b; }

using stratafile::testing::error_of;

TEST(Cursor, ReadsLittleEndianIntegersAndMovesForward) {
  const auto b = bytes({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07});
  Cursor c(b);
  EXPECT_EQ(c.read_u8(), 0x01);
  EXPECT_EQ(c.read_u16_le(), 0x0302);
  EXPECT_EQ(c.read_u32_le(), 0x07060504u);
  EXPECT_EQ(c.position(), 7u);
}

TEST(Cursor, ShortReadFailsWithWhereItBeganAndLeavesThePosition) {
  const auto b = bytes({1, 2, 3});
  Cursor c(b);
  c.read_u8();
  const Error e = error_of([&] { c.read_u32_le(); });
  EXPECT_EQ(e.kind(), ErrorKind::UnexpectedEof);
  EXPECT_EQ(e.offset(), 1u);
  EXPECT_EQ(e.needed(), 4u);
  EXPECT_EQ(e.available(), 2u);
  EXPECT_EQ(c.position(), 1u);
  // A position behind the 3-byte buffer is accepted; the next skip fails and reports 0 bytes
  // available, not a wrapped 3 - 10.
  c.set_position(10);
  const Error past = error_of([&] { c.skip(1); });
  EXPECT_EQ(past.available(), 0u);
}

TEST(Cursor, OffsetsAndLengthsHaveTheFileWidths) {
  const auto b = bytes({0xff, 0xff, 0x01, 0, 0, 0});
  Cursor c(b);
  EXPECT_EQ(c.read_offset(2), 65535u);  // not widened to the 64-bit all-ones value
  EXPECT_EQ(c.read_length(4), 1u);
  Cursor d(b);
  // The width is refused before any byte is consumed, so both failures leave d at 0.
  EXPECT_EQ(error_of([&] { d.read_offset(3); }).kind(), ErrorKind::UnsupportedOffsetSize);
  EXPECT_EQ(error_of([&] { d.read_length(1); }).kind(), ErrorKind::UnsupportedLengthSize);
  EXPECT_EQ(d.position(), 0u);
  EXPECT_EQ(stratafile::io::undefined_address(4), 0xffffffffu);
}

TEST(Cursor, FixedStringsDropTrailingNulsOnly) {
  const auto b = bytes({0x61, 0x00, 0x62, 0x00, 0x00});
  Cursor c(b);
  // The explicit length 3 keeps the inner nul in the expected string; without it the literal would
  // end at "a".
  EXPECT_EQ(c.read_fixed_string(5), std::string("a\0b", 3));
  EXPECT_EQ(c.position(), 5u);
  Cursor empty(b);
  EXPECT_EQ(empty.read_fixed_string(0), "");
  const auto bad = bytes({0x61, 0xff});
  Cursor d(bad);
  const Error e = error_of([&] { d.read_fixed_string(2); });
  EXPECT_EQ(e.kind(), ErrorKind::InvalidData);
  EXPECT_EQ(e.text().rfind("invalid UTF-8 string: ", 0), 0u);
}

TEST(Cursor, NullTerminatedStrings) {
  const auto b = bytes({0x68, 0x69, 0x00, 0x78});
  Cursor c(b);
  EXPECT_EQ(c.read_null_terminated_string(), "hi");
  EXPECT_EQ(c.position(), 3u);
  // The string starting at 3 has no terminator. Unlike the failed fixed-width read, this one keeps
  // the bytes it scanned, so the position ends at 4.
  const Error e = error_of([&] { c.read_null_terminated_string(); });
  EXPECT_EQ(e.kind(), ErrorKind::UnexpectedEof);
  EXPECT_EQ(e.offset(), 3u);
  EXPECT_EQ(e.needed(), 1u);
  EXPECT_EQ(e.available(), 0u);
  EXPECT_EQ(c.position(), 4u);
}

TEST(Cursor, VariableWidthIntegers) {
  const auto b = bytes({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08});
  for (std::size_t n = 1; n <= 8; ++n) {
    Cursor c(b);
    std::uint64_t want = 0;
    for (std::size_t k = 0; k < n; ++k) want |= std::uint64_t{b[k]} << (8 * k);
    EXPECT_EQ(c.read_uvar(n), want) << n;
    EXPECT_EQ(c.position(), n);
  }
  Cursor c(b);
  // 1 + 2 * 256 + 3 * 65536 = 197121.
  EXPECT_EQ(c.read_uvar(3), 197121u);
  for (std::size_t bad : {0u, 9u}) {
    Cursor d(b);
    const Error e = error_of([&] { d.read_uvar(bad); });
    EXPECT_EQ(e.kind(), ErrorKind::InvalidData);
    EXPECT_EQ(e.text(), "unsupported variable integer size: " + std::to_string(bad));
  }
}

}  // namespace
