// Fixed-surface type names (WMO code table 4.5 and local types).
#include "fieldcodec/grib2/tables.hpp"

namespace fieldcodec::grib2::tables {
namespace {

struct Level {
  std::uint8_t type;
  const char* name;
};

constexpr Level kLevels[] = {
    {1, "Ground or Water Surface"},
    {2, "Cloud Base Level"},
    {3, "Cloud Top Level"},
    {4, "Level of 0\u00B0C Isotherm"},
    {5, "Level of Adiabatic Condensation Lifted from Surface"},
    {6, "Maximum Wind Level"},
    {7, "Tropopause"},
    {8, "Nominal Top of Atmosphere"},
    {9, "Sea Bottom"},
    {10, "Entire Atmosphere"},
    {11, "Cumulonimbus Base"},
    {12, "Cumulonimbus Top"},
    {100, "Isobaric Surface"},
    {101, "Mean Sea Level"},
    {102, "Specific Altitude Above Mean Sea Level"},
    {103, "Specified Height Level Above Ground"},
    {104, "Sigma Level"},
    {105, "Hybrid Level"},
    {106, "Depth Below Land Surface"},
    {107, "Isentropic (Theta) Level"},
    {108, "Level at Specified Pressure Difference from Ground to Level"},
    {109, "Potential Vorticity Surface"},
    {111, "Eta Level"},
    {117, "Mixed Layer Depth (m)"},
    {160, "Depth Below Sea Level"},
    {200, "Entire Atmosphere (as single layer)"},
    {201, "Entire Ocean (as single layer)"},
    {204, "Highest Tropospheric Freezing Level"},
    {215, "Cloud Ceiling"},
    {220, "Planetary Boundary Layer"},
    {242, "Convective Cloud Bottom Level"},
    {243, "Convective Cloud Top Level"},
};

}  // namespace

// Linear search in which the first matching row wins, so a second row for the same code would
// never be seen. The result points to a string literal: it is never null and must not be freed.
const char* level_name(std::uint8_t surface_type) {
  for (const Level& level : kLevels)
    if (level.type == surface_type) return level.name;
  // Codes in a gap end here, for example 13, which lies between rows 12 and 100.
  return "Unknown Level Type";
}

}  // namespace fieldcodec::grib2::tables
