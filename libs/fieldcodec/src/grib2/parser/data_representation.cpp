// Section 5: data representation templates. Octet comments are the 1-based octets of section 5.
#include <cstring>

#include "fieldcodec/grib2/parser.hpp"
#include "grib2/parser/sections.hpp"

namespace fieldcodec::grib2::parser {
namespace {

// Turns section 5 into a DataRepresentation. The entry point reads the value count and template
// number, then picks a template parser; the complex, CCSDS and logarithmic parsers run the simple
// one first for the shared octets and add their own fields after it. Scale factors are stored as a
// sign bit and a magnitude, not in two's complement, so 0x8003 reads as -3.
std::int16_t read_signed_u16(Bytes section, std::size_t offset) {
  const std::uint16_t raw = read_u16(section, offset);
  const auto magnitude = static_cast<std::int16_t>(raw & 0x7FFF);
  return (raw & 0x8000) ? static_cast<std::int16_t>(-magnitude) : magnitude;
}

}  // namespace

void parse_drtemplate_simple(Bytes section, DataRepresentation& dr) {
  require_length(section, 20, GribText::SimplePackingTooShort);
  const std::uint32_t bits = read_u32(section, 11);  // 12-15
  // The four bytes are an IEEE single, so the bit pattern is copied: 0x3F800000 must become 1.0,
  // where a numeric conversion would give 1065353216.
  std::memcpy(&dr.reference_value, &bits, sizeof bits);
  dr.binary_scale = read_signed_u16(section, 15);    // 16-17
  dr.decimal_scale = read_signed_u16(section, 17);   // 18-19
  dr.bits_per_value = read_u8(section, 19);          // 20
}

// Template 5.4: octet 12 gives the precision (1 single, 2 double, 3 quadruple), kept as the
// width in bits so the unpacker can tell them apart.
void parse_drtemplate_ieee(Bytes section, DataRepresentation& dr) {
  // This parser has no length check of its own and relies on the 12-byte check in
  // parse_data_representation.
  const std::uint8_t precision = read_u8(section, 11);  // 12
  dr.bits_per_value = precision == 1 ? 32 : precision == 2 ? 64 : precision == 3 ? 128 : precision;
}

// Template 5.61: simple packing of ln(X + B), B an IEEE single in octets 22-25.
void parse_drtemplate_log_preprocessing(Bytes section, DataRepresentation& dr) {
  parse_drtemplate_simple(section, dr);
  // A shorter section is accepted: the simple fields are already set and the parameter keeps the
  // value it had.
  if (section.size() < 25) return;
  const std::uint32_t bits = read_u32(section, 21);  // 22-25
  std::memcpy(&dr.preprocessing_parameter, &bits, sizeof bits);
}

void parse_drtemplate_complex(Bytes section, DataRepresentation& dr) {
  parse_drtemplate_simple(section, dr);
  // The simple parser has only made sure of 20 octets, so the longer layout needs its own check
  // before the group fields are read.
  require_length(section, 47, GribText::ComplexPackingTooShort);
  dr.group_splitting_method = read_u8(section, 21);   // 22
  dr.missing_value_management = read_u8(section, 22);      // 23
  dr.primary_missing_substitute = read_u32(section, 23);   // 24-27
  dr.secondary_missing_substitute = read_u32(section, 27); // 28-31
  dr.num_groups = read_u32(section, 31);              // 32-35
  dr.group_width_reference = read_u8(section, 35);    // 36
  dr.group_width_bits = read_u8(section, 36);         // 37
  dr.group_length_reference = read_u32(section, 37);  // 38-41
  dr.group_length_increment = read_u8(section, 41);   // 42
  dr.last_group_length = read_u32(section, 42);       // 43-46
  dr.group_length_bits = read_u8(section, 46);        // 47
}

void parse_drtemplate_complex_spatial(Bytes section, DataRepresentation& dr) {
  parse_drtemplate_complex(section, dr);
  require_length(section, 49, GribText::ComplexSpatialTooShort);
  dr.spatial_order = read_u8(section, 47);   // 48
  dr.spatial_octets = read_u8(section, 48);  // 49
}

void parse_drtemplate_ccsds(Bytes section, DataRepresentation& dr) {
  parse_drtemplate_simple(section, dr);
  require_length(section, 25, GribText::CcsdsPackingTooShort);
  dr.ccsds_flags = read_u8(section, 21);       // 22
  dr.ccsds_block_size = read_u8(section, 22);  // 23
  dr.ccsds_rsi = read_u16(section, 23);        // 24-25
}

DataRepresentation parse_data_representation(Bytes section) {
  // The header fields end at octet 11; the twelfth octet is the one the IEEE template reads.
  if (section.size() < 12) throw GribError::parse(GribText::Section5TooShort);
  DataRepresentation dr;
  dr.num_values = read_u32(section, 5);        // 6-9
  dr.template_number = read_u16(section, 9);   // 10-11
  switch (dr.template_number) {
    case 2: parse_drtemplate_complex(section, dr); break;
    case 3: parse_drtemplate_complex_spatial(section, dr); break;
    case 42: parse_drtemplate_ccsds(section, dr); break;
    case 4: parse_drtemplate_ieee(section, dr); break;
    case 61: parse_drtemplate_log_preprocessing(section, dr); break;
    case 0: case 40: case 41: case 50: case 51: case 200:
      parse_drtemplate_simple(section, dr);
      break;
    default:
      // An unknown template is not an error here: the simple layout is tried when enough octets
      // exist, and template_number still tells the caller what was declared.
      if (section.size() >= 20) parse_drtemplate_simple(section, dr);
      break;
  }
  return dr;
}

}  // namespace fieldcodec::grib2::parser
