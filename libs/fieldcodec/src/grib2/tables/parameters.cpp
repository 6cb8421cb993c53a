// Parameter names (WMO code table 4.2 and local entries from 192 on).
#include <array>
#include <cstddef>

#include "fieldcodec/grib2/tables.hpp"

namespace fieldcodec::grib2::tables {
namespace {

// Shared fallback of both lookup functions, so a number without a name still gives a printable
// string and not a null pointer.
constexpr const char* kUnknown = "Unknown";

// The index is the parameter number, 0 to 32, so a name inserted or removed in the middle renames
// all those after it. Keep the size equal to the number of names: std::array fills missing ones
// with null pointers, which the bounds test in temperature_name would let through.
constexpr std::array<const char*, 33> kTemperature = {
    "Temperature", "Virtual Temperature", "Potential Temperature", "Pseudo-Adiabatic Potential Temperature",
    "Maximum Temperature", "Minimum Temperature", "Dewpoint Temperature", "Dewpoint Depression", "Lapse Rate",
    "Temperature Anomaly", "Latent Heat Net Flux", "Sensible Heat Net Flux", "Heat Index", "Wind Chill Factor",
    "Minimum Dewpoint Depression", "Virtual Potential Temperature", "Snow Phase Change Heat Flux",
    "Skin Temperature", "Snow Temperature (top of snow)", "Turbulent Transfer Coefficient for Heat",
    "Turbulent Diffusion Coefficient for Heat", "Apparent Temperature",
    "Temperature Tendency due to Short-Wave Radiation", "Temperature Tendency due to Long-Wave Radiation",
    "Temperature Tendency due to Short-Wave Radiation, Clear Sky",
    "Temperature Tendency due to Long-Wave Radiation, Clear Sky", "Temperature Tendency due to Parameterizations",
    "Wet Bulb Temperature", "Unbalanced Component of Temperature", "Temperature Advection",
    "Latent Heat Net Flux Due to Evaporation", "Latent Heat Net Flux Due to Sublimation",
    "Wet-Bulb Potential Temperature"};

// Indexed by parameter number minus 192, so these 13 names cover 192 to 204. Order and size matter
// as in kTemperature.
constexpr std::array<const char*, 13> kTemperatureLocal = {
    "Snow Phase Change Heat Flux", "Temperature Tendency by All Radiation", "Relative Error Variance",
    "Large Scale Condensate Heating Rate", "Deep Convective Heating Rate", "Total Downward Heat Flux at Surface",
    "Temperature Tendency by All Physics", "Temperature Tendency by Non-radiation Physics",
    "Standard Dev. of IR Temp. over 1x1 deg. area", "Shallow Convective Heating Rate",
    "Vertical Diffusion Heating rate", "Potential Temperature at Top of Viscous Sublayer",
    "Tropical Cyclone Heat Potential"};

// Indexed directly by number, 0 to 13, for discipline 0, category 1. Higher numbers of that
// category belong in kSparse.
constexpr std::array<const char*, 14> kMoisture = {
    "Specific Humidity", "Relative Humidity", "Humidity Mixing Ratio", "Precipitable Water", "Vapor Pressure",
    "Saturation Deficit", "Evaporation", "Precipitation Rate", "Total Precipitation",
    "Large-Scale Precipitation (non-convective)", "Convective Precipitation", "Snow Depth",
    "Snowfall Rate Water Equivalent", "Water Equivalent of Accumulated Snow Depth"};

// The sparse entries: (discipline, category, number, name).
struct Sparse {
  // These three together form the key; a number alone is ambiguous, as 192 occurs under both
  // category 1 and category 17.
  std::uint8_t discipline, category, number;
  const char* name;
};

// Rows may stand in any order. A row for discipline 0, category 0 would never be reached, nor one
// for category 1 with a number below 14, because parameter_name answers those from the arrays
// first.
constexpr Sparse kSparse[] = {
    {0, 1, 192, "Categorical Rain (yes=1; no=0)"},
    {0, 2, 0, "Wind Direction (from which blowing)"},
    {0, 2, 1, "Wind Speed"},
    {0, 2, 2, "U-Component of Wind"},
    {0, 2, 3, "V-Component of Wind"},
    {0, 2, 8, "Vertical Velocity (Pressure)"},
    {0, 2, 10, "Absolute Vorticity"},
    {0, 2, 12, "Relative Vorticity"},
    {0, 2, 22, "Wind Speed (Gust)"},
    {0, 3, 0, "Pressure"},
    {0, 3, 1, "Pressure Reduced to MSL"},
    {0, 3, 5, "Geopotential Height"},
    {0, 3, 18, "Planetary Boundary Layer Height"},
    {0, 6, 1, "Total Cloud Cover"},
    {0, 6, 3, "Low Cloud Cover"},
    {0, 6, 4, "Medium Cloud Cover"},
    {0, 6, 5, "High Cloud Cover"},
    {0, 7, 6, "Convective Available Potential Energy"},
    {0, 7, 7, "Convective Inhibition"},
    {0, 7, 8, "Storm Relative Helicity"},
    {0, 17, 0, "Lightning Strike Density"},
    {0, 17, 192, "Lightning"},
    {0, 19, 0, "Visibility"},
    {2, 0, 0, "Land Cover (0=sea, 1=land)"},
    {2, 0, 2, "Soil Temperature"},
    {3, 192, 7, "Simulated Brightness Temperature for GOES 11, Channel 3"},
    {10, 0, 3, "Significant Height of Combined Wind Waves and Swell"},
};

const char* temperature_name(std::uint8_t number) {
  if (number < kTemperature.size()) return kTemperature[number];
  // Number 192 maps to index 0 and 204 to index 12, the last one. Numbers 33 to 191 and those from
  // 205 on fall through to kUnknown.
  if (number >= 192 && number - 192u < kTemperatureLocal.size()) return kTemperatureLocal[number - 192u];
  return kUnknown;
}

}  // namespace

const char* parameter_name(std::uint8_t discipline, std::uint8_t category, std::uint8_t number) {
  // Final for this category: a number that temperature_name doesn't know gives kUnknown without a
  // look at kSparse.
  if (discipline == 0 && category == 0) return temperature_name(number);
  // Unlike temperature, a number outside the array goes on to the search below, which is how (0,
  // 1, 192) finds its categorical rain row.
  if (discipline == 0 && category == 1 && number < kMoisture.size()) return kMoisture[number];
  for (const Sparse& entry : kSparse)
    if (entry.discipline == discipline && entry.category == category && entry.number == number) return entry.name;
  return kUnknown;
}

}  // namespace fieldcodec::grib2::tables
