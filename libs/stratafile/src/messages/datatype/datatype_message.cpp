// Datatype descriptions: an 8-byte header (class, version, class bits, size)
// and the class's properties, recursing for nested types.
#include <fmt/format.h>

#include "error/texts.hpp"
#include "stratafile/error.hpp"
#include "stratafile/messages.hpp"

namespace stratafile::messages::datatype {
namespace {

// The part common to all classes. What `bits` and `size` mean depends on the class, so each parser
// below picks out its own flags.
struct Header {
  std::uint8_t type_class;
  std::uint8_t version;
  std::uint32_t bits;  // the 24 class bits
  std::uint32_t size;
};

Header read_header(io::Cursor& cursor) {
  // Class, version and class bits share one word: 0x003f2011 is class 1, version 1, bits 0x3f20.
  const std::uint32_t word = cursor.read_u32_le();
  Header h{static_cast<std::uint8_t>(word & 0x0f), static_cast<std::uint8_t>((word >> 4) & 0x0f), word >> 8,
           cursor.read_u32_le()};
  // Leaves only classes 0 to 10, which the default case in parse_description depends on.
  if (h.type_class >= 11) throw Error::number(ErrorKind::UnsupportedDatatypeClass, h.type_class);
  return h;
}

ByteOrder order_bit(std::uint32_t bits) { return (bits & 0x01) ? ByteOrder::BigEndian : ByteOrder::LittleEndian; }

std::size_t padded_to_8(std::size_t n) { return (n + 7) / 8 * 8; }

// A NUL-terminated name; versions below 3 pad its field to a multiple of 8
// bytes counted from the name's first byte.
std::string read_name(io::Cursor& cursor, bool padded) {
  const std::size_t start = cursor.position();
  std::string name = cursor.read_null_terminated_string();
  if (padded) {
    const std::size_t used = cursor.position() - start;
    cursor.skip(padded_to_8(used) - used);
  }
  return name;
}

// Declared ahead because compound, enum, array and variable-length types contain further
// descriptions. size_out may be null when the caller does not need the size.
Datatype parse_description(io::Cursor& cursor, int depth, std::uint32_t* size_out);

// Nested types must be parsed through here, as this is where the depth grows that
// parse_description checks.
Datatype nested(io::Cursor& cursor, int depth) { return parse_description(cursor, depth + 1, nullptr); }

Datatype parse_fixed_point(io::Cursor& cursor, const Header& h) {
  cursor.skip(4);  // bit offset, bit precision
  // Bit 3 of the class bits tells signed from unsigned.
  return {FixedPoint{static_cast<std::uint8_t>(h.size), (h.bits & 0x08) != 0, order_bit(h.bits)}};
}

Datatype parse_floating_point(io::Cursor& cursor, const Header& h) {
  cursor.skip(12);  // bit offset, precision, exponent and mantissa fields, bias
  // Bit 6 with bit 0 marks the VAX order, which is read as little-endian.
  const bool big = (h.bits & 0x01) && !(h.bits & 0x40);
  return {FloatingPoint{static_cast<std::uint8_t>(h.size), big ? ByteOrder::BigEndian : ByteOrder::LittleEndian}};
}

// Takes no cursor, since a string has no properties after its header. Padding codes other than 1
// and 2 are read as NUL-terminated, encodings other than 1 as ASCII, and a size of 0 means
// variable length.
Datatype parse_string(const Header& h) {
  String s;
  const std::uint32_t padding = h.bits & 0x0f;
  s.padding = padding == 1 ? StringPadding::NullPad : padding == 2 ? StringPadding::SpacePad
                                                                   : StringPadding::NullTerminate;
  s.encoding = ((h.bits >> 4) & 0x0f) == 1 ? StringEncoding::Utf8 : StringEncoding::Ascii;
  s.size = h.size == 0 ? StringSize::Variable() : StringSize::Fixed(h.size);
  return {s};
}

// The low 8 bits give the tag's length. The tag is descriptive text, so invalid UTF-8 in it is
// replaced instead of failing the parse.
Datatype parse_opaque(io::Cursor& cursor, const Header& h) {
  const std::size_t n = h.bits & 0xff;
  auto tag = cursor.read_bytes(n);
  while (!tag.empty() && tag.back() == 0) tag = tag.first(tag.size() - 1);
  std::string text = io::utf8_lossy(tag);
  // The tag's field is padded to a multiple of 8, so a 5-byte tag is followed by 3 bytes to skip.
  cursor.skip(padded_to_8(n) - n);
  return {Opaque{h.size, std::move(text)}};
}

// The width of a version-3 member offset: as few bytes as the compound size needs.
std::size_t offset_width(std::uint32_t compound_size) {
  // The width steps up exactly at each power of 256: a size of 255 gives 1 byte, 256 gives 2.
  if (compound_size < 0x100) return 1;
  if (compound_size < 0x10000) return 2;
  if (compound_size < 0x1000000) return 3;
  return 4;
}

// Reads the members in file order, each one a name, a byte offset and a nested description. The
// number of members is in the low 16 class bits.
Datatype parse_compound(io::Cursor& cursor, const Header& h, int depth) {
  Compound c;
  c.size = h.size;
  const std::uint32_t count = h.bits & 0xffff;
  for (std::uint32_t i = 0; i < count; ++i) {
    CompoundField field;
    if (h.version < 3) {
      field.name = read_name(cursor, true);
      field.byte_offset = cursor.read_u32_le();
      // These 28 bytes lie between the offset and the member's type in version 1 only; without the
      // skip the nested header would be read from the wrong place.
      if (h.version == 1) cursor.skip(1 + 3 + 4 + 4 + 16);  // old array member description, unused
    } else {
      field.name = cursor.read_null_terminated_string();
      // The width follows from the size of the whole compound: in one of 300 bytes every member
      // offset takes 2 bytes, even offset 0.
      field.byte_offset = static_cast<std::uint32_t>(cursor.read_uvar(offset_width(h.size)));
    }
    field.datatype = nested(cursor, depth);
    c.fields.push_back(std::move(field));
  }
  return {std::move(c)};
}

// Kinds other than 1 are read as object references. There are no properties to consume.
Datatype parse_reference(const Header& h) {
  const auto kind = (h.bits & 0x0f) == 1 ? ReferenceType::DatasetRegion : ReferenceType::Object;
  return {Reference{kind, static_cast<std::uint8_t>(h.size)}};
}

// The base type comes first, then all names, then all values, so the names are held back until
// their values can be paired with them by position.
Datatype parse_enum(io::Cursor& cursor, const Header& h, int depth) {
  Enum e;
  e.base = nested(cursor, depth);
  const std::uint32_t count = h.bits & 0xffff;
  std::vector<std::string> names;
  for (std::uint32_t i = 0; i < count; ++i) names.push_back(read_name(cursor, h.version < 3));
  for (auto& name : names) {
    // Each value is as wide as the enum's own size and is kept as raw bytes, in the byte order of
    // the base type.
    const auto value = cursor.read_bytes(h.size);
    e.members.push_back({std::move(name), std::vector<std::uint8_t>(value.begin(), value.end())});
  }
  return {std::move(e)};
}

// Before version 3 the rank is followed by 3 filler bytes, and the dimensions by as many
// permutation indices. For rank 2 the base type then starts after 4 + 8 + 8 = 20 bytes, and from
// version 3 on after 1 + 8 = 9.
Datatype parse_array(io::Cursor& cursor, const Header& h, int depth) {
  Array a;
  const std::uint8_t rank = cursor.read_u8();
  if (h.version < 3) cursor.skip(3);
  for (std::uint8_t i = 0; i < rank; ++i) a.dims.push_back(cursor.read_u32_le());
  if (h.version < 3) cursor.skip(4 * static_cast<std::size_t>(rank));  // permutation indices
  a.base = nested(cursor, depth);
  return {std::move(a)};
}

Datatype parse_description(io::Cursor& cursor, int depth, std::uint32_t* size_out) {
  // Nested descriptions are bounded so that crafted input cannot exhaust the stack.
  if (depth > kMaxNestingDepth) {
    throw Error::invalid_data(fmt::format(fmt::runtime(error::text::kDatatypeTooDeep), kMaxNestingDepth));
  }
  const Header h = read_header(cursor);
  if (size_out) *size_out = h.size;
  switch (h.type_class) {
    case 0: return parse_fixed_point(cursor, h);
    case 1: return parse_floating_point(cursor, h);
    // Time values are not interpreted; they come out as opaque data with a fixed tag, after their
    // 2 property bytes are skipped.
    case 2: cursor.skip(2); return {Opaque{h.size, "HDF5_TIME"}};
    case 3: return parse_string(h);
    case 4: cursor.skip(4); return {Bitfield{static_cast<std::uint8_t>(h.size), order_bit(h.bits)}};
    case 5: return parse_opaque(cursor, h);
    case 6: return parse_compound(cursor, h, depth);
    case 7: return parse_reference(h);
    case 8: return parse_enum(cursor, h, depth);
    case 9: return {VarLen{nested(cursor, depth)}};
    // Can only be class 10, since read_header has rejected everything above it.
    default: return parse_array(cursor, h, depth);
  }
}

}  // namespace

// Returns the outermost type's size next to the type, so callers such as the attribute parser can
// compute value lengths without inspecting the type. The cursor stops right after the description.
std::pair<Datatype, std::uint32_t> parse_datatype_description(io::Cursor& cursor) {
  std::uint32_t size = 0;
  Datatype type = parse_description(cursor, 0, &size);
  return {std::move(type), size};
}

// For a description in a field of known size: whatever follows it within those `size` bytes is
// skipped.
std::pair<Datatype, std::uint32_t> parse(io::Cursor& cursor, std::size_t size) {
  const std::size_t start = cursor.position();
  auto result = parse_datatype_description(cursor);
  skip_to_end(cursor, start, size);
  return result;
}

}  // namespace stratafile::messages::datatype
