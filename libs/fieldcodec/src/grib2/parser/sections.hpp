#pragma once
// Section readers used by the message walk (file.cpp).
#include "fieldcodec/grib2/parser.hpp"

namespace fieldcodec::grib2::parser {

// A section shorter than `minimum` bytes fails with `text`.
inline void require_length(Bytes section, std::size_t minimum, GribText text) {
  if (section.size() < minimum) throw GribError::parse(text);
}

DateTime parse_identification(Bytes section);
// The earth's axes from the shape of octet 15 and the sizes of octets 16-30.
void read_earth_shape(Bytes section, GridDefinition& grid);
GridDefinition parse_grid_definition(Bytes section);
ProductDefinition parse_product_definition(Bytes section);
DataRepresentation parse_data_representation(Bytes section);

}  // namespace fieldcodec::grib2::parser
