/*
 * Builds message bodies byte by byte, decodes them through parse_message and compares the layout,
 * fill value and filter pipeline structures that come out. The leading byte of most bodies is a
 * version, and the tests show how the same information moves, widens or disappears between
 * versions. Successful cases pass through parse, which also checks that the whole body was
 * consumed. Refused bodies throw inside parse_message, so error_of sees them before that check
 * runs.
 */
#include <gtest/gtest.h>

#include "stratafile/error.hpp"
#include "stratafile/messages.hpp"
#include "test_support.hpp"

namespace {

namespace msg = stratafile::messages;
namespace lay = stratafile::messages::layout;
using stratafile::Error;
using stratafile::ErrorKind;
using stratafile::io::Cursor;
using stratafile::testing::Bytes;

using stratafile::testing::error_of;

// Decodes one body with 8-byte offsets and lengths and returns it as T. std::get throws if the
// type number produced another message, so a wrong T fails the test instead of returning a
// default.
template <class T>
T parse(std::uint16_t type, const Bytes& body) {
  Cursor c(body.vec());
  auto m = msg::parse_message(type, body.size(), c, 8, 8);
  EXPECT_EQ(c.position(), body.size());
  return std::get<T>(m);
}

msg::DataLayout layout(const Bytes& b) { return parse<msg::DataLayout>(8, b); }

TEST(Layout, Versions1To3) {
  const auto compact = layout(Bytes().u8(1).u8(1).u8(0).zeros(5).u32(4).u32(3).str("abc"));
  EXPECT_EQ(compact.get_if<lay::Compact>()->data, (std::vector<std::uint8_t>{'a', 'b', 'c'}));
  // Version 2 stores dimensions but no byte size here: 4 * 6 = 24 becomes the size.
  const auto contiguous = layout(Bytes().u8(2).u8(2).u8(1).zeros(5).u64(800).u32(4).u32(6));
  EXPECT_EQ(contiguous.get_if<lay::Contiguous>()->size, 24u);
  // The rank byte 3 counts the element size as a last dimension, so 10, 20, 8 splits into
  // chunk_dims {10, 20} and element_size 8.
  const auto chunked = layout(Bytes().u8(3).u8(2).u8(3).u64(900).u32(10).u32(20).u32(8));
  const auto* c = chunked.get_if<lay::Chunked>();
  EXPECT_EQ(c->chunk_dims, (std::vector<std::uint32_t>{10, 20}));
  EXPECT_EQ(c->element_size, 8u);
  EXPECT_FALSE(c->indexing);
  EXPECT_EQ(c->index_address, 900u);
  // The all-ones address of storage that was not allocated is passed on unchanged, so callers have
  // to test for it.
  const auto unallocated = layout(Bytes().u8(3).u8(1).u64(~0ull).u64(40));
  EXPECT_EQ(unallocated.get_if<lay::Contiguous>()->address, ~0ull);
  EXPECT_EQ(error_of([] { layout(Bytes().u8(3).u8(3)); }).kind(), ErrorKind::UnsupportedLayoutClass);
  EXPECT_EQ(error_of([] { layout(Bytes().u8(6).u8(1)); }).kind(), ErrorKind::UnsupportedLayoutVersion);
}

TEST(Layout, Versions4And5Chunked) {
  // Two dataset dimensions and the element size, 2-byte widths, fixed array index.
  const auto fixed = layout(Bytes().u8(4).u8(2).u8(0).u8(3).u8(2).u16(10).u16(20).u16(4).u8(3).u8(10).u64(1234));
  const auto* c = fixed.get_if<lay::Chunked>();
  EXPECT_EQ(c->chunk_dims, (std::vector<std::uint32_t>{10, 20, 4}));
  // Version 4 leaves the element size as the last entry of chunk_dims, here 4, and element_size
  // stays 0; in version 3 it is split off.
  EXPECT_EQ(c->element_size, 0u);
  EXPECT_TRUE(std::holds_alternative<lay::FixedArray>(*c->indexing));
  EXPECT_EQ(c->index_address, 1234u);

  // Flags value 2 puts a filtered size (77) and a filter mask (1) ahead of the address 99. With
  // flags 0 below, the address follows the index type directly and SingleChunk keeps its defaults.
  const auto single = layout(Bytes().u8(4).u8(2).u8(2).u8(2).u8(1).u8(50).u8(4).u8(1).u64(77).u32(1).u64(99));
  const auto& s = std::get<lay::SingleChunk>(*single.get_if<lay::Chunked>()->indexing);
  EXPECT_EQ(s.filtered_size, 77u);
  EXPECT_EQ(s.filter_mask, 1u);
  const auto plain = layout(Bytes().u8(4).u8(2).u8(0).u8(2).u8(1).u8(50).u8(4).u8(1).u64(99));
  EXPECT_EQ(std::get<lay::SingleChunk>(*plain.get_if<lay::Chunked>()->indexing), lay::SingleChunk{});

  // Index type 6 is refused even though the dimensions before it are well formed.
  EXPECT_EQ(error_of([] { layout(Bytes().u8(4).u8(2).u8(0).u8(1).u8(1).u8(5).u8(6).u64(0)); }).kind(),
            ErrorKind::UnsupportedChunkIndexType);
}

TEST(Layout, Version4RetriesWithWiderDimensions) {
  // A width of 0 fails on the first attempt and reads as 1-byte dimensions.
  const Bytes body = Bytes().u8(4).u8(2).u8(0).u8(2).u8(0).u8(7).u8(4).u8(2).u64(55);
  const auto retried = layout(body);
  EXPECT_EQ(retried.get_if<lay::Chunked>()->chunk_dims, (std::vector<std::uint32_t>{7, 4}));
  // Only the version byte differs from the body above. Version 5 gets no second attempt, so the
  // error for width 0 reaches the caller.
  Bytes v5 = body;
  v5[0] = 5;
  const Error e = error_of([&] { layout(v5); });
  EXPECT_EQ(e.text(), "unsupported variable integer size: 0");
}

TEST(FillValue, NewAndOldForms) {
  using msg::FillTime;
  // The last byte, 0, says that no value is defined, and the body ends there without a size field.
  // The write time byte 2 maps to IfSet.
  const auto undefined = parse<msg::FillValueMessage>(5, Bytes().u8(2).u8(1).u8(2).u8(0));
  EXPECT_FALSE(undefined.defined);
  EXPECT_FALSE(undefined.value);
  EXPECT_EQ(undefined.write_time, FillTime::IfSet);
  // Values are kept as raw file bytes: 0x0102 written little-endian comes back as {2, 1}.
  const auto v2 = parse<msg::FillValueMessage>(5, Bytes().u8(2).u8(1).u8(1).u8(1).u32(2).u16(0x0102));
  EXPECT_EQ(v2.value, (std::vector<std::uint8_t>{2, 1}));
  EXPECT_EQ(v2.write_time, FillTime::Never);
  // Version 3: bit 5 says a value is stored, bit 4 that the fill value is undefined.
  const auto stored = parse<msg::FillValueMessage>(5, Bytes().u8(3).u8(0x20 | 0x08).u32(4).u32(0xfffffffb));
  EXPECT_TRUE(stored.defined);
  EXPECT_EQ(stored.value, (std::vector<std::uint8_t>{0xfb, 0xff, 0xff, 0xff}));
  EXPECT_EQ(stored.write_time, FillTime::IfSet);
  // Bit 5 is clear, so the trailing size and bytes do not become a value, yet they still count as
  // consumed. The write time bits give 0x0c >> 2 = 3, which reads as OnAllocation.
  const auto marked_undefined = parse<msg::FillValueMessage>(5, Bytes().u8(3).u8(0x10 | 0x0c).u32(4).u32(1));
  EXPECT_FALSE(marked_undefined.value);
  EXPECT_EQ(marked_undefined.write_time, FillTime::OnAllocation);
  // A stored size of 0 means defined but without bytes; the old form below treats size 0 as not
  // defined at all.
  const auto zero = parse<msg::FillValueMessage>(5, Bytes().u8(3).u8(0x20).u32(0));
  EXPECT_TRUE(zero.defined);
  EXPECT_FALSE(zero.value);
  EXPECT_EQ(error_of([] { parse<msg::FillValueMessage>(5, Bytes().u8(4).u8(0)); }).kind(),
            ErrorKind::UnsupportedFillValueVersion);

  const auto old = parse<msg::FillValueMessage>(4, Bytes().u32(4).u32(7));
  EXPECT_TRUE(old.defined);
  EXPECT_EQ(old.value->size(), 4u);
  const auto old_empty = parse<msg::FillValueMessage>(4, Bytes().u32(0));
  EXPECT_FALSE(old_empty.defined || old_empty.value);
}

TEST(FilterPipeline, Version1PaddingAndVersion2Names) {
  Bytes v1;
  v1.u8(1).u8(2).zeros(6);
  // The name takes 6 bytes with its nul and is padded to 8. Three client values are an odd count,
  // so 4 more padding bytes follow.
  v1.u16(1).u16(6).u16(0).u16(3).str("defla").u8(0).zeros(2).u32(6).u32(7).u32(8).zeros(4);
  // "shuffle" with its nul is already 8 bytes and two client values are an even count, so neither
  // needs padding. A parser that padded regardless would run past the body.
  v1.u16(2).u16(8).u16(1).u16(2).str("shuffle").u8(0).u32(4).u32(5);
  const auto p1 = parse<msg::FilterPipelineMessage>(11, v1);
  ASSERT_EQ(p1.filters.size(), 2u);
  EXPECT_EQ(p1.filters[0].name, "defla");
  EXPECT_EQ(p1.filters[0].client_data, (std::vector<std::uint32_t>{6, 7, 8}));
  EXPECT_EQ(p1.filters[1].name, "shuffle");
  EXPECT_EQ(p1.filters[1].client_data, (std::vector<std::uint32_t>{4, 5}));

  Bytes v2;
  // Version 2 drops the padding. Filter 1 has no name length field, so its name is absent, while
  // 32004 carries length 3 and an unterminated name.
  v2.u8(2).u8(2).u16(1).u16(0).u16(1).u32(6).u16(32004).u16(3).u16(0).u16(0).str("lz4");
  const auto p2 = parse<msg::FilterPipelineMessage>(11, v2);
  EXPECT_FALSE(p2.filters[0].name);
  EXPECT_EQ(p2.filters[1].id, 32004);
  EXPECT_EQ(p2.filters[1].name, "lz4");
  EXPECT_EQ(error_of([] { parse<msg::FilterPipelineMessage>(11, Bytes().u8(3).u8(0)); }).kind(),
            ErrorKind::UnsupportedFilterPipelineVersion);
}

}  // namespace
