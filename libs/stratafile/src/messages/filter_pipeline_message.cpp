/*
 * Decodes a filter pipeline message into a list of filters, each with an id, an optional name and
 * 32-bit client values. The version byte selects the entry reader for the whole list. Entries have
 * no total length of their own, so each reader must consume exactly its entry, padding included,
 * or the next one starts at the wrong byte.
 */
#include "stratafile/error.hpp"
#include "stratafile/messages.hpp"

namespace stratafile::messages::filter_pipeline {
namespace {

std::vector<std::uint32_t> read_client_data(io::Cursor& cursor, std::uint16_t count) {
  std::vector<std::uint32_t> values;
  for (std::uint16_t i = 0; i < count; ++i) values.push_back(cursor.read_u32_le());
  return values;
}

FilterDescription read_v1_entry(io::Cursor& cursor) {
  FilterDescription f;
  f.id = cursor.read_u16_le();
  const std::uint16_t name_length = cursor.read_u16_le();
  cursor.read_u16_le();  // flags
  const std::uint16_t values = cursor.read_u16_le();
  if (name_length != 0) {
    f.name = cursor.read_fixed_string(name_length);
    // Version 1 pads names to a multiple of 8: a length of 5 skips 3 more bytes, a length of 8
    // none.
    cursor.skip((name_length + 7u) / 8u * 8u - name_length);
  }
  f.client_data = read_client_data(cursor, values);
  // An odd count leaves 4 bytes of padding: 3 values take 12 bytes, then 4 are skipped.
  if (values % 2 != 0) cursor.skip(4);
  return f;
}

FilterDescription read_v2_entry(io::Cursor& cursor) {
  FilterDescription f;
  f.id = cursor.read_u16_le();
  // Ids below 256 store no name length at all, so reading one would swallow the flags.
  const std::uint16_t name_length = f.id >= 256 ? cursor.read_u16_le() : 0;
  cursor.read_u16_le();  // flags
  const std::uint16_t values = cursor.read_u16_le();
  if (name_length != 0) f.name = cursor.read_fixed_string(name_length);
  f.client_data = read_client_data(cursor, values);
  return f;
}

}  // namespace

FilterPipelineMessage parse(io::Cursor& cursor, std::size_t size) {
  const std::size_t start = cursor.position();
  const std::uint8_t version = cursor.read_u8();
  if (version != 1 && version != 2) throw Error::number(ErrorKind::UnsupportedFilterPipelineVersion, version);
  const std::uint8_t count = cursor.read_u8();
  if (version == 1) cursor.skip(6);
  FilterPipelineMessage m;
  for (std::uint8_t i = 0; i < count; ++i) m.filters.push_back(version == 1 ? read_v1_entry(cursor) : read_v2_entry(cursor));
  skip_to_end(cursor, start, size);
  return m;
}

}  // namespace stratafile::messages::filter_pipeline
