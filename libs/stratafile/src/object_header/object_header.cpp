// Object headers of versions 1 and 2: the prefix, the message loops of each
// version and the continuation chunks they lead to.
#include "stratafile/object_header.hpp"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include <fmt/format.h>

#include "error/texts.hpp"
#include "stratafile/checksum.hpp"
#include "stratafile/error.hpp"

namespace stratafile::object_header {
namespace {

using messages::HdfMessage;

// Enough for the longest version 2 prefix: 4 signature, 1 version, 1 flags, 16 for times, 4 for
// the 0x10 fields and 8 for the chunk size make 34 bytes.
constexpr std::uint64_t kFirstReadBytes = 64;
constexpr std::uint16_t kContinuationType = 16;

// The chunks of one header still to be read, and those already read: a chain
// that leads back to a chunk, or one longer than kMaxHeaderChunks, fails.
class ChunkWalk {
 public:
  // Message readers append to this while the caller's loop drains it through next, so chunks found
  // late are still visited.
  std::vector<ContinuationTarget> pending;

  // Takes the newest target first, so of two continuations in one chunk the later one is read
  // first. Returns false once nothing is pending.
  bool next(ContinuationTarget& target) {
    if (pending.empty()) return false;
    target = pending.back();
    pending.pop_back();
    // A chunk is known by its offset alone, and it is recorded before it is read. A chunk that
    // names itself, or an earlier one, therefore fails on the next call.
    if (!seen_.insert(target.offset).second) {
      throw Error::invalid_data(fmt::format(fmt::runtime(error::text::kContinuationRevisit), target.offset));
    }
    if (seen_.size() > kMaxHeaderChunks) {
      throw Error::invalid_data(fmt::format(fmt::runtime(error::text::kContinuationTooMany), kMaxHeaderChunks));
    }
    return true;
  }
  // Must run before the first call of next: it lets a continuation back to the header itself be
  // caught, and makes the first chunk count towards the limit.
  void mark_first(std::uint64_t address) { seen_.insert(address); }

 private:
  std::unordered_set<std::uint64_t> seen_;
};

// One message body, the same way for both versions.
HdfMessage decode_body(std::uint16_t type, std::uint8_t flags, std::span<const std::uint8_t> body,
                       std::uint8_t so, std::uint8_t sl, std::vector<ContinuationTarget>& continuations) {
  io::Cursor cursor(body);
  // Tested before the type, since a shared message's body holds a reference and not the data its
  // type suggests.
  if (flags & 0x02) return messages::Shared{messages::shared::parse(cursor, so, body.size())};
  if (type == kContinuationType) {
    ContinuationTarget target;
    target.offset = cursor.read_offset(so);
    target.length = cursor.read_length(sl);
    // Queued, not followed here, which keeps the walk a loop and not a recursion.
    continuations.push_back(target);
    return messages::ContinuationHandled{};
  }
  return messages::parse_message(type, body.size(), cursor, so, sl);
}

// True for an empty span as well, which read_v2_messages_from_slice relies on at the very end of a
// chunk.
bool all_zero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// The first bytes at a header's address, fewer when the storage ends sooner.
storage::StorageBuffer read_start(const storage::Storage& storage, std::uint64_t address) {
  const std::uint64_t len = storage.len();
  // With a length of 1000 and an address of 980 this asks for 20 bytes. An address past the end
  // asks for the full amount, as the subtraction would wrap.
  const std::uint64_t want = address <= len ? std::min(kFirstReadBytes, len - address) : kFirstReadBytes;
  auto bytes = storage.read_range(address, want);
  // Five bytes cover a signature and the version after it, so the callers may compare four bytes
  // without a further check.
  if (bytes.size() < 5) throw Error::unexpected_eof(address, 5, bytes.size());
  return bytes;
}

// Tests before adding, since an unsigned sum would wrap to a small number. With b = 4, the largest
// a accepted is the 64-bit maximum less 4. The address serves only for the error.
std::uint64_t checked_sum(std::uint64_t a, std::uint64_t b, std::uint64_t address) {
  if (a > ~std::uint64_t{0} - b) throw Error::number(ErrorKind::OffsetOutOfBounds, address);
  return a + b;
}

ObjectHeader parse_v1(const storage::Storage& storage, std::uint64_t address, std::uint8_t so, std::uint8_t sl) {
  // The fields take 12 of these 16 bytes; messages start at byte 16.
  const auto prefix_bytes = storage.read_range(address, 16);
  io::Cursor prefix(prefix_bytes);
  const std::uint8_t version = prefix.read_u8();
  if (version != 1) throw Error::number(ErrorKind::UnsupportedObjectHeaderVersion, version);
  prefix.skip(1);
  const std::uint16_t message_count = prefix.read_u16_le();
  ObjectHeader header;
  header.version = 1;
  header.reference_count = prefix.read_u32_le();
  const std::uint32_t header_size = prefix.read_u32_le();

  // The stored size does not count the prefix, hence the 16 added here and cut off again before
  // the messages are read. Widening to 64 bits keeps the sum from wrapping.
  const auto chunk = storage.read_range(address, 16 + std::uint64_t{header_size});
  // The stored count is only a capacity hint; each message takes at least 8 bytes.
  header.messages.reserve(std::min<std::size_t>(message_count, header_size / 8));
  ChunkWalk walk;
  walk.mark_first(address);
  ObjectHeader::read_v1_messages_from_slice(chunk.bytes().subspan(16), so, sl, header.messages, walk.pending);
  ContinuationTarget target;
  // Each block may queue further targets, so the loop ends only when a chunk adds none and the
  // queue is empty. Version 1 blocks have no signature or checksum and hold messages from their
  // first byte.
  while (walk.next(target)) {
    const auto block = storage.read_range(target.offset, target.length);
    ObjectHeader::read_v1_messages_from_slice(block, so, sl, header.messages, walk.pending);
  }
  return header;
}

ObjectHeader parse_v2(const storage::Storage& storage, std::uint64_t address, std::span<const std::uint8_t> first,
                      std::uint8_t so, std::uint8_t sl) {
  io::Cursor prefix(first);
  if (std::memcmp(prefix.read_bytes(4).data(), "OHDR", 4) != 0) {
    throw Error::simple(ErrorKind::InvalidObjectHeaderSignature);
  }
  const std::uint8_t version = prefix.read_u8();
  if (version != 2) throw Error::number(ErrorKind::UnsupportedObjectHeaderVersion, version);
  const std::uint8_t flags = prefix.read_u8();
  ObjectHeader header;
  header.version = 2;
  // Of the 16 bytes this flag adds, only the second 32-bit value is kept.
  if (flags & 0x20) {
    prefix.skip(4);
    header.modification_time = prefix.read_u32_le();
    prefix.skip(8);
  }
  if (flags & 0x10) prefix.skip(4);
  // The low two flag bits give the width of the size field: flags 2 means 4 bytes.
  const std::uint64_t chunk0_size = prefix.read_uvar(std::size_t{1} << (flags & 0x03));
  const std::uint64_t p = prefix.position();

  // The size covers the messages only, so the prefix and the 4-byte checksum are added. With flags
  // 0 and a size of 100, p is 7, the total 111, and the checksum sits at byte 107 and covers bytes
  // 0 to 106.
  const std::uint64_t total = checked_sum(checked_sum(p, chunk0_size, address), 4, address);
  const auto chunk = storage.read_range(address, total);
  const std::size_t end = static_cast<std::size_t>(p + chunk0_size);
  io::Cursor trailer(chunk.bytes().subspan(end));
  const std::uint32_t stored = trailer.read_u32_le();
  const std::uint32_t computed = checksum::jenkins_lookup3(chunk.bytes().first(end));
  // Checked before any message is decoded, so a damaged chunk yields no messages.
  if (stored != computed) throw Error::checksum_mismatch(stored, computed);

  const bool creation_order = flags & 0x04;
  ChunkWalk walk;
  walk.mark_first(address);
  ObjectHeader::read_v2_messages_from_slice(chunk.bytes().subspan(p, chunk0_size), so, sl, creation_order,
                                            header.messages, walk.pending);
  ContinuationTarget target;
  while (walk.next(target)) {
    ObjectHeader::read_v2_continuation_chunk_storage(storage, target.offset, target.length, so, sl, creation_order,
                                                     header.messages, walk.pending);
  }
  return header;
}

}  // namespace

ObjectHeader ObjectHeader::parse_at_storage(const storage::Storage& storage, std::uint64_t address,
                                            std::uint8_t size_of_offsets, std::uint8_t size_of_lengths) {
  const auto first = read_start(storage, address);
  // Version 1 has no signature, so whatever does not start with OHDR goes to parse_v1, where the
  // version byte is the test that turns away other data.
  if (std::memcmp(first.data(), "OHDR", 4) == 0) {
    return parse_v2(storage, address, first, size_of_offsets, size_of_lengths);
  }
  return parse_v1(storage, address, size_of_offsets, size_of_lengths);
}

// Appends the block's messages in stored order and queues its continuations. Each message has an
// 8-byte header, so fewer than 8 bytes left over end the loop without an error.
void ObjectHeader::read_v1_messages_from_slice(std::span<const std::uint8_t> bytes, std::uint8_t so,
                                               std::uint8_t sl, std::vector<HdfMessage>& messages,
                                               std::vector<ContinuationTarget>& continuations) {
  io::Cursor cursor(bytes);
  while (cursor.remaining() >= 8) {
    const std::uint16_t type = cursor.read_u16_le();
    const std::uint16_t size = cursor.read_u16_le();
    const std::uint8_t flags = cursor.read_u8();
    cursor.skip(3);
    // Checked before the body is taken, so the error can name the size that does not fit.
    if (size > cursor.remaining()) {
      throw Error::invalid_data(fmt::format(fmt::runtime(error::text::kV1MessagePastEnd), size));
    }
    const auto body = cursor.read_bytes(size);
    // Handled before decode_body, so the flags of a NIL are ignored and its body is never read as
    // a shared reference.
    if (type == 0) {
      messages.emplace_back(messages::Nil{});
    } else {
      messages.push_back(decode_body(type, flags, body, so, sl, continuations));
    }
  }
}

void ObjectHeader::read_v2_messages_from_slice(std::span<const std::uint8_t> bytes, std::uint8_t so,
                                               std::uint8_t sl, bool creation_order_present,
                                               std::vector<HdfMessage>& messages,
                                               std::vector<ContinuationTarget>& continuations) {
  // Type, size and flags take 1 + 2 + 1 = 4 bytes, and the creation order adds 2. The caller must
  // pass the setting from the header's own flags, since a chunk does not record it and a wrong
  // value would shift each message after the first header.
  const std::size_t header_bytes = creation_order_present ? 6 : 4;
  io::Cursor cursor(bytes);
  while (cursor.remaining() >= header_bytes) {
    const std::uint8_t type = cursor.read_u8();
    const std::uint16_t size = cursor.read_u16_le();
    const std::uint8_t flags = cursor.read_u8();
    if (creation_order_present) cursor.read_u16_le();
    const std::size_t body_start = cursor.position();
    if (type == 0) {
      // A NIL of size 0 followed only by zeros is the gap at the chunk's end.
      if (size == 0 && all_zero(bytes.subspan(body_start))) return;
      if (size > cursor.remaining()) throw Error::unexpected_eof(body_start, size, cursor.remaining());
      cursor.skip(size);
      messages.emplace_back(messages::Nil{});
      continue;
    }
    if (size > cursor.remaining()) {
      throw Error::invalid_data(fmt::format(fmt::runtime(error::text::kV2MessagePastEnd), size));
    }
    const auto body = cursor.read_bytes(size);
    messages.push_back(decode_body(type, flags, body, so, sl, continuations));
  }
}

void ObjectHeader::read_v2_continuation_chunk_storage(const storage::Storage& storage, std::uint64_t offset,
                                                      std::uint64_t length, std::uint8_t so, std::uint8_t sl,
                                                      bool creation_order_present, std::vector<HdfMessage>& messages,
                                                      std::vector<ContinuationTarget>& continuations) {
  const auto chunk = storage.read_range(offset, length);
  // Eight bytes are the least a chunk can have, signature and checksum, and the subtraction of 4
  // below depends on this test.
  if (chunk.size() < 8 || std::memcmp(chunk.data(), "OCHK", 4) != 0) {
    throw Error::simple(ErrorKind::InvalidObjectHeaderSignature);
  }
  const std::size_t end = chunk.size() - 4;
  io::Cursor trailer(chunk.bytes().subspan(end));
  const std::uint32_t stored = trailer.read_u32_le();
  const std::uint32_t computed = checksum::jenkins_lookup3(chunk.bytes().first(end));
  if (stored != computed) throw Error::checksum_mismatch(stored, computed);
  // Signature and checksum are left out: a chunk of 40 bytes has end 36, and its messages fill
  // bytes 4 to 35.
  read_v2_messages_from_slice(chunk.bytes().subspan(4, end - 4), so, sl, creation_order_present, messages,
                              continuations);
}

void ObjectHeader::resolve_shared_messages_storage(const storage::Storage& storage, std::uint8_t so,
                                                   std::uint8_t sl) {
  // References into the shared-message table fail the call before anything changes.
  for (const auto& message : messages) {
    const auto* shared = std::get_if<messages::Shared>(&message);
    if (shared && std::holds_alternative<messages::SharedMessage::HeapId>(shared->message.target)) {
      throw Error::other(error::text::kSohmTable);
    }
  }
  // The result is built apart and swapped in at the end, because the loop moves messages out of
  // the old vector as it goes.
  std::vector<HdfMessage> resolved;
  resolved.reserve(messages.size());
  for (auto& message : messages) {
    const auto* shared = std::get_if<messages::Shared>(&message);
    if (!shared) {
      resolved.push_back(std::move(message));
      continue;
    }
    // The loop above has ruled out heap ids, so the target can be taken as an address. It is
    // copied out because message may be moved from below.
    const auto address = std::get<messages::SharedMessage::Address>(shared->message.target).address;
    std::optional<ObjectHeader> target;
    try {
      target = parse_at_storage(storage, address, so, sl);
    } catch (const Error&) {
      resolved.push_back(std::move(message));  // unreadable target: the reference stays as it is
      continue;
    }
    for (auto& candidate : target->messages) {
      // Takes the target's first message that carries content. A candidate that is itself shared
      // is passed over, so references are followed one step only and two headers naming each other
      // cannot cause endless parsing.
      if (std::holds_alternative<messages::Nil>(candidate) || std::holds_alternative<messages::Shared>(candidate) ||
          std::holds_alternative<messages::ContinuationHandled>(candidate)) {
        continue;
      }
      resolved.push_back(std::move(candidate));
      break;
    }
  }
  messages = std::move(resolved);
}

}  // namespace stratafile::object_header
