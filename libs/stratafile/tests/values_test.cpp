// Element decoding, attribute reads and chunk geometry on hand-made values.
#include <gtest/gtest.h>

#include <cstring>

#include "stratafile/stratafile.hpp"
#include "test_support.hpp"

namespace {

namespace dt = stratafile::messages::datatype;
namespace ci = stratafile::chunk_index;
using stratafile::attribute_api::Attribute;
using stratafile::testing::error_of;
using Bytes = std::vector<std::uint8_t>;

dt::Datatype fixed(std::uint8_t size, bool is_signed, dt::ByteOrder order = dt::ByteOrder::LittleEndian) {
  return {dt::FixedPoint{size, is_signed, order}};
}
dt::Datatype floating(std::uint8_t size, dt::ByteOrder order = dt::ByteOrder::LittleEndian) {
  return {dt::FloatingPoint{size, order}};
}
dt::Datatype fixed_string(std::uint32_t n, dt::StringPadding padding) {
  return {dt::String{dt::StringSize::Fixed(n), dt::StringEncoding::Ascii, padding}};
}

// The default empty shape stands for a single value; tests of one-dimensional reads pass the
// element counts themselves.
Attribute attribute(dt::Datatype type, Bytes raw, std::vector<std::uint64_t> shape = {}) {
  return Attribute{"a", std::move(shape), std::move(raw), std::move(type)};
}

// The requested C++ type must agree with the description in class and size, but not in sign: ff ff
// described as signed still gives 65535 as a uint16_t.
TEST(ElementValues, FromBytesHonoursOrderNotSign) {
  using stratafile::datatype_api::from_bytes;
  EXPECT_EQ(from_bytes<std::uint16_t>(Bytes{0xff, 0xff}, fixed(2, true)), 65535);
  // Big-endian bytes 00 00 01 02 are 1 * 256 + 2 = 258.
  EXPECT_EQ(from_bytes<std::int32_t>(Bytes{0, 0, 1, 2}, fixed(4, true, dt::ByteOrder::BigEndian)), 0x0102);
  // A wrong size is reported in the short form with the size alone, while the wrong class below
  // prints the whole description.
  const auto size = error_of([] { from_bytes<std::int32_t>(Bytes{1, 2}, fixed(2, true)); });
  EXPECT_STREQ(size.what(), "type mismatch: expected i32, got FixedPoint(size=2)");
  const auto cls = error_of([] { from_bytes<float>(Bytes{1, 2, 3, 4}, fixed(4, true)); });
  EXPECT_STREQ(cls.what(), "type mismatch: expected f32, got FixedPoint { size: 4, signed: true, byte_order: LittleEndian }");
  // Type and size agree here, so the refusal comes from the data: one byte where a double needs
  // eight.
  EXPECT_STREQ(error_of([] { from_bytes<double>(Bytes{1}, floating(8)); }).what(), "invalid data: expected 8 bytes, got 1");
  // Two doubles need 16 bytes; with 15 the result is empty as a whole, not a vector of one.
  EXPECT_FALSE(stratafile::datatype_api::decode_vec<double>(Bytes(15, 0), floating(8), 2));
  const auto be = stratafile::datatype_api::decode_vec<std::int32_t>(Bytes{0, 0, 0, 7, 0, 0, 1, 0}, fixed(4, true, dt::ByteOrder::BigEndian), 2);
  EXPECT_EQ(*be, (std::vector<std::int32_t>{7, 256}));
}

TEST(ElementValues, ElementSizes) {
  using stratafile::datatype_api::dtype_element_size;
  // Variable-length data counts as 16 bytes per element whatever its base type, here a single
  // byte, and a variable-length string takes the same.
  EXPECT_EQ(dtype_element_size({dt::VarLen{fixed(1, false)}}), 16u);
  EXPECT_EQ(dtype_element_size({dt::String{dt::StringSize::Variable(), {}, {}}}), 16u);
  // An array multiplies its base by every dimension, 4 * 2 * 3 = 24, while an enumeration is just
  // as wide as its base.
  EXPECT_EQ(dtype_element_size({dt::Array{floating(4), {2, 3}}}), 24u);
  EXPECT_EQ(dtype_element_size({dt::Enum{fixed(2, true), {}}}), 2u);
}

TEST(AttributeReads, NumbersAndTheirRefusals) {
  float one_and_half = 1.5f;
  Bytes be(4);
  std::memcpy(be.data(), &one_and_half, 4);
  // Reversing the host's bytes gives big-endian data only on a little-endian host, which this case
  // relies on.
  std::reverse(be.begin(), be.end());
  EXPECT_EQ(attribute(floating(4, dt::ByteOrder::BigEndian), be).read_as_f64(), 1.5);
  // Unlike from_bytes, this read depends on the sign: four ff bytes are 2^32 - 1 when unsigned and
  // -1 when signed.
  EXPECT_EQ(attribute(fixed(4, false), Bytes(4, 0xff)).read_as_f64(), 4294967295.0);
  EXPECT_EQ(attribute(fixed(4, true), Bytes(4, 0xff)).read_as_f64(), -1.0);
  // Unsupported widths are refused with a text per class: a 2-byte float names the two accepted
  // types, a 3-byte integer only asks for a numeric one.
  EXPECT_STREQ(error_of([] { attribute(floating(2), Bytes(2)).read_as_f64(); }).what(),
               "type mismatch: expected f32 or f64, got FloatingPoint(size=2)");
  EXPECT_STREQ(error_of([] { attribute(fixed(3, true), Bytes(3)).read_as_f64(); }).what(),
               "type mismatch: expected numeric, got FixedPoint(size=3)");
  // Three elements of 2 bytes need 6; one byte too few refuses the read instead of returning the
  // two whole elements.
  EXPECT_STREQ(error_of([] { attribute(fixed(2, false), Bytes(5), {3}).read_1d<std::uint16_t>(); }).what(),
               "invalid data: attribute data too short: need 6 bytes, have 5");
  EXPECT_EQ(attribute(fixed(2, true), Bytes{1, 0, 2, 0}, {2}).read_1d<std::int16_t>(), (std::vector<std::int16_t>{1, 2}));
  // A zero in the shape makes empty data complete, so this is an empty result and not an error.
  EXPECT_TRUE(attribute(fixed(2, true), Bytes{}, {0}).read_1d<std::int16_t>().empty());
}

TEST(AttributeReads, StringPaddings) {
  const Bytes abc = {'a', 'b', 'c', 0, 0, 0, 0, 0};
  EXPECT_EQ(attribute(fixed_string(8, dt::StringPadding::NullTerminate), abc).read_string(), "abc");
  EXPECT_EQ(attribute(fixed_string(8, dt::StringPadding::NullPad), abc).read_string(), "abc");
  // Space padding strips spaces only, so the zero bytes stay in the text. The length 8 is needed
  // because a std::string built from the bare literal would end at the first zero.
  EXPECT_EQ(attribute(fixed_string(8, dt::StringPadding::SpacePad), abc).read_string(), std::string("abc\0\0\0\0\0", 8));
  const Bytes spaced = {'a', 'b', ' ', ' '};
  EXPECT_EQ(attribute(fixed_string(4, dt::StringPadding::SpacePad), spaced).read_string(), "ab");
  // The same bytes keep their two spaces under null padding: the declared padding decides what is
  // cut, not what the data look like.
  EXPECT_EQ(attribute(fixed_string(4, dt::StringPadding::NullPad), spaced).read_string(), "ab  ");
  // A 2 x 3 attribute of width 4 whose data holds only 16 bytes gives 4 strings.
  const auto strings = attribute(fixed_string(4, dt::StringPadding::NullPad), Bytes(16, 'x'), {2, 3}).read_strings();
  // Short data shortens the list here, where read_1d throws for it.
  EXPECT_EQ(strings.size(), 4u);
  EXPECT_EQ(error_of([] { attribute(fixed(4, true), Bytes(4)).read_string(); }).kind(), stratafile::ErrorKind::TypeMismatch);
  // Neither byte can occur in ASCII or UTF-8 text. rfind from position 0 can match only at the
  // start, so this checks the prefix and leaves the detail after it open.
  EXPECT_EQ(error_of([] { attribute(fixed_string(2, dt::StringPadding::NullPad), Bytes{0xff, 0xfe}).read_string(); }).text().rfind("invalid string data: ", 0), 0u);
}

TEST(References, AddressesOfTheOffsetSize) {
  // 20 bytes hold two whole 8-byte addresses and the 4 left over are dropped; an offset size of 0
  // gives no references instead of a division by zero.
  EXPECT_EQ(stratafile::reference::read_object_references(Bytes(20, 1), 8).size(), 2u);
  EXPECT_TRUE(stratafile::reference::read_object_references(Bytes(20, 1), 0).empty());
}

TEST(ChunkGeometry, StridesCountsAndOffsets) {
  const std::vector<std::uint64_t> dims = {4, 5, 6};
  // Each stride is the product of the axes after it: 5 * 6 = 30, then 6, then 1.
  EXPECT_EQ(ci::row_major_strides(dims, "x"), (std::vector<std::size_t>{30, 6, 1}));
  EXPECT_TRUE(ci::row_major_strides({}, "x").empty());
  const std::vector<std::uint64_t> d10 = {10, 10}, c4 = {4, 4}, zero = {0, 10};
  // Partial chunks count: 10 over 4 rounds up to 3 on each axis, so 3 * 3 = 9. An axis of length 0
  // leaves no chunks.
  EXPECT_EQ(ci::full_dataset_chunk_count(d10, c4), 9u);
  EXPECT_EQ(ci::full_dataset_chunk_count(zero, c4), 0u);
  // The first stride would be 2^40 * 2^40 = 2^80, beyond 64 bits; the label passed in opens the
  // error text.
  const std::vector<std::uint64_t> huge = {1ull << 40, 1ull << 40, 1ull << 40};
  EXPECT_EQ(error_of([&] { ci::row_major_strides(huge, "dataset stride"); }).text(),
            "dataset stride exceeds platform usize capacity");
  const std::vector<std::uint64_t> coordinates = {2, 3};
  const std::vector<std::size_t> strides = {10, 1};
  // 2 * 10 + 3 * 1 = 23.
  EXPECT_EQ(stratafile::dataset::linear_element_offset(coordinates, strides), 23u);
}

TEST(ChunkGeometry, EdgeChunksAreClipped) {
  // A 10 x 10 dataset of bytes with 4 x 4 chunks: the chunk at (8, 8) copies a 2 x 2 block.
  const std::vector<std::uint64_t> dims = {10, 10}, chunk_dims = {4, 4}, at = {8, 8}, past = {12, 0};
  const auto ds = ci::row_major_strides(dims, "d"), cs = ci::row_major_strides(chunk_dims, "c");
  Bytes chunk(16);
  // Values start at 1 so that a copied byte can be told from the zeros of the output.
  for (int i = 0; i < 16; ++i) chunk[i] = static_cast<std::uint8_t>(i + 1);
  Bytes out(100, 0);
  ci::copy_chunk_to_flat_with_strides(chunk, out, {at, chunk_dims, dims, ds, cs, 1});
  EXPECT_EQ(out[88], 1);
  EXPECT_EQ(out[89], 2);
  // The chunk's second row starts at its index 4, value 5, and lands at row 9, column 8: 9 * 10 +
  // 8 = 98.
  EXPECT_EQ(out[98], 5);
  EXPECT_EQ(out[99], 6);
  EXPECT_EQ(std::count(out.begin(), out.end(), 0), 96);
  Bytes untouched(100, 0);
  // A chunk starting at row 12 lies wholly outside the 10 rows, so nothing is written and nothing
  // thrown.
  ci::copy_chunk_to_flat_with_strides(chunk, untouched, {past, chunk_dims, dims, ds, cs, 1});
  EXPECT_EQ(std::count(untouched.begin(), untouched.end(), 0), 100);
  Bytes scalar(1, 0);
  // With no axes a single element is copied, cut to what the buffers hold: the element size is 4,
  // but the output has room for one byte.
  ci::copy_chunk_to_flat_with_strides(Bytes{9, 9}, scalar, {{}, {}, {}, {}, {}, 4});
  EXPECT_EQ(scalar[0], 9);
}

TEST(ChunkIndexes, ImplicitAddresses) {
  const std::vector<std::uint64_t> dims = {10, 10};
  const std::vector<std::uint32_t> chunks = {4, 4};
  const auto all = ci::collect_implicit_chunk_entries(4096, dims, chunks, 8, std::nullopt);
  ASSERT_EQ(all.size(), 9u);
  // On the 3 x 3 grid entry 5 is chunk (1, 2), so its offsets are (4, 8). A chunk takes 4 * 4 * 8
  // = 128 bytes, which puts it at 4096 + 5 * 128 = 4736.
  EXPECT_EQ(all[5].offsets, (std::vector<std::uint64_t>{4, 8}));
  EXPECT_EQ(all[5].address, 4736u);
  EXPECT_EQ(all[5].size, 128u);
  // Bounds are chunk indexes with both ends included, giving 2 x 2 chunks. Addresses still follow
  // the position in the full grid: the second entry is chunk (1, 2), number 5, not number 1.
  const auto some = ci::collect_implicit_chunk_entries(4096, dims, chunks, 8, ci::ChunkBounds{{1, 1}, {2, 2}});
  ASSERT_EQ(some.size(), 4u);
  EXPECT_EQ(some[1].address, 4096u + 128u * 5);
  EXPECT_EQ(some[3].offsets, (std::vector<std::uint64_t>{8, 8}));
  const auto scalar = ci::collect_implicit_chunk_entries(64, {}, std::vector<std::uint32_t>{1}, 4, std::nullopt);
  EXPECT_EQ(scalar.size(), 1u);
}

TEST(ChunkIndexes, V1KeyBounds) {
  // The key carries one offset more than the dataset has axes. Its offsets count elements while
  // the bounds count chunks, so 10 / 10 = 1 is inside and 20 / 10 = 2 is not.
  stratafile::btree_v1::ChunkKey key{0, 0, {0, 10, 0}};
  const std::vector<std::uint32_t> chunks = {10, 10};
  const std::vector<std::uint64_t> lower = {0, 1}, upper = {0, 1};
  const std::optional<stratafile::btree_v1::ChunkBoundsRef> bounds = stratafile::btree_v1::ChunkBoundsRef{lower, upper};
  EXPECT_TRUE(stratafile::btree_v1::chunk_key_within_bounds(bounds, key, chunks));
  key.offsets = {0, 20, 0};
  EXPECT_FALSE(stratafile::btree_v1::chunk_key_within_bounds(bounds, key, chunks));
  EXPECT_TRUE(stratafile::btree_v1::chunk_key_within_bounds(std::nullopt, key, chunks));
}

TEST(ChunkIndexes, V2RecordsByType) {
  using namespace stratafile::btree_v2;
  auto parse = [](std::uint8_t type, std::uint16_t size, const Bytes& bytes, std::size_t rank = 0) {
    stratafile::io::Cursor c(bytes);
    return parse_record(c, type, size, 8, 8, rank);
  };
  EXPECT_EQ(std::get<AttributeNameHash>(parse(8, 17, Bytes(17, 1))).heap_id.size(), 8u);
  EXPECT_EQ(std::get<LinkNameHash>(parse(5, 11, Bytes(11, 1))).heap_id.size(), 7u);
  // A type 3 record is handed back as its undecoded bytes.
  EXPECT_EQ(std::get<Raw>(parse(3, 6, Bytes(6, 2))).bytes.size(), 6u);
  stratafile::testing::Bytes chunk;
  chunk.u64(4096).u64(3).u64(2);
  // The rank is left at 0, so the two coordinates follow from the record size: (24 - 8) / 8 = 2.
  const auto record = std::get<Chunk>(parse(10, 24, chunk));
  EXPECT_EQ(record.offsets, (std::vector<std::uint64_t>{3, 2}));  // scaled; the walk multiplies them out
  stratafile::testing::Bytes filtered;
  filtered.u64(4096).u32(77).u32(1).u64(3).u64(2);
  // Here the rank is given: 32 bytes less the address (8), the mask (4) and two coordinates (16)
  // leave 4 for the chunk size.
  const auto f = std::get<FilteredChunk>(parse(11, 32, filtered, 2));
  EXPECT_EQ(f.chunk_size, 77u);
  EXPECT_EQ(f.filter_mask, 1u);
}

}  // namespace
