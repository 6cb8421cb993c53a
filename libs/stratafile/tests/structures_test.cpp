// Heaps, B-trees and dataset buffers on hand-made bytes.
#include <gtest/gtest.h>

#include "stratafile/stratafile.hpp"
#include "test_support.hpp"

namespace {

namespace dt = stratafile::messages::datatype;
using stratafile::ErrorKind;
using stratafile::storage::MemoryStorage;
using stratafile::testing::Bytes;
using stratafile::testing::error_of;

// The heap header takes 32 bytes and points to an 8-byte data segment at 40. Strings are found by
// their offset in that segment, and the search for the ending zero stops at the segment's end.
TEST(LocalHeap, StringsAndTheirFaults) {
  Bytes file;
  file.str("HEAP").u8(0).zeros(3).u64(8).u64(0).u64(40).pad_to(40).str("ab").u8(0).str("cdefg");
  MemoryStorage storage(file);
  const auto heap = stratafile::local_heap::LocalHeap::parse_at_storage(storage, 0, 8, 8);
  EXPECT_EQ(heap.get_string_storage(0, storage), "ab");
  // Offset 3 starts "cdefg", which fills the segment to its last byte with no zero after it.
  EXPECT_STREQ(error_of([&] { heap.get_string_storage(3, storage); }).what(),
               "invalid data: local heap string missing null terminator");
  // Offset 8 equals the segment size, so it is already outside; the last valid offset is 7.
  EXPECT_EQ(error_of([&] { heap.get_string_storage(8, storage); }).kind(), ErrorKind::OffsetOutOfBounds);
  Bytes bad = file;
  bad[4] = 1;
  EXPECT_EQ(error_of([&] { stratafile::local_heap::LocalHeap::parse_at_storage(MemoryStorage(bad), 0, 8, 8); }).kind(),
            ErrorKind::UnsupportedLocalHeapVersion);
}

TEST(GlobalHeap, ObjectsArePaddedAndEndAtIndexZero) {
  Bytes file;
  file.str("GCOL").u8(1).zeros(3).u64(80);
  // Each object has a 16-byte header and data padded to a multiple of 8, while the size field
  // keeps the true length. The 5 bytes of "hello" take 8, so the next header is at 40; without
  // skipping the padding it would be sought at 37.
  file.u16(1).u16(1).zeros(4).u64(5).str("hello").zeros(3);
  file.u16(2).u16(1).zeros(4).u64(3).str("abc").zeros(5);
  // Index 0 marks free space and ends the list at 64, although the collection runs on to 80.
  file.u16(0).pad_to(80);
  const auto c = stratafile::global_heap::GlobalHeapCollection::parse_at_storage(MemoryStorage(file), 0, 8, 8);
  ASSERT_EQ(c.objects.size(), 2u);
  // The data has the 3 recorded bytes, without the padding. An index that is not present gives a
  // null pointer, not an error.
  EXPECT_EQ(std::string(c.find(2)->data.begin(), c.find(2)->data.end()), "abc");
  EXPECT_EQ(c.find(7), nullptr);
}

// Builds a heap header with 7-byte ids, no filters, a table width of 4, a starting block of 512
// bytes and 32-bit heap offsets. With 0 rows the root address stands for a direct block, otherwise
// for an indirect block with that many rows.
Bytes fractal_header(std::uint64_t root, std::uint16_t rows) {
  Bytes b;
  b.str("FRHP").u8(0).u16(7).u16(0).u8(0).u32(100);
  for (int i = 0; i < 12; ++i) b.u64(i == 1 || i == 3 ? ~0ull : 0);  // sizes, with two undefined addresses
  b.u16(4).u64(512).u64(65536).u16(32).u16(rows).u64(root).u16(rows);
  return b.checksum();
}

TEST(FractalHeap, HeaderChecksumAndHeapIds) {
  const Bytes header = fractal_header(~0ull, 0);
  MemoryStorage storage(header);
  const auto heap = stratafile::fractal_heap::FractalHeap::parse_at_storage(storage, 0, 8, 8);
  EXPECT_EQ(heap.table_width, 4);
  EXPECT_EQ(heap.max_heap_size, 32);
  Bytes damaged = header;
  // Byte 20 lies in the first of the twelve 8-byte fields, which start at 14, so no signature,
  // version or size check can catch the change before the checksum does.
  damaged[20] ^= 1;
  EXPECT_EQ(error_of([&] { stratafile::fractal_heap::FractalHeap::parse_at_storage(MemoryStorage(damaged), 0, 8, 8); })
                .kind(),
            ErrorKind::ChecksumMismatch);
  // An id is one flag byte, a 4-byte offset and a 2-byte length, here offset 0 and length 1. Bits
  // 4 and 5 of the flag byte select the kind: 0x00 managed, 0x10 huge, 0x20 tiny.
  const auto id = [](std::uint8_t first) { return std::vector<std::uint8_t>{first, 0, 0, 0, 0, 1, 0}; };
  EXPECT_EQ(error_of([&] { heap.get_managed_object_storage(id(0x10), storage, 8); }).text(),
            "fractal heap huge objects not yet supported");
  EXPECT_EQ(error_of([&] { heap.get_managed_object_storage(id(0x20), storage, 8); }).text(),
            "fractal heap tiny objects not yet supported");
  // An all-zero id gives an empty object before the root is looked at. The root address is
  // undefined in this heap, as the next check shows by asking for one byte.
  EXPECT_TRUE(heap.get_managed_object_storage(std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0}, storage, 8).empty());
  EXPECT_EQ(error_of([&] { heap.get_managed_object_storage(id(0x00), storage, 8); }).kind(), ErrorKind::UndefinedAddress);
}

// Rows 0 and 1 hold four 512-byte blocks each and cover 0 to 4095; row 2 holds four of 1024 and
// starts at 4096. Offset 5000 falls in its first block, which is entry 2 * 4 + 0 = 8 of the
// indirect block.
TEST(FractalHeap, DoublingTableFindsTheDirectBlock) {
  // Starting block 512, width 4, 3 rows: offset 5000 is in row 2, column 0 (block offset 4096).
  Bytes file;
  file.pad_to(1000).str("FHIB").u8(0).u64(0).u32(0);
  // The other entries get distinct addresses near 3000, so choosing a wrong row or column gives a
  // visibly wrong block address.
  for (int i = 0; i < 12; ++i) file.u64(i == 8 ? 20000 : 3000 + i);
  // 5000 - 4096 = 904, counted from the first byte of the block.
  file.pad_to(20000 + 904).str("object!").pad_to(21000);
  MemoryStorage storage(file);
  // The header is parsed from its own buffer and is not part of the file; only the indirect block
  // at 1000 and the data are read from storage. Both temporaries live until the end of this
  // statement, which is long enough for the parse.
  const auto heap = stratafile::fractal_heap::FractalHeap::parse(
      *std::make_unique<stratafile::io::Cursor>(fractal_header(1000, 3).vec()), 8, 8);
  const auto found = heap.find_direct_block_via_indirect_storage(1000, 5000, storage, 8, 3);
  EXPECT_EQ(found.block_address, 20000u);
  EXPECT_EQ(found.block_offset, 4096u);
  // The bytes 0x88, 0x13 are 0x1388 = 5000 in little-endian order.
  const std::vector<std::uint8_t> id = {0, 0x88, 0x13, 0, 0, 7, 0};  // offset 5000, length 7
  const auto object = heap.get_managed_object_storage(id, storage, 8);
  EXPECT_EQ(std::string(object.begin(), object.end()), "object!");
}

TEST(BTreeV1, UndefinedRootsAndRefusals) {
  MemoryStorage empty(std::vector<std::uint8_t>(64, 0));
  // An all-ones address means that no tree was ever allocated, so the result is an empty list and
  // not an error.
  EXPECT_TRUE(stratafile::btree_v1::collect_btree_v1_leaves_storage(empty, ~0ull, 8, 8, std::nullopt, {}, std::nullopt).empty());
  Bytes chunk_node;
  // A leaf of type 1 with no entries. Chunk keys have a size that depends on the number of
  // dimensions, so the missing count is refused even though there is no key to read.
  chunk_node.str("TREE").u8(1).u8(0).u16(0).u64(~0ull).u64(~0ull).pad_to(64);
  EXPECT_EQ(error_of([&] {
              stratafile::btree_v1::collect_btree_v1_leaves_storage(MemoryStorage(chunk_node), 0, 8, 8, std::nullopt, {},
                                                                   std::nullopt);
            }).text(),
            "ndims required for raw data chunk B-tree keys");
  // Two dimensions are passed this time, so the node type is the only thing left to refuse.
  chunk_node[4] = 2;
  EXPECT_EQ(error_of([&] {
              stratafile::btree_v1::collect_btree_v1_leaves_storage(MemoryStorage(chunk_node), 0, 8, 8, 2, {},
                                                                   std::nullopt);
            }).text(),
            "unknown v1 B-tree node type: 2");
  // An internal node whose child is itself is refused, not followed for ever.
  Bytes looped;
  // Level 1 with one entry: a key, then child address 0, which is this node's own address, then
  // the closing key.
  looped.str("TREE").u8(0).u8(1).u16(1).u64(~0ull).u64(~0ull).u64(0).u64(0).u64(0).pad_to(64);
  EXPECT_EQ(error_of([&] {
              stratafile::btree_v1::collect_btree_v1_leaves_storage(MemoryStorage(looped), 0, 8, 8, std::nullopt, {},
                                                                   std::nullopt);
            }).kind(),
            ErrorKind::InvalidData);
}

TEST(BTreeV2, EmptyTreesAndMismatchedLeaves) {
  stratafile::btree_v2::BTreeV2Header header;
  // The record counts say 3 but the root is undefined; the address decides, and nothing is read.
  header.root_address = ~0ull;
  header.total_records = 3;
  header.root_record_count = 3;
  MemoryStorage none(std::vector<std::uint8_t>(8, 0));
  EXPECT_TRUE(stratafile::btree_v2::collect_btree_v2_records_storage(none, header, 8, 8, {}, std::nullopt).empty());
  Bytes leaf;
  leaf.str("BTLF").u8(0).u8(8).pad_to(64);
  // Starts again from defaults so that the counts above do not carry over. Root address 0 is a
  // real address here, unlike the all-ones value.
  header = {};
  header.root_address = 0;
  header.total_records = 1;
  header.root_record_count = 1;
  header.node_size = 64;
  header.record_size = 11;
  header.record_type = 5;
  EXPECT_EQ(error_of([&] {
              stratafile::btree_v2::collect_btree_v2_records_storage(MemoryStorage(leaf), header, 8, 8, {}, std::nullopt);
            }).text(),
            "B-tree v2 leaf node type mismatch: header says 5, node says 8");
}

// Builds a dataset without any file. Empty dims make a scalar, which holds one element; a null
// dataspace has to be set by the caller afterwards.
stratafile::dataset::Dataset dataset_of(dt::Datatype type, std::vector<std::uint64_t> dims,
                                        std::optional<std::vector<std::uint8_t>> fill) {
  stratafile::dataset::Dataset d;
  d.datatype = std::move(type);
  d.dataspace.dims = std::move(dims);
  // Reads the member and not the parameter, which has been moved from by this point.
  d.dataspace.kind = d.dataspace.dims.empty() ? stratafile::messages::DataspaceKind::Scalar
                                              : stratafile::messages::DataspaceKind::Simple;
  if (fill) d.fill_value = stratafile::messages::FillValueMessage{fill, true, {}};
  return d;
}

TEST(DatasetBuffers, FillValuesRepeatAndShortDataPadsWithZeros) {
  const auto d = dataset_of({dt::FixedPoint{4, true, dt::ByteOrder::LittleEndian}}, {3}, std::vector<std::uint8_t>{1, 2, 3, 4});
  // The 4-byte fill value fits twice in 10 bytes. The last 2 bytes stay zero and do not get part
  // of a fill value.
  EXPECT_EQ(d.make_output_buffer(10), (std::vector<std::uint8_t>{1, 2, 3, 4, 1, 2, 3, 4, 0, 0}));
  EXPECT_EQ(d.make_fill_array<std::int32_t>().data, (std::vector<std::int32_t>{0x04030201, 0x04030201, 0x04030201}));
  const auto wide = dataset_of({dt::FloatingPoint{8, dt::ByteOrder::LittleEndian}}, {3}, std::nullopt);
  // Three doubles need 24 bytes and only 20 are given. Byte 16 is the lowest byte of the third
  // value, whose 4 missing bytes must read as zero.
  std::vector<std::uint8_t> raw(20, 0);
  raw[16] = 0x01;
  const auto values = wide.decode_raw_data<double>(raw);
  ASSERT_EQ(values.data.size(), 3u);
  std::uint64_t bits;
  // Compares the bit pattern, since the value is a tiny subnormal number that is awkward to write
  // as a double.
  std::memcpy(&bits, &values.data[2], 8);
  EXPECT_EQ(bits, 1u);
  const auto scalar = dataset_of({dt::FixedPoint{2, false, dt::ByteOrder::LittleEndian}}, {}, std::nullopt);
  const auto one = scalar.decode_raw_data<std::uint16_t>(std::vector<std::uint8_t>{7, 0});
  EXPECT_EQ(one.ndim(), 0u);
  EXPECT_EQ(one.data, (std::vector<std::uint16_t>{7}));
  auto null = scalar;
  null.dataspace.kind = stratafile::messages::DataspaceKind::Null;
  // Searching backwards from position 0 can only match at the start, so this tests the prefix and
  // leaves the rest of the message open.
  EXPECT_EQ(error_of([&] { null.decode_raw_data<std::uint16_t>({}); }).text().rfind("array shape error: ", 0), 0u);
  const auto floats = dataset_of({dt::FloatingPoint{4, dt::ByteOrder::LittleEndian}}, {2}, std::nullopt);
  // Eight bytes are the right amount for two 4-byte floats, so the refusal comes from the element
  // type and not from the data length.
  EXPECT_STREQ(error_of([&] { floats.decode_raw_data<double>(std::vector<std::uint8_t>(8)); }).what(),
               "type mismatch: expected f64, got FloatingPoint(size=4)");
}

}  // namespace
