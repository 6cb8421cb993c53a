#pragma once
// Human-readable names for GRIB2 parameter and fixed-surface codes.
#include <cstdint>

namespace fieldcodec::grib2::tables {

// The parameter's name, "Unknown" for a code not listed.
const char* parameter_name(std::uint8_t discipline, std::uint8_t category, std::uint8_t number);

// The fixed-surface type's name, "Unknown Level Type" for a type not listed.
const char* level_name(std::uint8_t surface_type);

}  // namespace fieldcodec::grib2::tables
