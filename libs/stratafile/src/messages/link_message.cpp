/*
 * Decodes a link message: a name with a hard, soft or external target. The flags byte decides
 * which optional fields are present and how wide the name length is, so the fields have to be read
 * in their stored order.
 */
#include "stratafile/error.hpp"
#include "stratafile/messages.hpp"

namespace stratafile::messages::link {
namespace {

LinkTarget read_external(io::Cursor& cursor) {
  const std::uint16_t length = cursor.read_u16_le();
  // Taken after the length field, because length counts from the version and flags byte through
  // both strings.
  const std::size_t start = cursor.position();
  cursor.read_u8();  // version and flags
  External e;
  e.file = cursor.read_null_terminated_string();
  e.path = cursor.read_null_terminated_string();
  skip_to_end(cursor, start, length);
  return e;
}

LinkTarget read_target(io::Cursor& cursor, std::uint8_t type, std::uint8_t so) {
  switch (type) {
    case 0: return Hard{cursor.read_offset(so)};
    case 1: {
      const std::uint16_t length = cursor.read_u16_le();
      return Soft{cursor.read_fixed_string(length)};
    }
    case 64: return read_external(cursor);
    default: throw Error::number(ErrorKind::UnsupportedLinkType, type);
  }
}

}  // namespace

LinkMessage parse(io::Cursor& cursor, std::uint8_t so, std::size_t size) {
  const std::size_t start = cursor.position();
  const std::uint8_t version = cursor.read_u8();
  if (version != 1) throw Error::number(ErrorKind::UnsupportedLinkVersion, version);
  const std::uint8_t flags = cursor.read_u8();
  // A link without a type byte is a hard link, type 0.
  const std::uint8_t type = (flags & 0x08) ? cursor.read_u8() : 0;
  LinkMessage m;
  if (flags & 0x04) m.creation_order = cursor.read_u64_le();
  if (flags & 0x10) cursor.read_u8();  // name character set
  // The low two bits give a width of 1, 2, 4 or 8 bytes: flags 1 means 2 bytes.
  const std::size_t name_length = cursor.read_uvar(std::size_t{1} << (flags & 0x03));
  m.name = cursor.read_fixed_string(name_length);
  m.target = read_target(cursor, type, so);
  skip_to_end(cursor, start, size);
  return m;
}

}  // namespace stratafile::messages::link
