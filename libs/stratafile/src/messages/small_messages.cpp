// External data files, modification time, B-tree K values and shared
// message references.
#include <fmt/format.h>

#include "error/texts.hpp"
#include "stratafile/error.hpp"
#include "stratafile/messages.hpp"

namespace stratafile::messages {

ExternalFilesMessage external_files::parse(io::Cursor& cursor, std::uint8_t so, std::uint8_t sl, std::size_t size) {
  const std::size_t start = cursor.position();
  cursor.skip(4);  // version, reserved
  cursor.skip(2);  // allocated slots
  // Only the used slots are read; what remains of the body is passed over by skip_to_end.
  const std::uint16_t used = cursor.read_u16_le();
  ExternalFilesMessage m;
  m.heap_address = cursor.read_offset(so);
  for (std::uint16_t i = 0; i < used; ++i) {
    ExternalFileSlot slot;
    slot.name_offset = cursor.read_length(sl);
    slot.file_offset = cursor.read_length(sl);
    slot.size = cursor.read_length(sl);
    m.slots.push_back(slot);
  }
  skip_to_end(cursor, start, size);
  return m;
}

ModificationTime modification_time::parse_new(io::Cursor& cursor, std::size_t size) {
  const std::size_t start = cursor.position();
  const std::uint8_t version = cursor.read_u8();
  if (version != 1) {
    throw Error::invalid_data(fmt::format(fmt::runtime(error::text::kModificationTimeVersion), version));
  }
  // With the version byte these fill four bytes, and the 32-bit time comes after them.
  cursor.skip(3);
  ModificationTime m{cursor.read_u32_le()};
  skip_to_end(cursor, start, size);
  return m;
}

BTreeK btree_k::parse(io::Cursor& cursor, std::size_t size) {
  const std::size_t start = cursor.position();
  cursor.skip(1);  // version
  // Only the first 16-bit value is kept; the rest of the body is skipped.
  BTreeK m{cursor.read_u16_le()};
  skip_to_end(cursor, start, size);
  return m;
}

// Yields either the address of another object header or an 8-byte heap id.
// ObjectHeader::resolve_shared_messages_storage follows the first kind and refuses the second, so
// the kind chosen here decides whether a header can be resolved.
SharedMessage shared::parse(io::Cursor& cursor, std::uint8_t size_of_offsets, std::size_t size) {
  const std::size_t start = cursor.position();
  const std::uint8_t version = cursor.read_u8();
  SharedMessage m;
  if (version == 1) {
    // Version 1 has only the address form. Its type is not examined, and with the version byte the
    // address starts at byte 8.
    cursor.skip(7);  // type, reserved
    m.target = SharedMessage::Address{cursor.read_offset(size_of_offsets)};
  } else if (version == 2 || version == 3) {
    const std::uint8_t type = cursor.read_u8();
    // From version 2 the type picks the form: 0 and 2 hold an address, 1 and 3 a heap id. The
    // address follows the type byte with no padding, so it starts at byte 2.
    if (type == 0 || type == 2) {
      m.target = SharedMessage::Address{cursor.read_offset(size_of_offsets)};
    } else if (type == 1 || type == 3) {
      SharedMessage::HeapId id;
      const auto bytes = cursor.read_bytes(8);
      std::copy(bytes.begin(), bytes.end(), id.id.begin());
      m.target = id;
    } else {
      throw Error::invalid_data(fmt::format(fmt::runtime(error::text::kSharedType), type));
    }
  } else {
    throw Error::invalid_data(fmt::format(fmt::runtime(error::text::kSharedVersion), version));
  }
  skip_to_end(cursor, start, size);
  return m;
}

}  // namespace stratafile::messages
