/*
 * Each test builds the bytes of an encoded HDF5 datatype by hand, decodes them and compares the
 * result with literal text or fields. The byte builders nest, so a base or member type is simply
 * appended after the header and properties of the type that holds it. Most checks go through one
 * decoding helper that also reports how far the cursor moved, which shows whether padding was
 * skipped and trailing bytes were left alone. The last tests cover refused input and the
 * message-level entry point, which is given a stated size.
 */
#include <gtest/gtest.h>

#include "stratafile/error.hpp"
#include "stratafile/messages.hpp"
#include "test_support.hpp"

namespace {

namespace dt = stratafile::messages::datatype;
using stratafile::Error;
using stratafile::ErrorKind;
using stratafile::io::Cursor;
using stratafile::testing::Bytes;

using stratafile::testing::error_of;

// Packs the class into the low four bits of the first word, the version into the next four and the
// class-specific bits from bit 8 up. For example, header(0, 1, 0x08, 4) gives 0x00000810 followed
// by the size 4. Properties must be appended by the caller.
Bytes header(int cls, int version, std::uint32_t bits, std::uint32_t size) {
  Bytes b;
  return b.u32(static_cast<std::uint32_t>(cls) | version << 4 | bits << 8).u32(size);
}

// Bit 0 selects big endian and bit 3 the sign. With the two 16-bit properties, offset 0 and
// precision 32, the description takes 12 bytes, a length that later tests rely on.
Bytes int4(bool big = false) { return header(0, 1, 0x08 | (big ? 1 : 0), 4).u16(0).u16(32); }

// The position is written only after a successful decode, so consumed keeps its old value when the
// parser throws.
std::pair<dt::Datatype, std::uint32_t> parse(const Bytes& b, std::size_t* consumed = nullptr) {
  Cursor c(b.vec());
  auto r = dt::parse_datatype_description(c);
  if (consumed) *consumed = c.position();
  return r;
}

std::string debug(const Bytes& b) { return dt::to_debug_string(parse(b).first); }

TEST(Datatype, AtomicClasses) {
  EXPECT_EQ(debug(int4()), "FixedPoint { size: 4, signed: true, byte_order: LittleEndian }");
  EXPECT_EQ(debug(header(0, 1, 0x01, 2).u32(0)), "FixedPoint { size: 2, signed: false, byte_order: BigEndian }");
  // Bit 0 alone means big endian, but with bit 6 set the expected order is little endian whatever
  // bit 0 says, as 0x41 and 0x40 show.
  const auto fl = [](std::uint32_t bits) { return header(1, 1, bits, 8).u16(0).u16(64).u8(52).u8(11).u8(0).u8(52).u32(1023); };
  EXPECT_EQ(debug(fl(0x01)), "FloatingPoint { size: 8, byte_order: BigEndian }");
  EXPECT_EQ(debug(fl(0x41)), "FloatingPoint { size: 8, byte_order: LittleEndian }");
  EXPECT_EQ(debug(fl(0x40)), "FloatingPoint { size: 8, byte_order: LittleEndian }");
  // Class 2 has no type of its own in the decoded form: it becomes an opaque type with a fixed
  // tag.
  EXPECT_EQ(debug(header(2, 1, 0, 4).u16(32)), "Opaque { size: 4, tag: \"HDF5_TIME\" }");
  EXPECT_EQ(debug(header(4, 1, 1, 2).u32(0)), "Bitfield { size: 2, byte_order: BigEndian }");
  EXPECT_EQ(debug(header(7, 1, 1, 12)), "Reference { ref_type: DatasetRegion, size: 12 }");
  EXPECT_EQ(debug(header(7, 1, 0, 8)), "Reference { ref_type: Object, size: 8 }");
}

TEST(Datatype, Strings) {
  // A size of 0 marks a variable-length string. In the class bits the low four hold the padding
  // and the next four the encoding, so 0x12 is SpacePad with Utf8.
  EXPECT_EQ(debug(header(3, 1, 0x00, 0)), "String { size: Variable, encoding: Ascii, padding: NullTerminate }");
  EXPECT_EQ(debug(header(3, 1, 0x12, 8)), "String { size: Fixed(8), encoding: Utf8, padding: SpacePad }");
  // Padding 5 and encoding 2 are unknown values, and they fall back to NullTerminate and Ascii
  // instead of failing.
  EXPECT_EQ(debug(header(3, 1, 0x25, 8)), "String { size: Fixed(8), encoding: Ascii, padding: NullTerminate }");
}

TEST(Datatype, OpaqueTagIsPaddedToEight) {
  std::size_t consumed = 0;
  // The tag length 5 covers "abc" and two zeros, and three more zeros fill it up to 8. With the
  // 8-byte header that makes 16 bytes consumed, leaving "next" unread.
  const auto [type, size] = parse(header(5, 1, 5, 3).str("abc").zeros(2).zeros(3).str("next"), &consumed);
  EXPECT_EQ(std::get<dt::Opaque>(type.value).tag, "abc");
  EXPECT_EQ(consumed, 16u);
  EXPECT_EQ(size, 3u);
}

TEST(Datatype, CompoundMembersByVersion) {
  // Version 1: names padded from each name's start, then offset and the old array fields.
  Bytes v1 = header(6, 1, 2, 8);
  // A name takes at least one terminating zero and is filled to a multiple of 8, so "abcd" needs
  // four zeros and "second" two. The 28 zeros stand between the offset and the member's own type.
  v1.str("abcd").zeros(4).u32(0).zeros(28).raw(int4());
  v1.str("second").zeros(2).u32(4).zeros(28).raw(int4(true));
  const auto c1 = std::get<dt::Compound>(parse(v1).first.value);
  ASSERT_EQ(c1.fields.size(), 2u);
  EXPECT_EQ(c1.fields[1].name, "second");
  EXPECT_EQ(c1.fields[1].byte_offset, 4u);
  EXPECT_EQ(std::get<dt::FixedPoint>(c1.fields[1].datatype.value).byte_order, dt::ByteOrder::BigEndian);

  // Version 3: names unpadded, offsets as wide as the size needs.
  Bytes v3 = header(6, 3, 1, 300);
  // A size of 300 does not fit one byte, so the offset takes two. The size 200 below fits, so its
  // offset takes one.
  v3.str("x").u8(0).u16(296).raw(int4());
  EXPECT_EQ(std::get<dt::Compound>(parse(v3).first.value).fields[0].byte_offset, 296u);
  Bytes v3small = header(6, 3, 1, 200);
  v3small.str("x").u8(0).u8(196).raw(int4());
  EXPECT_EQ(std::get<dt::Compound>(parse(v3small).first.value).fields[0].byte_offset, 196u);
  EXPECT_EQ(std::get<dt::Compound>(parse(header(6, 3, 0, 0)).first.value).fields.size(), 0u);
}

TEST(Datatype, EnumArrayAndVarLen) {
  Bytes e1 = header(8, 1, 2, 4);
  // The base type comes first, then all names, then all values, each as wide as the base type.
  // Values stay raw bytes, so 2 is expected as {2, 0, 0, 0}.
  e1.raw(int4()).str("A").zeros(7).str("BC").zeros(6).u32(1).u32(2);
  const auto en = std::get<dt::Enum>(parse(e1).first.value);
  ASSERT_EQ(en.members.size(), 2u);
  EXPECT_EQ(en.members[1].name, "BC");
  EXPECT_EQ(en.members[1].value, (std::vector<std::uint8_t>{2, 0, 0, 0}));
  Bytes e3 = header(8, 3, 2, 4);
  e3.raw(int4()).str("A").u8(0).str("BC").u8(0).u32(1).u32(2);
  // Version 3 drops the name padding and nothing else, so the decoded enum must equal the version
  // 1 result in full.
  EXPECT_EQ(std::get<dt::Enum>(parse(e3).first.value), en);

  Bytes a2 = header(10, 2, 0, 24);
  // Version 2 stores the rank, three filler bytes, the two dimensions and then one index per
  // dimension before the base type. The consumed check proves that the indices 0 and 1 are passed
  // over and not taken for the base type.
  a2.u8(2).zeros(3).u32(2).u32(3).u32(0).u32(1).raw(int4());
  std::size_t consumed = 0;
  const auto arr = std::get<dt::Array>(parse(a2, &consumed).first.value);
  EXPECT_EQ(arr.dims, (std::vector<std::uint64_t>{2, 3}));
  EXPECT_EQ(consumed, a2.size());

  EXPECT_EQ(debug(header(9, 1, 0, 16).raw(header(0, 1, 0, 1).u32(8))),
            "VarLen { base: FixedPoint { size: 1, signed: false, byte_order: LittleEndian } }");
}

TEST(Datatype, RefusalsAndBounds) {
  const Error cls = error_of([] { parse(header(11, 1, 0, 4)); });
  EXPECT_EQ(cls.kind(), ErrorKind::UnsupportedDatatypeClass);
  EXPECT_STREQ(cls.what(), "unsupported datatype class 11");
  // A compound claiming 1000 members in a few bytes runs out, not away.
  EXPECT_EQ(error_of([] { parse(header(6, 3, 1000, 8).str("x")); }).kind(), ErrorKind::UnexpectedEof);
  // Variable-length types nested beyond the bound.
  Bytes deep;
  // Each level adds only a header, so 200 levels are cheap to write. The limit of 32 must stop the
  // recursion long before the integer at the end is reached.
  for (int i = 0; i < 200; ++i) deep.raw(header(9, 1, 0, 16));
  deep.raw(int4());
  const Error e = error_of([&] { parse(deep); });
  EXPECT_EQ(e.kind(), ErrorKind::InvalidData);
  EXPECT_EQ(e.text(), "datatype nesting deeper than 32 levels");
}

TEST(Datatype, MessageSkipsToItsSize) {
  Bytes body = int4();
  body.zeros(8);
  Cursor c(body.vec());
  // The description takes 12 of the 20 bytes, and the parser must still leave the cursor at 20 so
  // that whatever follows the message is read from the right place.
  dt::parse(c, body.size());
  EXPECT_EQ(c.position(), body.size());
  Bytes longer = int4();
  Cursor d(longer.vec());
  dt::parse(d, 4);  // a description longer than the stated size is accepted
  EXPECT_EQ(d.position(), 12u);
}

}  // namespace
