/*
 * Parses the header of a heap that begins with HEAP and fetches NUL-terminated strings from its
 * data segment. Parsing records only where the segment lies and how long it is, so every string
 * lookup reads from storage again and must be given the same storage the header came from.
 */
#include "stratafile/local_heap.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "error/texts.hpp"
#include "stratafile/error.hpp"

namespace stratafile::local_heap {

LocalHeap LocalHeap::parse_at_storage(const storage::Storage& storage, std::uint64_t address, std::uint8_t so,
                                      std::uint8_t sl) {
  // The header has a fixed length: 8 + 2 * 8 + 8 = 32 bytes when lengths and offsets are 8 bytes
  // wide.
  const auto bytes = storage.read_range(address, 8 + 2 * std::uint64_t{sl} + so);
  io::Cursor cursor(bytes);
  return parse(cursor, so, sl);
}

LocalHeap LocalHeap::parse(io::Cursor& cursor, std::uint8_t so, std::uint8_t sl) {
  if (std::memcmp(cursor.read_bytes(4).data(), "HEAP", 4) != 0) {
    throw Error::simple(ErrorKind::InvalidLocalHeapSignature);
  }
  const std::uint8_t version = cursor.read_u8();
  if (version != 0) throw Error::number(ErrorKind::UnsupportedLocalHeapVersion, version);
  cursor.skip(3);
  LocalHeap heap;
  heap.data_segment_size = cursor.read_length(sl);
  heap.free_list_offset = cursor.read_length(sl);
  heap.data_segment_address = cursor.read_offset(so);
  return heap;
}

std::string LocalHeap::get_string_storage(std::uint64_t offset, const storage::Storage& storage) const {
  // The second test keeps address plus offset from wrapping past 64 bits. The first also keeps the
  // length computed below above zero.
  if (offset >= data_segment_size || data_segment_address > ~std::uint64_t{0} - offset) {
    throw Error::number(ErrorKind::OffsetOutOfBounds, offset);
  }
  // The string's length is not stored, so everything up to the segment's end is read and searched
  // for the NUL.
  const auto bytes = storage.read_range(data_segment_address + offset, data_segment_size - offset);
  const auto nul = std::find(bytes.begin(), bytes.end(), 0);
  if (nul == bytes.end()) throw Error::invalid_data(error::text::kLocalHeapNoNul);
  const std::span<const std::uint8_t> name(bytes.begin(), nul);
  if (auto fault = io::utf8_fault(name)) {
    throw Error::invalid_data(fmt::format(fmt::runtime(error::text::kLocalHeapUtf8), *fault));
  }
  return {reinterpret_cast<const char*>(name.data()), name.size()};
}

}  // namespace stratafile::local_heap
