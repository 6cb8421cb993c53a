// Section 4: product definition templates. Octet comments are the 1-based octets of section 4.
#include <cmath>

#include "fieldcodec/grib2/parser.hpp"
#include "grib2/parser/sections.hpp"

namespace fieldcodec::grib2::parser {
namespace {

// Scaled value of octets 25-28 with its scale factor byte (octet 24). A surface without a value
// (the ground, the top of the atmosphere) stores both as missing (all bits set): its value is 0,
// not 4294967295 x 10.
double first_surface_value(Bytes section) {
  const std::uint8_t factor = read_u8(section, 23);
  const std::uint32_t raw = read_u32(section, 24);
  if (factor == 0xFF && raw == 0xFFFFFFFFu) return 0.0;
  const double scaled = raw;
  return factor < 128 ? scaled / std::pow(10.0, factor) : scaled * std::pow(10.0, 256 - factor);
}

void read_common_members(Bytes section, ProductDefinition& product) {
  product.generating_process = read_u8(section, 11);  // 12
  product.time_unit = read_u8(section, 17);           // 18
  product.forecast_time = read_u32(section, 18);      // 19-22
  product.first_surface_type = read_u8(section, 22);  // 23
  product.first_surface_value = first_surface_value(section);
}

void read_ensemble_members(Bytes section, ProductDefinition& product) {
  if (section.size() < 37) return;
  product.ensemble_type = read_u8(section, 34);        // 35
  product.perturbation_number = read_u8(section, 35);  // 36
  product.ensemble_size = read_u8(section, 36);        // 37
}

void read_derived_members(Bytes section, ProductDefinition& product) {
  if (section.size() < 36) return;
  product.derived_forecast = read_u8(section, 34);  // 35
  product.ensemble_size = read_u8(section, 35);     // 36
}

}  // namespace

void parse_pdt_statistical_fields(Bytes section, ProductDefinition& product, std::size_t p) {
  if (section.size() >= p + 7) {
    product.end_of_interval =
        DateTime::make(read_u16(section, p), read_u8(section, p + 2), read_u8(section, p + 3),
                       read_u8(section, p + 4), read_u8(section, p + 5), read_u8(section, p + 6));
  }
  if (section.size() >= p + 24) {
    product.statistical_process = read_u8(section, p + 12);
    product.time_range_unit = read_u8(section, p + 14);
    product.time_range_length = read_u32(section, p + 15);
  }
}

ProductDefinition parse_product_definition(Bytes section) {
  if (section.size() < 11) throw GribError::parse(GribText::Section4TooShort);
  ProductDefinition product;
  product.template_number = read_u16(section, 7);  // 8-9
  // Every template starts with the parameter, short ones too (satellite products such as 4.30
  // and 4.31 end before the forecast time).
  product.parameter_category = read_u8(section, 9);  // 10
  product.parameter_number = read_u8(section, 10);   // 11
  if (section.size() >= 28) read_common_members(section, product);
  switch (product.template_number) {
    case 1: read_ensemble_members(section, product); break;
    case 2: read_derived_members(section, product); break;
    case 8: parse_pdt_statistical_fields(section, product, 34); break;
    case 11:
      read_ensemble_members(section, product);
      parse_pdt_statistical_fields(section, product, 37);
      break;
    case 12:
      read_derived_members(section, product);
      parse_pdt_statistical_fields(section, product, 36);
      break;
    default: break;
  }
  return product;
}

}  // namespace fieldcodec::grib2::parser
