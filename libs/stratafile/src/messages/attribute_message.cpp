/*
 * Decodes an attribute message: its name, datatype and dataspace, followed by the raw value bytes.
 * The two descriptions are parsed first because together they give the value's size, the element
 * count times the element size. The value is kept undecoded.
 */
#include <limits>

#include <fmt/format.h>

#include "error/texts.hpp"
#include "stratafile/error.hpp"
#include "stratafile/messages.hpp"

namespace stratafile::messages::attribute {
namespace {

// Rounds up: 13 becomes 16, while 0 and 16 stay as they are.
std::size_t padded_to_8(std::size_t n) { return (n + 7) / 8 * 8; }

// A field of `size` bytes decoded by `read`, then padded to a multiple of 8
// in version 1.
template <class F>
auto read_field(io::Cursor& cursor, std::size_t size, bool padded, F read) {
  // The field's end is worked out from its start and declared size, so a decoder that uses fewer
  // bytes does not shift the fields after it.
  const std::size_t start = cursor.position();
  auto value = read(size);
  skip_to_end(cursor, start, padded ? padded_to_8(size) : size);
  return value;
}

std::uint64_t element_count(const DataspaceMessage& space) {
  // Without dimensions a scalar has one element, and any other kind has none.
  if (space.dims.empty()) return space.kind == DataspaceKind::Scalar ? 1 : 0;
  std::uint64_t n = 1;
  for (auto d : space.dims) {
    // Dividing the maximum by d detects overflow before the multiplication. A zero dimension is
    // let through and makes the count 0.
    if (d != 0 && n > std::numeric_limits<std::uint64_t>::max() / d) {
      throw Error::invalid_data(fmt::format(fmt::runtime(error::text::kUsizeOverflow), "attribute element count"));
    }
    n *= d;
  }
  return n;
}

}  // namespace

AttributeMessage parse(io::Cursor& cursor, std::uint8_t sl, std::size_t size) {
  const std::size_t start = cursor.position();
  const std::uint8_t version = cursor.read_u8();
  if (version < 1 || version > 3) throw Error::number(ErrorKind::UnsupportedAttributeVersion, version);
  const std::uint8_t flags = cursor.read_u8();  // reserved in version 1
  const std::uint16_t name_size = cursor.read_u16_le();
  const std::uint16_t datatype_size = cursor.read_u16_le();
  const std::uint16_t dataspace_size = cursor.read_u16_le();
  if (version == 3) cursor.read_u8();  // name character set
  // These two bits mark a datatype or dataspace that is shared instead of stored inline, which is
  // rejected here. Version 1 has no such flags, so its byte is ignored.
  if (version >= 2 && (flags & 0x03)) {
    throw Error::invalid_data(version == 3 ? error::text::kSharedInAttributeV3 : error::text::kSharedInAttributeV2);
  }
  const bool padded = version == 1;
  AttributeMessage m;
  m.name = read_field(cursor, name_size, padded, [&](std::size_t n) { return cursor.read_fixed_string(n); });
  auto [type, element_size] =
      read_field(cursor, datatype_size, padded, [&](std::size_t n) { return datatype::parse(cursor, n); });
  m.datatype = std::move(type);
  m.dataspace = read_field(cursor, dataspace_size, padded,
                           [&](std::size_t n) { return dataspace::parse(cursor, sl, n); });
  const std::uint64_t count = element_count(m.dataspace);
  const std::uint64_t bytes = count * element_size;
  // An unsigned product wraps silently, and dividing back reveals it: 2^61 elements of 8 bytes
  // wrap to 0, and 0 / 8 is not 2^61.
  if (element_size != 0 && bytes / element_size != count) {
    throw Error::invalid_data(fmt::format(fmt::runtime(error::text::kUsizeOverflow), "attribute value size"));
  }
  // Checked in 64 bits, before the cast to size_t below could cut the number.
  if (bytes > cursor.remaining()) throw Error::unexpected_eof(cursor.position(), bytes, cursor.remaining());
  const auto value = cursor.read_bytes(static_cast<std::size_t>(bytes));
  m.raw_data.assign(value.begin(), value.end());
  skip_to_end(cursor, start, size);
  return m;
}

}  // namespace stratafile::messages::attribute
