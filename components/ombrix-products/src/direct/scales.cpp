/*
 * Turns decoded field values into the units shown on a map and picks the colour scale that goes
 * with them. The two public functions are a pair: the levels built by direct_color_scale are
 * written in the units that convert_to_display_units produces, so values have to be converted
 * before they are coloured. Smoke fields are decided by field before the render style is looked
 * at, in both functions. The helpers build level lists and palettes, some of them chosen by the
 * pressure level of the filled field.
 */
#include "direct/scales.hpp"

#include <algorithm>
#include <cmath>

#include "ombrix_products/direct/render_request.hpp"
#include "ombrix_render/numeric.hpp"
#include "ombrix_render/weather.hpp"

namespace ombrix_products::direct::detail {

namespace {

using ombrix_core::CanonicalField;
using ombrix_render::request::ColorScale;
using ombrix_render::request::DiscreteColorScale;
using ombrix_render::request::ExtendMode;
using ombrix_render::weather::WeatherPalette;
using ombrix_render::weather::WeatherPreset;
using spec::PlotRenderStyle;
namespace weather = ombrix_render::weather;

// Knots per metre per second: a gust of 10 m/s becomes about 19.4 kt.
constexpr float kKnotsF32 = 1.9438445f;

// The product is formed in double and rounded to float once. NaN stays NaN, so missing points
// survive the conversion.
void scale_values(std::vector<float>& values, double factor) {
  for (float& v : values) v = static_cast<float>(static_cast<double>(v) * factor);
}

// Empty for a selector on any other kind of vertical coordinate. Callers use value_or(0), which
// matches no case of their switches and so leads to the default row.
std::optional<std::uint16_t> isobaric_level(const ombrix_core::FieldSelector& selector) {
  if (selector.vertical.kind != ombrix_core::VerticalSelector::Kind::IsobaricHpa) return std::nullopt;
  return selector.vertical.value;
}

DiscreteColorScale palette(WeatherPalette p, std::vector<double> levels, ExtendMode extend,
                           std::optional<double> mask_below = std::nullopt) {
  return DiscreteColorScale{std::move(levels), weather::weather_palette(p), extend, mask_below};
}

// Levels are in degC. Upper levels get a colder, narrower range and a palette cropped at a lower
// top, so that the colours are spent on temperatures that occur there. Levels without a row of
// their own, such as 925 hPa, share the default with non-isobaric fields.
DiscreteColorScale temperature_scale(const ombrix_core::FieldSelector& filled) {
  struct Row {
    double start, stop, step, crop_top;
  };
  Row row{-50, 50.5, 0.5, 120};
  switch (isobaric_level(filled).value_or(0)) {
    case 200:
    case 250:
    case 300: row = {-70, -29, 1, 70}; break;
    case 500: row = {-50, 6, 1, 70}; break;
    case 700: row = {-40, 26, 1, 90}; break;
    case 850: row = {-40, 41, 1, 110}; break;
    default: break;
  }
  // One colour is asked for per step of the row: the default gives (50.5 + 50) / 0.5 = 201, and
  // 500 hPa gives 56. The division may land just beside a whole number, hence the rounding, and
  // the floor of 2 keeps the palette from degenerating.
  const auto count = std::max<std::size_t>(ombrix_render::round_saturating<std::size_t>((row.stop - row.start) / row.step), 2);
  return DiscreteColorScale{range_step(row.start, row.stop, row.step),
                            weather::temperature_palette_cropped_f(std::pair{-40.0, row.crop_top}, count),
                            ExtendMode::Both, std::nullopt};
}

// Each row's stop lies one past its last level, and segments is the number of intervals between
// levels. At 500 hPa the levels run from 20 to 140, which is 121 levels and 120 segments. Change
// the three numbers together, or colours and levels no longer match.
DiscreteColorScale height_wind_scale(const ombrix_core::FieldSelector& filled) {
  struct Row {
    double start, stop;
    std::size_t segments;
  };
  Row row{10, 71, 60};
  switch (isobaric_level(filled).value_or(0)) {
    case 200:
    case 250: row = {25, 176, 150}; break;
    case 300: row = {20, 161, 140}; break;
    case 500: row = {20, 141, 120}; break;
    case 700: row = {15, 101, 85}; break;
    case 850: row = {15, 81, 65}; break;
    default: break;
  }
  return DiscreteColorScale{range_step(row.start, row.stop, 1), weather::winds_palette_segments(row.segments),
                            ExtendMode::Both, std::nullopt};
}

// The levels must ascend, so each loop starts just above the last value of the one before. Values
// are computed from the index instead of by repeated addition, which would let rounding errors
// build up.
std::vector<double> qpf_levels() {
  std::vector<double> levels = {0, 0.01, 0.03, 0.05, 0.075};
  for (int i = 0; i <= 18; ++i) levels.push_back(0.1 + 0.05 * i);    // 0.1 to 1.0
  for (int i = 1; i <= 10; ++i) levels.push_back(1.0 + 0.1 * i);     // 1.1 to 2.0
  for (int i = 1; i <= 8; ++i) levels.push_back(2.0 + 0.25 * i);     // 2.25 to 4.0
  for (const double v : {4.5, 5.0, 5.5, 6.0, 7.0, 8.0, 9.0, 10.0, 12.0, 15.0}) levels.push_back(v);
  return levels;
}

// Half a step is added to the stop so that the last level is kept whichever way rounding falls:
// every(5, 70, 2.5) passes 71.25 and ends at 70.
std::vector<double> every(double start, double stop_inclusive, double step) {
  return range_step(start, stop_inclusive + step / 2, step);
}

}  // namespace

// The values are changed in place, so a second call on the same list would convert it twice. The
// order of tests matters: smoke goes by field, then temperature and dewpoint by style whatever the
// field, then the rest by field. An absent style compares unequal to every style.
std::string convert_to_display_units(CanonicalField field, std::optional<PlotRenderStyle> style,
                                     std::vector<float>& values, const std::string& field_units) {
  const bool temperature = style == PlotRenderStyle::Temperature || style == PlotRenderStyle::Dewpoint;
  switch (field) {
    case CanonicalField::ColumnIntegratedSmoke: scale_values(values, 1e6); return "mg/m^2";
    case CanonicalField::SmokeMassDensity: scale_values(values, 1e9); return "ug/m^3";
    default: break;
  }
  if (temperature) {
    for (float& v : values) v = static_cast<float>(static_cast<double>(v) - 273.15);
    return "degC";
  }
  switch (field) {
    // Pascals to hectopascals: 101325 becomes 1013.25.
    case CanonicalField::PressureReducedToMeanSeaLevel: scale_values(values, 0.01); return "hPa";
    case CanonicalField::AbsoluteVorticity: scale_values(values, 1e5); return "10^-5 s^-1";
    case CanonicalField::WindGust:
      for (float& v : values) v *= kKnotsF32;
      return "kt";
    case CanonicalField::PrecipitableWater: scale_values(values, 1.0 / 25.4); return "in";
    case CanonicalField::TotalPrecipitation:
      // The same field has two units: inches for the Qpf style, where 25.4 mm becomes 1, and
      // unchanged millimetres for other styles.
      if (style == PlotRenderStyle::Qpf) {
        scale_values(values, 1.0 / 25.4);
        return "in";
      }
      return "mm";
    case CanonicalField::Visibility: scale_values(values, 0.0006213712); return "mi";
    default: return field_units;
  }
}

// An absent style is treated as Temperature. The filled selector matters beyond the style: it
// singles out smoke, and its pressure level shapes the temperature, dewpoint and height scales.
ColorScale direct_color_scale(std::optional<PlotRenderStyle> style, const ombrix_core::FieldSelector& filled) {
  if (filled.field == CanonicalField::ColumnIntegratedSmoke) {
    return ColorScale::discrete({{0, 1, 2, 5, 10, 20, 40, 80, 160, 320}, smoke_scale_colors(), ExtendMode::Max, 0.5});
  }
  if (filled.field == CanonicalField::SmokeMassDensity) {
    return ColorScale::discrete(
        {{0, 5, 10, 20, 35, 55, 100, 150, 250, 500}, smoke_scale_colors(), ExtendMode::Max, 1.0});
  }
  const bool isobaric = isobaric_level(filled).has_value();
  switch (style.value_or(PlotRenderStyle::Temperature)) {
    case PlotRenderStyle::Reflectivity:
    case PlotRenderStyle::RadarReflectivity:
      return ColorScale::discrete(palette(WeatherPalette::Reflectivity, every(5, 70, 2.5), ExtendMode::Both));
    case PlotRenderStyle::Uh: {
      // Steps of 5 below 200 and of 10 from there to 400. The first range stops short of 200 so
      // that the joined list does not hold that level twice.
      std::vector<double> levels = range_step(0, 200, 5);
      const auto upper = range_step(200, 401, 10);
      levels.insert(levels.end(), upper.begin(), upper.end());
      return ColorScale::discrete(palette(WeatherPalette::Uh, std::move(levels), ExtendMode::Both, 0.0));
    }
    case PlotRenderStyle::Temperature: return ColorScale::discrete(temperature_scale(filled));
    case PlotRenderStyle::Dewpoint:
      // Both dewpoint palettes share the levels from -40 to 30; only the palette depends on
      // whether the field lies on a pressure level.
      return ColorScale::discrete({range_step(-40, 31, 1), isobaric ? weather::dewpoint(45, 25) : weather::dewpoint(90, 50),
                                   ExtendMode::Both, std::nullopt});
    case PlotRenderStyle::Rh: return ColorScale::discrete(weather::percent_scale(WeatherPalette::Rh, 100));
    case PlotRenderStyle::Winds:
    case PlotRenderStyle::WindGust:
      return ColorScale::discrete({every(10, 70, 1), weather::winds_palette_segments(60), ExtendMode::Both, std::nullopt});
    case PlotRenderStyle::Height: return ColorScale::discrete(height_wind_scale(filled));
    case PlotRenderStyle::Pressure:
      return ColorScale::discrete(palette(WeatherPalette::Winds, range_step(960, 1045, 2), ExtendMode::Both));
    case PlotRenderStyle::CloudCover: return ColorScale::discrete(weather::percent_scale(WeatherPalette::Rh, 10));
    // Amounts and distances cannot fall below 0: only the top of their scales is open.
    case PlotRenderStyle::PrecipitableWater:
      return ColorScale::discrete(palette(WeatherPalette::Precip, range_step(0, 2.6, 0.1), ExtendMode::Max));
    case PlotRenderStyle::Qpf: return ColorScale::discrete(palette(WeatherPalette::Precip, qpf_levels(), ExtendMode::Max));
    case PlotRenderStyle::Visibility:
      return ColorScale::discrete(palette(WeatherPalette::MlMetric, range_step(0, 10.5, 0.5), ExtendMode::Max));
    case PlotRenderStyle::Categorical:
      // Three levels bound two intervals, one colour each, for yes/no fields: values under 0.5 are
      // light grey and those above it red.
      return ColorScale::discrete({{0, 0.5, 1}, {Color{242, 242, 242, 255}, Color{216, 34, 34, 255}},
                                   ExtendMode::Neither, std::nullopt});
    case PlotRenderStyle::Satellite:
      return ColorScale::discrete(palette(WeatherPalette::SimIr, range_step(170, 321, 2), ExtendMode::Both));
    case PlotRenderStyle::Lightning:
      return ColorScale::discrete(palette(WeatherPalette::Uh, range_step(0, 20.5, 0.5), ExtendMode::Max, 0.5));
    case PlotRenderStyle::Vorticity:
      return ColorScale::discrete(palette(WeatherPalette::RelVort, range_step(-40, 60.1, 1), ExtendMode::Both));
    // The severe-parameter styles take the renderer's own scales: a temperature scale from -50 to 4
    // would paint every real value of them "over".
    case PlotRenderStyle::Cape: return ColorScale::preset(WeatherPreset::Cape);
    case PlotRenderStyle::Cin: return ColorScale::preset(WeatherPreset::Cin);
    case PlotRenderStyle::Stp: return ColorScale::preset(WeatherPreset::Stp);
    case PlotRenderStyle::Scp: return ColorScale::preset(WeatherPreset::Scp);
    case PlotRenderStyle::Ehi: return ColorScale::preset(WeatherPreset::Ehi);
  }
  // Reached for a style value that has no case above, since every case returns.
  return ColorScale::discrete(temperature_scale(filled));
}

}  // namespace ombrix_products::direct::detail
