/*
 * Parses a collection of numbered, reference-counted objects that starts with the signature GCOL,
 * and looks objects up by number. The storage entry point first reads just the header to learn the
 * collection's size, then reads the whole collection and hands it to the cursor parser, which
 * checks the prefix again and walks the objects one after another. Object bytes are copied out, so
 * a parsed collection does not depend on the buffer it came from.
 */
#include "stratafile/global_heap.hpp"

#include <algorithm>
#include <cstring>

#include "stratafile/error.hpp"

namespace stratafile::global_heap {
namespace {

void check_prefix(io::Cursor& cursor) {
  if (std::memcmp(cursor.read_bytes(4).data(), "GCOL", 4) != 0) {
    throw Error::simple(ErrorKind::InvalidGlobalHeapSignature);
  }
  const std::uint8_t version = cursor.read_u8();
  if (version != 1) throw Error::number(ErrorKind::UnsupportedGlobalHeapVersion, version);
  cursor.skip(3);
}

}  // namespace

GlobalHeapCollection GlobalHeapCollection::parse_at_storage(const storage::Storage& storage, std::uint64_t address,
                                                            std::uint8_t so, std::uint8_t sl) {
  (void)so;
  const std::uint64_t len = storage.len();
  const std::uint64_t header = 8 + std::uint64_t{sl};
  // For an address inside the storage the request is cut at the storage end, so a truncated header
  // arrives as a short buffer and the cursor reports it.
  const auto head = storage.read_range(address, address <= len ? std::min(header, len - address) : header);
  io::Cursor cursor(head);
  check_prefix(cursor);
  const std::uint64_t size = cursor.read_length(sl);
  const auto whole = storage.read_range(address, size);
  io::Cursor body(whole);
  return parse(body, sl);
}

GlobalHeapCollection GlobalHeapCollection::parse(io::Cursor& cursor, std::uint8_t sl) {
  const std::size_t start = cursor.position();
  check_prefix(cursor);
  const std::uint64_t size = cursor.read_length(sl);
  // The size counts from the signature, header included, and is cut to the bytes the cursor really
  // holds.
  const std::size_t end = start + static_cast<std::size_t>(std::min<std::uint64_t>(size, cursor.data().size() - start));
  const std::size_t object_header = 8 + std::size_t{sl};
  GlobalHeapCollection collection;
  // Ends once less than one object header is left, which is 16 bytes with 8-byte lengths.
  while (cursor.position() + object_header <= end) {
    GlobalHeapObject object;
    object.index = cursor.read_u16_le();
    if (object.index == 0) break;  // the free space
    object.reference_count = cursor.read_u16_le();
    cursor.skip(4);
    const std::uint64_t object_size = cursor.read_length(sl);
    const std::size_t left = end - cursor.position();
    if (object_size > left) throw Error::unexpected_eof(cursor.position(), object_size, left);
    const auto bytes = cursor.read_bytes(static_cast<std::size_t>(object_size));
    object.data.assign(bytes.begin(), bytes.end());
    // Data is padded to a multiple of 8: 13 bytes take 3 more, 16 take none. The last object may
    // lack its padding, and then the loop ends.
    const std::size_t padding = (8 - object_size % 8) % 8;
    if (cursor.position() + padding <= end) cursor.skip(padding);
    collection.objects.push_back(std::move(object));
  }
  return collection;
}

// Gives the first object with that index, or null. The pointer refers into objects and is valid
// only while that vector is unchanged.
const GlobalHeapObject* GlobalHeapCollection::find(std::uint16_t index) const {
  const auto found = std::find_if(objects.begin(), objects.end(), [&](const auto& o) { return o.index == index; });
  return found == objects.end() ? nullptr : &*found;
}

}  // namespace stratafile::global_heap
