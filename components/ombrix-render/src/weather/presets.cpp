// The built-in level presets: complete discrete scales.
#include <algorithm>
#include <cmath>

#include "ombrix_render/weather.hpp"

namespace ombrix_render::weather {
namespace {

// start, start + step, ... by repeated addition while below stop - step * 1e-9.
std::vector<double> range_values(LevelRange r) {
  // Values come from repeated addition, so rounding error builds up along the range, and the end
  // test has to allow for it.
  std::vector<double> out;
  // Written as a negated comparison so that a NaN step is refused along with zero and negative
  // ones; a zero step would otherwise never reach the limit.
  if (!(r.step > 0.0) || !std::isfinite(r.start) || !std::isfinite(r.stop)) return out;
  // The margin stops a sum that falls just short of `stop` from counting as one more level. Ten
  // additions of 0.1 give 0.9999999999999999, so {0, 1, 0.1} would otherwise end with an extra
  // value next to 1.
  const double limit = r.stop - r.step * 1e-9;
  for (double v = r.start; v < limit; v += r.step) out.push_back(v);
  return out;
}

// n values by repeated addition from `start`.
std::vector<double> counted(double start, double step, std::size_t n) {
  // The count is fixed by `n`, so rounding in the sum can shift a value slightly but cannot add or
  // lose a level.
  std::vector<double> out;
  double v = start;
  for (std::size_t i = 0; i < n; ++i, v += step) out.push_back(v);
  return out;
}

DiscreteColorScale scale(std::vector<double> levels, std::vector<Color> colors, ExtendMode extend) {
  return DiscreteColorScale{std::move(levels), std::move(colors), extend, std::nullopt};
}

// The parameter is taken by value and reversed in place, so a caller's vector passed as an lvalue
// keeps its order.
std::vector<Color> reversed(std::vector<Color> v) {
  std::reverse(v.begin(), v.end());
  return v;
}

}  // namespace

// Each range leaves out its own stop, so {0, 2, 0.1} followed by {2, 16.2, 0.2} meets as 1.9, 2
// without a repeat. An empty range on either side adds nothing.
std::vector<double> concat_ranges(LevelRange first, LevelRange second) {
  auto out = range_values(first);
  auto tail = range_values(second);
  std::size_t skip = 0;
  // Both vectors must hold something before `front` and `back` may be read. Only the first value
  // of the tail is compared, which is enough to drop one shared boundary level; overlapping ranges
  // are not merged.
  if (!out.empty() && !tail.empty() && std::abs(tail.front() - out.back()) <= 1e-9) skip = 1;
  out.insert(out.end(), tail.begin() + static_cast<std::ptrdiff_t>(skip), tail.end());
  return out;
}

DiscreteColorScale preset_scale(WeatherPreset preset) {
  using P = WeatherPalette;
  switch (preset) {
    case WeatherPreset::Cape: return scale(counted(0, 100, 81), weather_palette(P::Cape), ExtendMode::Max);
    case WeatherPreset::ThreeCape:
      // The second stop lies past the last wanted level because stops are excluded: 60 levels from
      // 0 to 295, then 11 from 300 to 500, 71 in all.
      return scale(concat_ranges({0, 300, 5}, {300, 501, 20}), weather_palette(P::ThreeCape), ExtendMode::Max);
    // Twelve steps of 25 lead from -300 up to 0, and the scale is open at the low end, where the
    // values grow more negative.
    case WeatherPreset::Cin: return scale(counted(-300, 25, 13), weather_palette(P::Cape), ExtendMode::Min);
    case WeatherPreset::Lcl: return scale(counted(0, 200, 21), weather_palette(P::Cape), ExtendMode::Max);
    case WeatherPreset::Lfc: return scale(counted(0, 500, 11), weather_palette(P::Cape), ExtendMode::Max);
    case WeatherPreset::El: return scale(counted(0, 1000, 16), weather_palette(P::Cape), ExtendMode::Max);
    case WeatherPreset::Srh: return scale(range_values({0, 1001, 10}), weather_palette(P::Srh), ExtendMode::Max);
    // The drift over these additions is far below the 1e-10 margin, so the levels stop at 10.0 and
    // number 101.
    case WeatherPreset::Stp: return scale(range_values({0, 10.1, 0.1}), weather_palette(P::Stp), ExtendMode::Max);
    case WeatherPreset::Scp: return scale(counted(0, 1, 11), weather_palette(P::Cape), ExtendMode::Max);
    case WeatherPreset::Ehi:
      return scale(concat_ranges({0, 2, 0.1}, {2, 16.2, 0.2}), weather_palette(P::Ehi), ExtendMode::Max);
    case WeatherPreset::CapeRatio:
      return scale(counted(0, 0.05, 23), weather_palette(P::CapeRatio), ExtendMode::Max);
    case WeatherPreset::Uh:
      return scale(concat_ranges({0, 200, 5}, {200, 401, 10}), weather_palette(P::Uh), ExtendMode::Max);
    case WeatherPreset::LapseRate:
      return scale(counted(2.0, 0.1, 81), weather_palette(P::LapseRate), ExtendMode::Both);
  }
  // A value that matches no case gets an empty scale.
  return {};
}

DiscreteColorScale preset_scale(DerivedScalePreset preset) {
  switch (preset) {
    case DerivedScalePreset::LiftedIndex:
      // Same levels as temperature advection, -12 to 12, but with the colours turned round, so the
      // low end takes what the high end has there.
      return scale(counted(-12, 2, 13), reversed(weather_palette(WeatherPalette::TemperatureAdvection)),
                   ExtendMode::Both);
    case DerivedScalePreset::TemperatureAdvection:
      return scale(counted(-12, 2, 13), weather_palette(WeatherPalette::TemperatureAdvection), ExtendMode::Both);
    case DerivedScalePreset::BulkShear:
      return scale(counted(0, 5, 13), winds_palette_segments(60), ExtendMode::Max);
    case DerivedScalePreset::ApparentTemperature:
      return scale(counted(-30, 5, 16), weather_palette(WeatherPalette::Temperature), ExtendMode::Both);
  }
  return {};
}

// Splits 0 to 100 into equal bins, with one more level than bins: 4 bins give 0, 25, 50, 75, 100.
DiscreteColorScale percent_scale(WeatherPalette palette, std::size_t bins) {
  std::vector<double> levels;
  // Zero bins are treated as one, which avoids dividing by zero and leaves the levels 0 and 100.
  const std::size_t n = std::max<std::size_t>(bins, 1);
  // Each level is worked out from its index instead of by addition, so no error accumulates
  // towards 100.
  for (std::size_t i = 0; i <= n; ++i) levels.push_back(100.0 * double(i) / double(n));
  return scale(std::move(levels), weather_palette(palette), ExtendMode::Neither);
}

}  // namespace ombrix_render::weather
