// Message dispatch by type, and the messages too small for a file of their own.
#include "stratafile/error.hpp"
#include "stratafile/messages.hpp"

namespace stratafile::messages {
namespace {

HdfMessage parse_continuation(io::Cursor& cursor, std::uint8_t size_of_offsets, std::uint8_t size_of_lengths) {
  ObjectHeaderContinuation c;
  c.offset = cursor.read_offset(size_of_offsets);
  c.length = cursor.read_length(size_of_lengths);
  return c;
}

HdfMessage parse_symbol_table(io::Cursor& cursor, std::uint8_t size_of_offsets) {
  SymbolTable s;
  s.btree_address = cursor.read_offset(size_of_offsets);
  s.local_heap_address = cursor.read_offset(size_of_offsets);
  return s;
}

HdfMessage parse_reference_count(io::Cursor& cursor) {
  cursor.read_u8();  // version, not examined
  return ReferenceCount{cursor.read_u32_le()};
}

// Keeps the type number beside an owned copy of the body, so a message no parser handles still
// reaches the caller whole.
HdfMessage copy_raw(std::uint16_t message_type, io::Cursor& cursor, std::size_t size) {
  const auto body = cursor.read_bytes(size);
  return Raw{message_type, std::vector<std::uint8_t>(body.begin(), body.end())};
}

// Picks the parser by type number. Some parsers take the body size and others read a fixed set of
// fields, so the cursor may stop short of the body's end; parse_message makes up the difference.
HdfMessage dispatch(std::uint16_t message_type, std::size_t size, io::Cursor& cursor, std::uint8_t so,
                    std::uint8_t sl) {
  switch (message_type) {
    case 0: cursor.skip(size); return Nil{};
    case 1: return dataspace::parse(cursor, sl, size);
    case 2: return link_info::parse(cursor, so, size);
    case 3: {
      auto [type, element_size] = datatype::parse(cursor, size);
      return DatatypeMessage{std::move(type), element_size};
    }
    case 4: return fill_value::parse_old(cursor, size);
    case 5: return fill_value::parse_new(cursor, size);
    case 6: return link::parse(cursor, so, size);
    case 7: return external_files::parse(cursor, so, sl, size);
    case 8: return layout::parse(cursor, so, sl, size);
    case 10: return group_info::parse(cursor, size);
    case 11: return filter_pipeline::parse(cursor, size);
    case 12: return attribute::parse(cursor, sl, size);
    // The whole body is handed over as one fixed-length string, so its length comes from the
    // message size and not from a field.
    case 13: return ObjectComment{cursor.read_fixed_string(size)};
    case 14: cursor.skip(size); return ModificationTime{0};  // the old text form is not decoded
    // Object headers handle type 16 in decode_body before they get here, so this case serves
    // direct calls of parse_message.
    case 16: return parse_continuation(cursor, so, sl);
    case 17: return parse_symbol_table(cursor, so);
    case 18: return modification_time::parse_new(cursor, size);
    case 19: return btree_k::parse(cursor, size);
    case 21: return attribute_info::parse(cursor, so, size);
    case 22: return parse_reference_count(cursor);
    // Unlisted types, such as 9, 15, 20 or 23, are not errors.
    default: return copy_raw(message_type, cursor, size);
  }
}

}  // namespace

// Moves the cursor to start + size when less than that was read: with start 100, size 24 and the
// cursor at 117, it skips 7. It never moves back. The comparison also guards the unsigned
// subtraction, which would wrap if more than size had been consumed.
void skip_to_end(io::Cursor& cursor, std::size_t start, std::size_t size) {
  const std::size_t consumed = cursor.position() - start;
  if (consumed < size) cursor.skip(size - consumed);
}

HdfMessage parse_message(std::uint16_t message_type, std::size_t size, io::Cursor& cursor,
                         std::uint8_t size_of_offsets, std::uint8_t size_of_lengths) {
  const std::size_t start = cursor.position();
  HdfMessage message = dispatch(message_type, size, cursor, size_of_offsets, size_of_lengths);
  // Does nothing after parsers that already skipped to their end, but is needed for those that
  // take no size, such as parse_symbol_table.
  skip_to_end(cursor, start, size);
  return message;
}

}  // namespace stratafile::messages
