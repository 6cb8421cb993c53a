/*
 * Feeds bodies with numeric message types to parse_message and checks which variant alternative
 * and fields come back. Flag bytes decide which optional fields are present, so many cases come in
 * pairs with and without them. The parse helper also requires the whole body to be consumed,
 * reserved and trailing bytes included. Shared references are decoded by their own parser through
 * a local helper that does not make this check.
 */
#include <gtest/gtest.h>

#include "stratafile/error.hpp"
#include "stratafile/messages.hpp"
#include "test_support.hpp"

namespace {

namespace msg = stratafile::messages;
using stratafile::Error;
using stratafile::ErrorKind;
using stratafile::io::Cursor;
using stratafile::testing::Bytes;

using stratafile::testing::error_of;

// Parses a whole body and checks that the cursor ends exactly behind it.
msg::HdfMessage parse(std::uint16_t type, const Bytes& body, std::uint8_t sl = 8) {
  Cursor c(body.vec());
  auto m = msg::parse_message(type, body.size(), c, 8, sl);
  EXPECT_EQ(c.position(), body.size());
  return m;
}

TEST(Messages, NilSkipsItsBody) {
  EXPECT_TRUE(std::holds_alternative<msg::Nil>(parse(0, Bytes())));
  // Nil content is ignored but the cursor must still move over all 12 bytes, or the next message
  // would be read from the wrong place.
  EXPECT_TRUE(std::holds_alternative<msg::Nil>(parse(0, Bytes().zeros(12))));
}

TEST(Messages, DataspaceVersions) {
  const auto scalar = std::get<msg::DataspaceMessage>(parse(1, Bytes().u8(1).u8(0).u8(0).zeros(5)));
  EXPECT_EQ(scalar.kind, msg::DataspaceKind::Scalar);
  EXPECT_TRUE(scalar.dims.empty());
  EXPECT_FALSE(scalar.max_dims);

  // Version 1, rank 3, with max sizes and permutation indices (dropped).
  Bytes v1;
  // Flags 3 announce both extra lists. The last three numbers are not kept, yet their 24 bytes
  // must be consumed for the cursor check to hold.
  v1.u8(1).u8(3).u8(3).zeros(5).u64(2).u64(3).u64(4).u64(~0ull).u64(3).u64(4).u64(0).u64(1).u64(2);
  const auto simple = std::get<msg::DataspaceMessage>(parse(1, v1));
  EXPECT_EQ(simple.dims, (std::vector<std::uint64_t>{2, 3, 4}));
  EXPECT_EQ(simple.max_dims, (std::vector<std::uint64_t>{~0ull, 3, 4}));

  const auto null = std::get<msg::DataspaceMessage>(parse(1, Bytes().u8(2).u8(0).u8(0).u8(2)));
  EXPECT_EQ(null.kind, msg::DataspaceKind::Null);
  // With 4-byte lengths an unlimited size stays 4294967295; it is not widened to the 64-bit
  // all-ones value seen in the case above.
  const auto unlimited4 = std::get<msg::DataspaceMessage>(parse(1, Bytes().u8(2).u8(1).u8(1).u8(1).u32(5).u32(~0u), 4));
  EXPECT_EQ(unlimited4.max_dims, (std::vector<std::uint64_t>{4294967295u}));
  // Rank 0 with the max-size flag gives a list that is present but empty, unlike the first scalar,
  // where max_dims is absent.
  const auto empty_max = std::get<msg::DataspaceMessage>(parse(1, Bytes().u8(2).u8(0).u8(1).u8(0)));
  EXPECT_EQ(empty_max.max_dims, std::vector<std::uint64_t>{});

  const Error t3 = error_of([] { parse(1, Bytes().u8(2).u8(0).u8(0).u8(3)); });
  EXPECT_EQ(t3.text(), "unknown dataspace type: 3");
  // 0 and 3 lie directly on either side of the accepted versions 1 and 2.
  for (int v : {0, 3}) {
    EXPECT_EQ(error_of([v] { parse(1, Bytes().u8(v).zeros(7)); }).kind(), ErrorKind::UnsupportedDataspaceVersion);
  }
}

TEST(Messages, LinkInfoGroupInfoAttributeInfo) {
  const auto plain = std::get<msg::LinkInfoMessage>(parse(2, Bytes().u8(0).u8(0).u64(100).u64(200)));
  EXPECT_FALSE(plain.max_creation_index);
  EXPECT_FALSE(plain.creation_order_index_address);
  EXPECT_EQ(plain.fractal_heap_address, 100u);
  // Flag bit 0 inserts the maximum index 9 before the addresses and bit 1 appends a third address,
  // so the heap address moves 8 bytes further into the body.
  const auto full = std::get<msg::LinkInfoMessage>(parse(2, Bytes().u8(0).u8(3).u64(9).u64(100).u64(200).u64(300)));
  EXPECT_EQ(full.max_creation_index, 9u);
  EXPECT_EQ(full.creation_order_index_address, 300u);
  EXPECT_TRUE(full.creation_order_tracked && full.creation_order_indexed);
  EXPECT_EQ(error_of([] { parse(2, Bytes().u8(1).u8(0).u64(1).u64(2)); }).text(), "unsupported link info version: 1");

  // The maximum index is 2 bytes wide here, against 8 in link info. Bit 1 is clear, so only two
  // addresses follow.
  const auto attr = std::get<msg::AttributeInfoMessage>(parse(21, Bytes().u8(0).u8(1).u16(7).u64(1).u64(2)));
  EXPECT_EQ(attr.max_creation_index, 7);

  const auto empty = std::get<msg::GroupInfoMessage>(parse(10, Bytes().u8(0).u8(0)));
  EXPECT_FALSE(empty.max_compact || empty.min_dense || empty.estimated_entries || empty.estimated_name_length);
  // Bit 0 brings the first pair, 8 and 6, and bit 1 the second pair, 4 and 16. Without a bit its
  // pair is absent rather than zero.
  const auto group = std::get<msg::GroupInfoMessage>(parse(10, Bytes().u8(0).u8(3).u16(8).u16(6).u16(4).u16(16)));
  EXPECT_EQ(group.max_compact, 8);
  EXPECT_EQ(group.estimated_name_length, 16);
}

TEST(Messages, TimesCommentsCountsAndRaw) {
  // The 14-character text date is accepted and consumed but not converted, so seconds is 0
  // whatever date it holds.
  EXPECT_EQ(std::get<msg::ModificationTime>(parse(14, Bytes().str("19990101000000"))).seconds, 0u);
  // The 4 zeros behind the seconds are not part of any field; they check that parsing still ends
  // at the body size.
  EXPECT_EQ(std::get<msg::ModificationTime>(parse(18, Bytes().u8(1).zeros(3).u32(42).zeros(4))).seconds, 42u);
  EXPECT_EQ(error_of([] { parse(18, Bytes().u8(2).zeros(7)); }).text(), "unsupported modification time version: 2");
  EXPECT_EQ(std::get<msg::ObjectComment>(parse(13, Bytes().str("note").zeros(4))).text, "note");
  EXPECT_EQ(std::get<msg::ReferenceCount>(parse(22, Bytes().u8(0).u32(5).zeros(3))).count, 5u);
  EXPECT_EQ(std::get<msg::BTreeK>(parse(19, Bytes().u8(0).u16(32).u16(16).u16(4))).k, 32);
  const auto sym = std::get<msg::SymbolTable>(parse(17, Bytes().u64(136).u64(680)));
  EXPECT_EQ(sym.local_heap_address, 680u);
  const auto cont = std::get<msg::ObjectHeaderContinuation>(parse(16, Bytes().u64(1000).u64(64)));
  EXPECT_EQ(cont.length, 64u);
  // These types have no decoded form: the body is kept byte for byte along with its type number,
  // so the caller can still tell them apart.
  for (std::uint16_t type : {9, 15, 20, 23, 65535}) {
    const auto raw = std::get<msg::Raw>(parse(type, Bytes().str("abc")));
    EXPECT_EQ(raw.message_type, type);
    EXPECT_EQ(raw.data, (std::vector<std::uint8_t>{'a', 'b', 'c'}));
  }
}

TEST(Messages, ExternalFiles) {
  Bytes b;
  // The header gives 4 slots allocated but 2 in use, and only the used ones are read. Each slot is
  // three 8-byte numbers, so the second is 16, 100, 50.
  b.u8(1).zeros(3).u16(4).u16(2).u64(500).u64(8).u64(0).u64(100).u64(16).u64(100).u64(50);
  const auto ext = std::get<msg::ExternalFilesMessage>(parse(7, b));
  EXPECT_EQ(ext.heap_address, 500u);
  ASSERT_EQ(ext.slots.size(), 2u);
  EXPECT_EQ(ext.slots[1].file_offset, 100u);
  EXPECT_EQ(ext.slots[1].size, 50u);
}

TEST(Messages, SharedReferences) {
  auto shared = [](const Bytes& b) {
    Cursor c(b.vec());
    return msg::shared::parse(c, 8, b.size());
  };
  // In version 3 the type byte 1 selects an 8-byte heap id instead of an address.
  const auto heap = shared(Bytes().u8(3).u8(1).str("ABCDEFGH"));
  ASSERT_TRUE(std::holds_alternative<msg::SharedMessage::HeapId>(heap.target));
  EXPECT_EQ(std::get<msg::SharedMessage::HeapId>(heap.target).id[7], 'H');
  EXPECT_EQ(std::get<msg::SharedMessage::Address>(shared(Bytes().u8(2).u8(2).u64(77)).target).address, 77u);
  // Version 1 has 6 reserved bytes before the address, which version 2 lacks; reading them as part
  // of the address would not give 88.
  EXPECT_EQ(std::get<msg::SharedMessage::Address>(shared(Bytes().u8(1).u8(0).zeros(6).u64(88)).target).address, 88u);
  EXPECT_EQ(error_of([&] { shared(Bytes().u8(3).u8(4).u64(0)); }).text(), "unknown shared message type: 4");
  EXPECT_EQ(error_of([&] { shared(Bytes().u8(4).u8(0).u64(0)); }).text(), "unsupported shared message version: 4");
}

TEST(Messages, ShortBodiesFailWithUnexpectedEof) {
  // The first address fits, so the failure belongs to the second one: it begins at offset 8 and
  // needs 8 bytes.
  const Error e = error_of([] { parse(17, Bytes().u64(1)); });
  EXPECT_EQ(e.kind(), ErrorKind::UnexpectedEof);
  EXPECT_EQ(e.offset(), 8u);
  EXPECT_EQ(e.needed(), 8u);
}

}  // namespace
