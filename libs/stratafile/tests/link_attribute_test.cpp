/*
 * Decodes hand-built link and attribute bodies and compares the fields with the values written in.
 * Both parse helpers hand the body size to the parser and then require the cursor to stop at
 * exactly that size, so skipped padding is checked along with the fields. Attribute bodies embed a
 * datatype and a dataspace, whose sizes in the header must match the bytes appended after it.
 */
#include <gtest/gtest.h>

#include "stratafile/error.hpp"
#include "stratafile/messages.hpp"
#include "test_support.hpp"

namespace {

namespace msg = stratafile::messages;
namespace link = stratafile::messages::link;
using stratafile::Error;
using stratafile::ErrorKind;
using stratafile::io::Cursor;
using stratafile::testing::Bytes;

using stratafile::testing::error_of;

// The so argument sets the width of a hard link's address: with 4 the first case stores 800 in a
// u32, with the default 8 it is a u64.
msg::LinkMessage parse_link(const Bytes& b, std::uint8_t so = 8) {
  Cursor c(b.vec());
  auto m = link::parse(c, so, b.size());
  EXPECT_EQ(c.position(), b.size());
  return m;
}

msg::AttributeMessage parse_attribute(const Bytes& b) {
  Cursor c(b.vec());
  auto m = msg::attribute::parse(c, 8, b.size());
  EXPECT_EQ(c.position(), b.size());
  return m;
}

TEST(LinkMessage, HardSoftAndExternal) {
  const auto hard = parse_link(Bytes().u8(1).u8(0x00).u8(4).str("data").u32(800), 4);
  EXPECT_EQ(hard.name, "data");
  EXPECT_FALSE(hard.creation_order);
  EXPECT_EQ(std::get<link::Hard>(hard.target).address, 800u);

  // In flags 0x0b the low two bits are 3, making the name length 8 bytes wide, and bit 3 adds a
  // link type byte, here 1 for soft.
  const auto soft = parse_link(Bytes().u8(1).u8(0x0b).u8(1).u64(1).str("s").u16(4).str("/a/b"));
  EXPECT_EQ(std::get<link::Soft>(soft.target).path, "/a/b");

  // Flags 0x14 set bit 2, which adds the 8-byte creation order 9, and bit 4, which adds the single
  // byte before the name length.
  const auto ordered = parse_link(Bytes().u8(1).u8(0x14).u64(9).u8(1).u8(1).str("x").u64(5));
  EXPECT_EQ(ordered.creation_order, 9u);

  Bytes ext;
  // The value length 20 covers a leading byte, "f.h5" and "/p" with their nuls, and 11 filler
  // bytes: 1 + 5 + 3 + 11.
  ext.u8(1).u8(0x08).u8(64).u8(1).str("e").u16(20).u8(0).str("f.h5").u8(0).str("/p").u8(0).zeros(11);
  const auto external = parse_link(ext);
  EXPECT_EQ(std::get<link::External>(external.target).file, "f.h5");
  EXPECT_EQ(std::get<link::External>(external.target).path, "/p");

  EXPECT_EQ(error_of([] { parse_link(Bytes().u8(1).u8(0x08).u8(2).u8(1).str("x")); }).kind(),
            ErrorKind::UnsupportedLinkType);
  EXPECT_EQ(error_of([] { parse_link(Bytes().u8(2).u8(0)); }).kind(), ErrorKind::UnsupportedLinkVersion);
}

// These encodings are 12 and 20 bytes long, the datatype sizes that the attribute headers below
// declare.
Bytes int4_type() { return Bytes().u32(0x0810).u32(4).u16(0).u16(32); }
Bytes f8_type() { return Bytes().u32(0x2011).u32(8).u16(0).u16(64).u8(52).u8(11).u8(0).u8(52).u32(1023); }

TEST(AttributeMessage, Version1PadsEachField) {
  Bytes b;
  b.u8(1).u8(0).u16(6).u16(12).u16(8);
  b.str("scale").u8(0).zeros(2);     // 6 bytes padded to 8
  b.raw(int4_type()).zeros(4);       // 12 bytes padded to 16
  b.u8(1).u8(0).u8(0).zeros(5);      // scalar dataspace, 8 bytes
  b.u32(42);
  const auto a = parse_attribute(b);
  EXPECT_EQ(a.name, "scale");
  EXPECT_EQ(a.raw_data, (std::vector<std::uint8_t>{42, 0, 0, 0}));
  EXPECT_EQ(a.dataspace.kind, msg::DataspaceKind::Scalar);
}

TEST(AttributeMessage, Version3ValuesFollowTheShape) {
  Bytes b;
  b.u8(3).u8(0).u16(2).u16(20).u16(20).u8(0);
  // The dataspace is 4 + 2 * 8 = 20 bytes with shape 3 by 2, so six 8-byte values make 48 bytes of
  // raw data.
  b.str("v").u8(0).raw(f8_type()).u8(2).u8(2).u8(0).u8(1).u64(3).u64(2);
  for (int i = 0; i < 6; ++i) b.u64(i);
  EXPECT_EQ(parse_attribute(b).raw_data.size(), 48u);

  Bytes short_value;
  short_value.u8(3).u8(0).u16(2).u16(20).u16(20).u8(0);
  // The same 3 by 2 shape needs 48 bytes but only 8 follow, so the read fails instead of returning
  // a shortened value.
  short_value.str("v").u8(0).raw(f8_type()).u8(2).u8(2).u8(0).u8(1).u64(3).u64(2).u64(1);
  EXPECT_EQ(error_of([&] { parse_attribute(short_value); }).kind(), ErrorKind::UnexpectedEof);

  Bytes null_space;
  // Dataspace type 2 is the null space: it has no elements, so nothing follows the header parts
  // and raw_data is empty.
  null_space.u8(3).u8(0).u16(2).u16(12).u16(4).u8(0).str("n").u8(0).raw(int4_type()).u8(2).u8(0).u8(0).u8(2);
  EXPECT_TRUE(parse_attribute(null_space).raw_data.empty());

  const Error shared = error_of([] { parse_attribute(Bytes().u8(3).u8(1).u16(2).u16(8).u16(8).u8(0)); });
  EXPECT_EQ(shared.text(), "shared datatype/dataspace in attribute v3 is not supported");
  EXPECT_EQ(error_of([] { parse_attribute(Bytes().u8(4)); }).kind(), ErrorKind::UnsupportedAttributeVersion);
}

}  // namespace
