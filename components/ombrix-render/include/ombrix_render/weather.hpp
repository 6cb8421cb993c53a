#pragma once
// Built-in weather palettes, level presets and the product kinds whose titles,
// scales and colour-bar tick steps the renderer knows.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "ombrix_render/color_scale.hpp"

namespace ombrix_render::weather {

using request::Color;
using request::DiscreteColorScale;
using request::ExtendMode;

enum class WeatherPalette : std::uint8_t {
  Cape, ThreeCape, Ehi, Srh, Stp, LapseRate, Uh, CapeRatio, MlMetric, Reflectivity,
  Winds, Temperature, Dewpoint, Rh, RelVort, TemperatureAdvection, SimIr, GeopotAnomaly,
  Precip, ShadedOverlay,
};

// The projected-map service's JSON names (18 palettes; CapeRatio and
// TemperatureAdvection have none).
std::optional<WeatherPalette> weather_palette_from_name(std::string_view name);

enum class WeatherPreset : std::uint8_t {
  Cape, ThreeCape, Cin, Lcl, Lfc, El, Srh, Stp, Scp, Ehi, CapeRatio, Uh, LapseRate,
};

enum class DerivedScalePreset : std::uint8_t {
  LiftedIndex, TemperatureAdvection, BulkShear, ApparentTemperature,
};

enum class WeatherProduct : std::uint8_t {
  Sbcape, Mlcape, Mucape, Sbecape, Mlecape, Muecape,
  SbEcapeDerivedCapeRatio, MlEcapeDerivedCapeRatio, MuEcapeDerivedCapeRatio,
  SbEcapeNativeCapeRatio, MlEcapeNativeCapeRatio, MuEcapeNativeCapeRatio,
  Sbncape, Mlncape, Muncape, Sbcin, Mlcin, Mucin, Sbecin, Mlecin, Muecin,
  EcapeCape, EcapeCin, Lcl, Lfc, El, EcapeLfc, EcapeEl, Srh01km, Srh03km,
  Stp, StpFixed, StpEffective, Scp, Ehi, Uh, EcapeScpExp, EcapeEhi01kmExp,
  EcapeEhi03kmExp, EcapeStpExp,
};
inline constexpr std::size_t kWeatherProductCount = 40;

enum class DerivedProduct : std::uint8_t {
  LiftedIndex, TemperatureAdvection700mb, TemperatureAdvection850mb, BulkShear01km,
  BulkShear06km, ApparentTemperature, HeatIndex, WindChill,
};
inline constexpr std::size_t kDerivedProductCount = 8;

struct WeatherProductInfo {
  std::string_view slug;
  std::string_view title;
  WeatherPreset preset;
  double tick_step;
};
const WeatherProductInfo& product_info(WeatherProduct product);
bool is_cape_ratio_product(WeatherProduct product);

struct DerivedProductInfo {
  std::string_view title;
  DerivedScalePreset preset;
  double tick_step;
  bool severe_diagnostic;  // SevereDiagnostic visual mode, else FilledMeteorology
};
const DerivedProductInfo& product_info(DerivedProduct product);

std::vector<Color> weather_palette(WeatherPalette palette);
std::vector<Color> dewpoint(std::size_t n_dry, std::size_t n_moist);
std::vector<Color> winds_palette_segments(std::size_t n);
std::vector<Color> temperature_palette_cropped_f(std::optional<std::pair<double, double>> range_f, std::size_t n);
DiscreteColorScale palette_scale(WeatherPalette palette, std::vector<double> levels, ExtendMode extend,
                                 std::optional<double> mask_below);

struct LevelRange {
  double start, stop, step;
};
std::vector<double> concat_ranges(LevelRange first, LevelRange second);

DiscreteColorScale preset_scale(WeatherPreset preset);
DiscreteColorScale preset_scale(DerivedScalePreset preset);

// A scale of a percentage (cloud cover, relative humidity, a range of one):
// levels 0 to 100 in `bins` equal bins over the palette. 0 and 100 bound the
// quantity itself, so the scale has no open ends: nothing lies beyond them but
// rounding and packing noise, and a value at 100, or a trace above it, is
// drawn in the top bin with the values just below it.
DiscreteColorScale percent_scale(WeatherPalette palette, std::size_t bins);

}  // namespace ombrix_render::weather
