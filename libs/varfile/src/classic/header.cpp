/*
 * Parses the header of a classic NetCDF file into dimensions, global attributes and variables,
 * reading strictly front to back. A single Cursor is passed through all the parsers and checks the
 * remaining bytes before every read, so a truncated header ends in an InvalidData error. Each
 * parser must consume its own padding, or everything after it is misread. Dimensions come first
 * because variables refer to them by index, and the record count is filled into the unlimited ones
 * at the end.
 */
#include "varfile/classic/header.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "../utf8.hpp"
#include "varfile/error.hpp"

namespace varfile::classic::header {
namespace {

using error::Error;
using types::NcAttrValue;
using types::NcType;

// An absent list is stored as this tag followed by a count.
constexpr std::uint32_t kTagAbsent = 0;
constexpr std::uint32_t kTagDimension = 10;
constexpr std::uint32_t kTagVariable = 11;
constexpr std::uint32_t kTagAttribute = 12;

// Bytes needed to reach the next multiple of 4: 5 gives 3, 8 gives 0.
std::uint64_t padding_for(std::uint64_t len) { return len % 4 == 0 ? 0 : 4 - len % 4; }

// A list never reserves more entries ahead than the bytes left could hold.
std::size_t bounded_reserve(std::uint64_t count, const Cursor& cursor, std::uint64_t min_entry_bytes) {
  // A claimed count of a million with 100 bytes left and 8 per entry reserves only 12 places. The
  // count itself is not lowered, so the caller's loop still fails when the bytes run out.
  return static_cast<std::size_t>(std::min(count, cursor.remaining() / min_entry_bytes));
}

// Reads the tag of a list: true for the expected tag, false for an absent list
// (whose count is read and ignored).
bool read_list_tag(Cursor& cursor, std::uint32_t expected, const char* tag_name, NcFormat format) {
  const std::uint32_t tag = cursor.read_u32_be();
  if (tag == kTagAbsent) {
    // The count must be consumed even here, or the next list would start reading at the wrong
    // place. It takes 8 bytes in CDF-5 and 4 otherwise.
    cursor.read_size(format);
    return false;
  }
  if (tag != expected) {
    throw Error::invalid_data(fmt::format("expected {} tag (0x{:08X}), got 0x{:08X}", tag_name, expected, tag));
  }
  // The count is still unread at this point; the caller takes it next.
  return true;
}

// Codes 1 to 11 map to the kinds in order, so code 5 is Float. Anything else is an error, as the
// value's length could not be known.
NcType read_type_code(Cursor& cursor) {
  const std::uint32_t code = cursor.read_u32_be();
  auto type = NcType::from_classic_code(code);
  if (!type) throw Error::invalid_data(fmt::format("unknown NC type code {}", code));
  return *type;
}

// `read` must advance the cursor by elem_size bytes; elem_size itself only bounds the reservation.
template <typename T, typename Read>
std::vector<T> read_elements(Cursor& cursor, std::uint64_t n, std::uint64_t elem_size, Read read) {
  std::vector<T> out;
  out.reserve(bounded_reserve(n, cursor, elem_size));
  for (std::uint64_t i = 0; i < n; ++i) out.push_back(read());
  return out;
}

// Copies the bit pattern instead of converting the number, so 0x3F800000 becomes 1.0f. T must be 4
// or 8 bytes wide.
template <typename T>
T bits_as(std::uint64_t bits) {
  T out;
  if constexpr (sizeof(T) == 4) {
    const auto b = static_cast<std::uint32_t>(bits);
    std::memcpy(&out, &b, 4);
  } else {
    std::memcpy(&out, &bits, 8);
  }
  return out;
}

// Decodes `n` elements and leaves the cursor at the next 4-byte boundary.
NcAttrValue read_attribute_value(Cursor& cursor, const NcType& type, std::uint64_t n) {
  std::uint64_t len = 0;
  if (__builtin_mul_overflow(n, type.size(), &len)) {
    // Cannot fit in any header: report it as running past the end.
    throw Error::invalid_data(fmt::format("unexpected end of header at offset {}: need {} bytes, have {}",
                                          cursor.pos(), len, cursor.remaining()));
  }
  // Three shorts take 6 bytes and are followed by 2 of padding.
  const std::uint64_t pad = padding_for(len);
  // The argument is evaluated before the body runs, so the values have been read by the time the
  // padding is skipped.
  auto padded = [&](auto value) {
    cursor.skip(pad);
    return NcAttrValue(std::move(value));
  };
  switch (type.kind) {
    case NcType::Kind::Byte: {
      const auto bytes = cursor.take(len);
      return padded(std::vector<std::int8_t>(bytes.begin(), bytes.end()));
    }
    case NcType::Kind::Char: {
      const auto bytes = cursor.take(len);
      std::string text = utf8::decode_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      while (!text.empty() && text.back() == '\0') text.pop_back();
      // The padding was derived from the stored length, so dropping trailing NULs does not shift
      // the cursor.
      return padded(std::move(text));
    }
    case NcType::Kind::UByte: {
      const auto bytes = cursor.take(len);
      return padded(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    }
    case NcType::Kind::Short:
      return padded(read_elements<std::int16_t>(cursor, n, 2, [&] { return static_cast<std::int16_t>(cursor.read_u16_be()); }));
    case NcType::Kind::UShort:
      return padded(read_elements<std::uint16_t>(cursor, n, 2, [&] { return cursor.read_u16_be(); }));
    // From here on elements are 4 or 8 bytes wide, so the padding is zero and no skip is needed.
    case NcType::Kind::Int:
      return read_elements<std::int32_t>(cursor, n, 4, [&] { return static_cast<std::int32_t>(cursor.read_u32_be()); });
    case NcType::Kind::UInt:
      return read_elements<std::uint32_t>(cursor, n, 4, [&] { return cursor.read_u32_be(); });
    case NcType::Kind::Float:
      return read_elements<float>(cursor, n, 4, [&] { return bits_as<float>(cursor.read_u32_be()); });
    case NcType::Kind::Double:
      return read_elements<double>(cursor, n, 8, [&] { return bits_as<double>(cursor.read_u64_be()); });
    case NcType::Kind::Int64:
      return read_elements<std::int64_t>(cursor, n, 8, [&] { return static_cast<std::int64_t>(cursor.read_u64_be()); });
    case NcType::Kind::UInt64:
      return read_elements<std::uint64_t>(cursor, n, 8, [&] { return cursor.read_u64_be(); });
    default:
      break;
  }
  throw Error::invalid_data(fmt::format("unknown NC type code {}", static_cast<int>(type.kind) + 1));
}

std::vector<types::NcDimension> parse_dimensions(Cursor& cursor, NcFormat format) {
  std::vector<types::NcDimension> dims;
  if (!read_list_tag(cursor, kTagDimension, "NC_DIMENSION", format)) return dims;
  const std::uint64_t count = cursor.read_size(format);
  // An entry takes at least 8 bytes: a 4-byte name length and a 4-byte size.
  dims.reserve(bounded_reserve(count, cursor, 8));
  for (std::uint64_t i = 0; i < count; ++i) {
    types::NcDimension dim;
    dim.name = cursor.read_name(format);
    dim.size = cursor.read_size(format);
    // A stored size of 0 marks the record dimension. The flag has to be kept separately because
    // parse_header may later replace the 0 with the record count.
    dim.is_unlimited = dim.size == 0;
    dims.push_back(std::move(dim));
  }
  return dims;
}

// Fields are read in file order: name, dimension indices, attributes, type, size, offset.
// Reordering these reads would misplace the cursor.
types::NcVariable parse_variable(Cursor& cursor, NcFormat format, const std::vector<types::NcDimension>& dims) {
  types::NcVariable var;
  var.name = cursor.read_name(format);
  const std::uint64_t ndims = cursor.read_size(format);
  var.dimensions.reserve(bounded_reserve(ndims, cursor, 4));
  for (std::uint64_t i = 0; i < ndims; ++i) {
    const std::uint64_t index = cursor.read_size(format);
    // Indices start at 0, so with 3 dimensions the highest valid one is 2.
    if (index >= dims.size()) {
      throw Error::invalid_data(fmt::format("variable '{}' references dimension index {} but only {} dimensions exist",
                                            var.name, index, dims.size()));
    }
    // This is a copy, so later changes to the header's dimension list do not reach the variable.
    var.dimensions.push_back(dims[static_cast<std::size_t>(index)]);
  }
  var.attributes = parse_att_list(cursor, format);
  var.dtype = read_type_code(cursor);
  const std::uint64_t vsize = cursor.read_size(format);
  // CDF-1 stores a 32-bit data offset, the other classic formats a 64-bit one. This differs from
  // read_size, where CDF-2 still uses 32 bits.
  const std::uint64_t begin = format == NcFormat::Classic ? cursor.read_u32_be() : cursor.read_u64_be();
  var.is_record_var = std::any_of(var.dimensions.begin(), var.dimensions.end(),
                                  [](const types::NcDimension& d) { return d.is_unlimited; });
  var.data_offset = begin;
  // The stored size means the whole variable or one record of it, so exactly one of the two fields
  // receives it.
  var.data_size = var.is_record_var ? 0 : vsize;
  var.record_size = var.is_record_var ? vsize : 0;
  return var;
}

}  // namespace

// Compares against what is left instead of adding to pos_, so a huge `n` cannot wrap around.
void Cursor::require(std::uint64_t n) const {
  if (remaining() < n) {
    throw Error::invalid_data(
        fmt::format("unexpected end of header at offset {}: need {} bytes, have {}", pos_, n, remaining()));
  }
}

std::uint16_t Cursor::read_u16_be() {
  require(2);
  const auto* p = data_.data() + pos_;
  pos_ += 2;
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::uint32_t Cursor::read_u32_be() {
  require(4);
  const auto* p = data_.data() + pos_;
  pos_ += 4;
  // Each byte is widened to unsigned before the shift; a promoted signed int could overflow at 24
  // bits.
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::uint64_t Cursor::read_u64_be() {
  require(8);
  const auto* p = data_.data() + pos_;
  pos_ += 8;
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

// Used for counts, lengths, dimension indices and sizes, which are 64-bit in CDF-5 only.
std::uint64_t Cursor::read_size(NcFormat format) {
  return format == NcFormat::Cdf5 ? read_u64_be() : read_u32_be();
}

void Cursor::skip(std::uint64_t n) {
  require(n);
  pos_ += static_cast<std::size_t>(n);
}

// Returns a view into the header bytes, not a copy, so callers copy whatever they keep.
std::span<const std::uint8_t> Cursor::take(std::uint64_t n) {
  require(n);
  const auto out = data_.subspan(pos_, static_cast<std::size_t>(n));
  pos_ += static_cast<std::size_t>(n);
  return out;
}

std::string Cursor::read_name(NcFormat format) {
  const std::uint64_t len = read_size(format);
  const auto bytes = take(len);
  // The padding is skipped before the text is checked: a 5-byte name is followed by 3 bytes that
  // belong to no field.
  skip(padding_for(len));
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (auto problem = utf8::first_error(text)) {
    throw Error::invalid_data(fmt::format("invalid UTF-8 name: {}", *problem));
  }
  return std::string(text);
}

// Serves both the global list and each variable's own list, since the two share one layout.
std::vector<types::NcAttribute> parse_att_list(Cursor& cursor, NcFormat format) {
  std::vector<types::NcAttribute> attrs;
  if (!read_list_tag(cursor, kTagAttribute, "NC_ATTRIBUTE", format)) return attrs;
  const std::uint64_t count = cursor.read_size(format);
  // At least 12 bytes per attribute: name length, type code and element count at 4 bytes each.
  attrs.reserve(bounded_reserve(count, cursor, 12));
  for (std::uint64_t i = 0; i < count; ++i) {
    types::NcAttribute attr;
    attr.name = cursor.read_name(format);
    const NcType type = read_type_code(cursor);
    const std::uint64_t n = cursor.read_size(format);
    attr.value = read_attribute_value(cursor, type, n);
    attrs.push_back(std::move(attr));
  }
  return attrs;
}

ClassicHeader parse_header(std::span<const std::uint8_t> bytes, NcFormat format) {
  Cursor cursor(bytes);
  cursor.skip(4);  // magic, already recognised by the opener
  ClassicHeader header;
  const bool cdf5 = format == NcFormat::Cdf5;
  const std::uint64_t numrecs = cursor.read_size(format);
  // All bits set means the writer did not record a count. It is treated as 0 records, and the
  // count is not worked out from the file length.
  const std::uint64_t streaming = cdf5 ? ~std::uint64_t{0} : std::uint64_t{0xFFFFFFFF};
  header.numrecs = numrecs == streaming ? 0 : numrecs;

  header.dimensions = parse_dimensions(cursor, format);
  header.attributes = parse_att_list(cursor, format);
  if (read_list_tag(cursor, kTagVariable, "NC_VARIABLE", format)) {
    const std::uint64_t count = cursor.read_size(format);
    header.variables.reserve(bounded_reserve(count, cursor, 24));
    for (std::uint64_t i = 0; i < count; ++i) {
      header.variables.push_back(parse_variable(cursor, format, header.dimensions));
    }
  }

  // Gives unlimited dimensions their real length: with 10 records a size of 0 becomes 10. With no
  // records the stored 0 is already right.
  if (header.numrecs != 0) {
    for (auto& dim : header.dimensions) {
      if (dim.is_unlimited) dim.size = header.numrecs;
    }
    // Variables hold their own copies of the dimensions, so these need the same update for element
    // counts to come out right.
    for (auto& var : header.variables) {
      for (auto& dim : var.dimensions) {
        if (dim.is_unlimited) dim.size = header.numrecs;
      }
    }
  }
  return header;
}

}  // namespace varfile::classic::header
