/*
 * Builds object headers byte by byte and checks what the parser returns or which error it throws.
 * The small builders nest: message bytes go into a version 1 or version 2 header, or into a
 * continuation chunk placed at a fixed address, and the padded file is wrapped in memory storage
 * and parsed with 8-byte offsets and lengths. Shared references take a second step, because
 * parsing leaves them in the list and a later resolve call follows them through the same storage.
 * Sizes and checksums are computed from the bytes given, so a test that wants a bad one writes the
 * field by hand or flips a byte after building.
 */
#include <gtest/gtest.h>

#include "stratafile/error.hpp"
#include "stratafile/object_header.hpp"
#include "test_support.hpp"

namespace {

namespace msg = stratafile::messages;
using stratafile::Error;
using stratafile::ErrorKind;
using stratafile::object_header::ObjectHeader;
using stratafile::storage::MemoryStorage;
using stratafile::testing::Bytes;

using stratafile::testing::error_of;

// A version-1 message: type, size, flags, reserved, body.
Bytes v1_message(std::uint16_t type, const Bytes& body, std::uint8_t flags = 0) {
  Bytes b;
  b.u16(type).u16(body.size()).u8(flags).zeros(3).raw(body);
  return b;
}

// A version-2 message has a 4-byte header with a one-byte type and no reserved bytes, against 8
// bytes in version 1. The form with a creation order field is written by hand where it is needed.
Bytes v2_message(std::uint8_t type, const Bytes& body, std::uint8_t flags = 0) {
  Bytes b;
  b.u8(type).u16(body.size()).u8(flags).raw(body);
  return b;
}

// The text is stored with its terminating zero, so a 7-letter text gives an 8-byte body.
Bytes comment(const std::string& text) {
  Bytes b;
  b.str(text).u8(0);
  return b;
}

// Address and length are 8 bytes each, matching the sizes given to the parser. The length covers
// the whole target chunk, which in version 2 includes its signature and checksum.
Bytes continuation(std::uint64_t at, std::uint64_t length) {
  Bytes b;
  b.u64(at).u64(length);
  return b;
}

// The prefix is 16 bytes, so the first message starts at 16. The message count is a fixed 3
// whatever follows; the tests rely on the area size, not on this count, to end the list.
Bytes v1_header(const Bytes& messages, std::uint32_t refcount = 1) {
  Bytes b;
  b.u8(1).u8(0).u16(3).u32(refcount).u32(messages.size()).u32(0).raw(messages);
  return b;
}

// An "OHDR" header with a 2-byte chunk-0 size field.
Bytes v2_header(const Bytes& messages, std::uint8_t flags = 0x01) {
  Bytes b;
  b.str("OHDR").u8(2).u8(flags);
  // Bit 0x20 adds four 4-byte times and bit 0x10 two 2-byte limits, both ahead of the size field.
  // With neither bit the size sits at offset 6 and the first message at 8.
  if (flags & 0x20) b.u32(1).u32(1700000000).u32(3).u32(4);
  if (flags & 0x10) b.u16(8).u16(6);
  b.u16(messages.size()).raw(messages);
  return b.checksum();
}

// The checksum covers the signature too, so a chunk is 8 bytes longer than its messages.
Bytes ochk(const Bytes& messages) {
  Bytes b;
  b.str("OCHK").raw(messages);
  return b.checksum();
}

ObjectHeader parse(const Bytes& file, std::uint64_t at = 0) {
  return ObjectHeader::parse_at_storage(MemoryStorage(file), at, 8, 8);
}

// Keeps the parsed order and skips other kinds of message, so tests can compare reading order
// while ignoring NIL and continuation entries.
std::vector<std::string> comments(const ObjectHeader& h) {
  std::vector<std::string> out;
  for (const auto& m : h.messages) {
    if (const auto* c = std::get_if<msg::ObjectComment>(&m)) out.push_back(c->text);
  }
  return out;
}

TEST(ObjectHeaderV1, MessagesAndSpareTail) {
  Bytes messages;
  // Two 16-byte messages and 7 spare bytes make an area of 39. The tail is one byte too short for
  // another 8-byte message header, so it has to end the list without an error.
  messages.raw(v1_message(13, comment("first.."))).raw(v1_message(0, Bytes().zeros(8))).zeros(7);
  const auto h = parse(v1_header(messages, 3).pad_to(100));
  EXPECT_EQ(h.version, 1);
  EXPECT_EQ(h.reference_count, 3u);
  ASSERT_EQ(h.messages.size(), 2u);
  EXPECT_EQ(comments(h), std::vector<std::string>{"first.."});
  EXPECT_TRUE(std::holds_alternative<msg::Nil>(h.messages[1]));
}

TEST(ObjectHeaderV1, MessagePastTheAreaFails) {
  Bytes messages;
  // The body claims 9 bytes but the area holds 8. The file is padded to 100, so the ninth byte
  // exists in storage and only the area's own bound can refuse it.
  messages.u16(13).u16(9).u8(0).zeros(3).str("12345678");
  const Error e = error_of([&] { parse(v1_header(messages).pad_to(100)); });
  EXPECT_EQ(e.kind(), ErrorKind::InvalidData);
  EXPECT_EQ(e.text(), "v1 message data (9 bytes) extends past header chunk end");
  Bytes bad_version;
  bad_version.u8(2).pad_to(64);
  EXPECT_EQ(error_of([&] { parse(bad_version); }).kind(), ErrorKind::UnsupportedObjectHeaderVersion);
}

TEST(ObjectHeaderV1, ContinuationsAreReadLastFoundFirst) {
  // Chunk 0 at 0 points to A (at 200) and B (at 300); B is read first.
  Bytes first;
  first.raw(v1_message(13, comment("zero..."))).raw(v1_message(16, continuation(200, 16)))
      .raw(v1_message(16, continuation(300, 16)));
  Bytes file = v1_header(first);
  file.pad_to(200).raw(v1_message(13, comment("A......"))).pad_to(300).raw(v1_message(13, comment("B......")));
  file.pad_to(400);
  const auto h = parse(file);
  EXPECT_EQ(comments(h), (std::vector<std::string>{"zero...", "B......", "A......"}));
  // A followed continuation stays in the list as a marker, so the list holds five entries here:
  // three comments and two markers.
  const auto handled = std::count_if(h.messages.begin(), h.messages.end(), [](const auto& m) {
    return std::holds_alternative<msg::ContinuationHandled>(m);
  });
  EXPECT_EQ(handled, 2);
}

TEST(ObjectHeaderV1, ContinuationCyclesAreRefused) {
  // Chunk at 200 continues at 300, which continues back at 200.
  Bytes first;
  // A continuation message takes 8 + 16 = 24 bytes, which is why the chunks in this test have
  // length 24.
  first.raw(v1_message(16, continuation(200, 24)));
  Bytes file = v1_header(first);
  file.pad_to(200).raw(v1_message(16, continuation(300, 24))).pad_to(300).raw(v1_message(16, continuation(200, 24)));
  file.pad_to(400);
  const Error e = error_of([&] { parse(file); });
  EXPECT_EQ(e.kind(), ErrorKind::InvalidData);
  EXPECT_EQ(e.text(), "object header continuation chain revisits the chunk at 200");
  // A chunk that points at the header itself.
  Bytes self;
  // Address 16 is where the header's message area begins, just past the prefix, so the chunk read
  // there is this same continuation message.
  self.raw(v1_message(16, continuation(16, 24)));
  Bytes looped = v1_header(self);
  EXPECT_EQ(error_of([&] { parse(looped.pad_to(100)); }).kind(), ErrorKind::InvalidData);
}

TEST(ObjectHeaderV2, PrefixTimesAndChecksum) {
  Bytes messages;
  messages.raw(v2_message(13, comment("v2")));
  const auto h = parse(v2_header(messages, 0x01 | 0x20 | 0x10).pad_to(100));
  EXPECT_EQ(h.version, 2);
  // The version 2 prefix has no reference count field, and the parser reports 0 for it.
  EXPECT_EQ(h.reference_count, 0u);
  EXPECT_EQ(h.modification_time, 1700000000u);
  EXPECT_EQ(comments(h), std::vector<std::string>{"v2"});

  // Offset 6 is the low byte of the size, 8 the message type and 12 the first letter of the text.
  // The flip at 6 turns size 7 into 23, which moves the expected checksum to offset 31; the
  // padding to 100 keeps that read inside the file, so the result is a mismatch and not an
  // end-of-file error.
  for (std::size_t at : {6u, 8u, 12u}) {
    Bytes damaged = v2_header(messages);
    damaged[at] ^= 0x10;
    const Error e = error_of([&] { parse(damaged.pad_to(100)); });
    EXPECT_EQ(e.kind(), ErrorKind::ChecksumMismatch) << at;
  }
  Bytes wrong_version = v2_header(messages);
  // The checksum is not redone after this change, so the expected error also shows that the
  // version is tested before the checksum.
  wrong_version[4] = 3;
  EXPECT_EQ(error_of([&] { parse(wrong_version.pad_to(100)); }).kind(), ErrorKind::UnsupportedObjectHeaderVersion);
}

TEST(ObjectHeaderV2, GapsNilsAndCreationOrder) {
  // Five zero bytes end the list; a NIL of size 0 followed by non-zero bytes does not.
  Bytes gap;
  // Five zeros would be enough for a 4-byte header of an empty NIL, so without the rule for an
  // all-zero rest a second message would appear.
  gap.raw(v2_message(13, comment("a"))).zeros(5);
  EXPECT_EQ(parse(v2_header(gap).pad_to(100)).messages.size(), 1u);
  Bytes nil_then_more;
  nil_then_more.raw(v2_message(0, Bytes())).raw(v2_message(13, comment("b")));
  const auto h = parse(v2_header(nil_then_more).pad_to(100));
  ASSERT_EQ(h.messages.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<msg::Nil>(h.messages[0]));

  // With creation order tracked, each message header is 6 bytes; 5 left-over bytes end the loop.
  Bytes ordered;
  // The left-over bytes are non-zero on purpose: the all-zero rule cannot end the list here, only
  // the 6-byte header size can. With 4-byte headers they would be taken for another message.
  ordered.u8(13).u16(2).u8(0).u16(7).str("c").u8(0).str("\x01\x02\x03\x04\x05");
  EXPECT_EQ(comments(parse(v2_header(ordered, 0x01 | 0x04).pad_to(100))), std::vector<std::string>{"c"});

  Bytes too_long;
  too_long.u8(13).u16(50).u8(0).str("xy");
  const Error e = error_of([&] { parse(v2_header(too_long).pad_to(100)); });
  EXPECT_EQ(e.text(), "v2 message data (50 bytes) extends past chunk end");
  Bytes nil_too_long;
  // The same overrun in a NIL is reported as an end of data. The body would run from 12 to 62 in a
  // 100-byte file, so the limit that fails is the chunk's and not the file's.
  nil_too_long.u8(0).u16(50).u8(0).str("xy");
  EXPECT_EQ(error_of([&] { parse(v2_header(nil_too_long).pad_to(100)); }).kind(), ErrorKind::UnexpectedEof);
}

TEST(ObjectHeaderV2, ContinuationChunksAreChecked) {
  Bytes first;
  first.raw(v2_message(13, comment("zero"))).raw(v2_message(16, continuation(200, 0)));
  const Bytes chunk = ochk(v2_message(13, comment("next")));
  Bytes head;
  head.raw(v2_message(13, comment("zero"))).raw(v2_message(16, continuation(200, chunk.size())));
  Bytes file = v2_header(head);
  file.pad_to(200).raw(chunk).pad_to(300);
  EXPECT_EQ(comments(parse(file)), (std::vector<std::string>{"zero", "next"}));

  // The chunk is 17 bytes, so this visits 204, 207, 210, 213 and 216: type, flags and text of the
  // message, then the first and last byte of the stored checksum. Starting at 204 leaves the
  // signature intact, which would otherwise give a different error.
  for (std::size_t at = 204; at < 200 + chunk.size(); at += 3) {
    Bytes damaged = file;
    damaged[at] ^= 0x01;
    const Error e = error_of([&] { parse(damaged); });
    EXPECT_EQ(e.kind(), ErrorKind::ChecksumMismatch) << at;
  }
  Bytes short_chunk;
  // A chunk needs at least 8 bytes for signature and checksum. A length of 7 is refused as a bad
  // signature even though the letters at 200 are correct.
  short_chunk.raw(v2_message(16, continuation(200, 7)));
  Bytes file2 = v2_header(short_chunk);
  file2.pad_to(200).raw(chunk).pad_to(300);
  EXPECT_EQ(error_of([&] { parse(file2); }).kind(), ErrorKind::InvalidObjectHeaderSignature);
}

TEST(ObjectHeader, SharedMessagesResolveToTheTargetsFirstRealMessage) {
  // A v1 header at 0 with three shared references: to a header holding a
  // comment (at 200), to one holding only NIL (at 300), to an unreadable address.
  auto ref = [](std::uint64_t at) {
    Bytes b;
    b.u8(2).u8(0).u64(at);
    return b;
  };
  Bytes messages;
  // Flag 0x02 marks the body as a reference instead of the message itself. Parsing does not follow
  // it, so all three entries are still present before the resolve call.
  messages.raw(v1_message(13, ref(200), 0x02)).raw(v1_message(13, ref(300), 0x02))
      .raw(v1_message(13, ref(100000), 0x02));
  Bytes file = v1_header(messages);
  Bytes target_a;
  // The leading NIL must be passed over, or the reference would resolve to padding instead of the
  // comment.
  target_a.raw(v1_message(0, Bytes().zeros(8))).raw(v1_message(13, comment("shared.")));
  Bytes target_b;
  target_b.raw(v1_message(0, Bytes().zeros(8)));
  file.pad_to(200).raw(v1_header(target_a)).pad_to(300).raw(v1_header(target_b)).pad_to(400);

  MemoryStorage storage(file);
  auto h = ObjectHeader::parse_at_storage(storage, 0, 8, 8);
  ASSERT_EQ(h.messages.size(), 3u);
  h.resolve_shared_messages_storage(storage, 8, 8);
  // Of the two references that yield no comment, one is removed and the other stays in the list as
  // an unresolved Shared entry.
  ASSERT_EQ(h.messages.size(), 2u);
  EXPECT_EQ(std::get<msg::ObjectComment>(h.messages[0]).text, "shared.");
  EXPECT_TRUE(std::holds_alternative<msg::Shared>(h.messages[1]));

  Bytes heap_ref;
  // Version 3 with type 1 carries an 8-byte id in place of an object header address. Resolving it
  // throws, and the message list must still hold its entry afterwards.
  heap_ref.u8(3).u8(1).str("12345678");
  Bytes with_heap = v1_header(v1_message(13, heap_ref, 0x02));
  MemoryStorage heap_storage(with_heap.pad_to(100));
  auto h2 = ObjectHeader::parse_at_storage(heap_storage, 0, 8, 8);
  const Error e = error_of([&] { h2.resolve_shared_messages_storage(heap_storage, 8, 8); });
  EXPECT_EQ(e.kind(), ErrorKind::Other);
  EXPECT_EQ(h2.messages.size(), 1u);
}

}  // namespace
