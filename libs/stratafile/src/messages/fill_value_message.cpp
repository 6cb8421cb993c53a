#include "stratafile/error.hpp"
#include "stratafile/messages.hpp"

namespace stratafile::messages::fill_value {
namespace {

FillTime write_time_of(unsigned code) {
  switch (code) {
    case 1: return FillTime::Never;
    case 2: return FillTime::IfSet;
    default: return FillTime::OnAllocation;
  }
}

// A u32 size and that many value bytes; a size of 0 stores no value.
std::optional<std::vector<std::uint8_t>> read_value(io::Cursor& cursor) {
  const std::uint32_t n = cursor.read_u32_le();
  const auto bytes = cursor.read_bytes(n);
  if (n == 0) return std::nullopt;
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace

FillValueMessage parse_new(io::Cursor& cursor, std::size_t size) {
  const std::size_t start = cursor.position();
  const std::uint8_t version = cursor.read_u8();
  FillValueMessage m;
  if (version == 1 || version == 2) {
    cursor.read_u8();  // space allocation time
    m.write_time = write_time_of(cursor.read_u8());
    m.defined = cursor.read_u8() != 0;
    if (m.defined) m.value = read_value(cursor);
  } else if (version == 3) {
    // Bit 4 marks an undefined fill value, bit 5 a stored one (size and bytes follow).
    const std::uint8_t flags = cursor.read_u8();
    m.write_time = write_time_of((flags >> 2) & 0x03);
    if (!(flags & 0x10) && (flags & 0x20)) {
      m.defined = true;
      m.value = read_value(cursor);
    }
  } else {
    throw Error::number(ErrorKind::UnsupportedFillValueVersion, version);
  }
  skip_to_end(cursor, start, size);
  return m;
}

FillValueMessage parse_old(io::Cursor& cursor, std::size_t size) {
  const std::size_t start = cursor.position();
  FillValueMessage m;
  m.value = read_value(cursor);
  m.defined = m.value.has_value();
  skip_to_end(cursor, start, size);
  return m;
}

}  // namespace stratafile::messages::fill_value
