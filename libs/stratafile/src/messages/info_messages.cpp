// Link info, attribute info and group info messages.
#include <fmt/format.h>

#include "error/texts.hpp"
#include "stratafile/error.hpp"
#include "stratafile/messages.hpp"

namespace stratafile::messages {
namespace {

// The text is a format string known only at run time, with a place for the rejected version.
void require_version_zero(io::Cursor& cursor, const char* text) {
  const std::uint8_t version = cursor.read_u8();
  if (version != 0) throw Error::invalid_data(fmt::format(fmt::runtime(text), version));
}

// Link info and attribute info share their layout but for the width of the
// maximum creation index.
template <class Message, class Index>
Message parse_dense_info(io::Cursor& cursor, std::uint8_t so, std::size_t size, const char* version_text) {
  // Taken before the version byte, because size counts the whole body from there.
  const std::size_t start = cursor.position();
  require_version_zero(cursor, version_text);
  Message m;
  const std::uint8_t flags = cursor.read_u8();
  m.creation_order_tracked = flags & 0x01;
  m.creation_order_indexed = flags & 0x02;
  // Bit 0 decides whether the maximum index is present, and Index fixes its width at compile time:
  // eight bytes for link info, two for attribute info.
  if (m.creation_order_tracked) {
    if constexpr (sizeof(Index) == 8) m.max_creation_index = cursor.read_u64_le();
    else m.max_creation_index = cursor.read_u16_le();
  }
  m.fractal_heap_address = cursor.read_offset(so);
  m.name_index_address = cursor.read_offset(so);
  // This address comes last and only with bit 1. With flags 3 and 8-byte offsets, link info takes
  // 1 + 1 + 8 + 8 + 8 + 8 = 34 bytes and attribute info 28.
  if (m.creation_order_indexed) m.creation_order_index_address = cursor.read_offset(so);
  skip_to_end(cursor, start, size);
  return m;
}

}  // namespace

LinkInfoMessage link_info::parse(io::Cursor& cursor, std::uint8_t size_of_offsets, std::size_t size) {
  return parse_dense_info<LinkInfoMessage, std::uint64_t>(cursor, size_of_offsets, size,
                                                          error::text::kLinkInfoVersion);
}

AttributeInfoMessage attribute_info::parse(io::Cursor& cursor, std::uint8_t size_of_offsets, std::size_t size) {
  return parse_dense_info<AttributeInfoMessage, std::uint16_t>(cursor, size_of_offsets, size,
                                                               error::text::kAttributeInfoVersion);
}

GroupInfoMessage group_info::parse(io::Cursor& cursor, std::size_t size) {
  const std::size_t start = cursor.position();
  require_version_zero(cursor, error::text::kGroupInfoVersion);
  GroupInfoMessage m;
  const std::uint8_t flags = cursor.read_u8();
  // The two flag bits are independent and each brings a pair of 16-bit values. With flags 2 the
  // estimates follow the flags byte directly; with flags 3 they come four bytes later. Values that
  // are absent keep the defaults of GroupInfoMessage.
  if (flags & 0x01) {
    m.max_compact = cursor.read_u16_le();
    m.min_dense = cursor.read_u16_le();
  }
  if (flags & 0x02) {
    m.estimated_entries = cursor.read_u16_le();
    m.estimated_name_length = cursor.read_u16_le();
  }
  skip_to_end(cursor, start, size);
  return m;
}

}  // namespace stratafile::messages
