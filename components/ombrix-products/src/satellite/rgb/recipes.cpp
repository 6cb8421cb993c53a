// The composite recipes: each turns a point's channel values into a colour.
// Reflectances are used in percent, temperatures in degrees Celsius; channel
// differences are taken in single precision as the channels are stored.
#include <fmt/format.h>
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <limits>
#include <array>
#include <cmath>

#include "ombrix_products/error.hpp"
#include "ombrix_products/satellite/rgb.hpp"
#include "satellite/texts.hpp"

namespace ombrix_products::satellite::rgb {

namespace {

using Style = GoesAbiRgbCompositeStyle;
// Zero alpha marks a point that has no colour, since opaque gives each computed point an alpha of
// 255.
constexpr Color kTransparent{0, 0, 0, 0};
constexpr double kInverseGamma = 0.45454545454545453;  // 1 / 2.2

double percent(float v) { return double(v) * 100.0; }
double celsius(float v) { return double(v) - 273.15; }
double difference(float a, float b) { return double(a - b); }
// A NaN is not brought into range here, so the recipes test their inputs with finite first or
// discard the result through term.
double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }
bool finite(std::initializer_list<double> values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}
// Only the upper end is capped. The caller must pass a finite value that is not negative, because
// converting anything else to an unsigned byte is undefined. An input of 0.5 gives 127.5, which
// rounds away from zero to 128.
std::uint8_t to8(double v) { return static_cast<std::uint8_t>(std::min(std::round(v * 255.0), 255.0)); }
Color opaque(double r, double g, double b) { return {to8(r), to8(g), to8(b), 255}; }

Color geocolor(const std::array<float, 17>& c) {
  const double c01 = percent(c[1]), c02 = percent(c[2]), c03 = percent(c[3]);
  // There is no green band among the inputs, so green is mixed from the three reflectances: 20, 10
  // and 30 percent give 9 + 4.5 + 3 = 16.5.
  const double g = 0.45 * c01 + (0.45 * c02 + 0.1 * c03);
  // Channel 3 needs no test of its own, because a NaN in it carries into g.
  if (!finite({c02, c01, g})) return kTransparent;
  // The gamma brightens dark scenes: 25 percent becomes 0.25 to the power 0.4545, about 0.533,
  // stored as 136 instead of 64. Clamping comes before the power, as a negative base with a
  // fractional exponent gives NaN.
  return opaque(std::pow(clamp01(c02 / 100.0), kInverseGamma), std::pow(clamp01(g / 100.0), kInverseGamma),
                std::pow(clamp01(c01 / 100.0), kInverseGamma));
}

Color fire_temperature(const std::array<float, 17>& c) {
  const double t07 = celsius(c[7]), c06 = percent(c[6]), c05 = percent(c[5]);
  if (!finite({t07, c06, c05})) return kTransparent;
  // An exponent above 1 holds red back until the surface is hot: 30 degrees is half the range but
  // gives 0.5 to the power 2.5, about 0.177, stored as 45.
  return opaque(std::pow(clamp01(t07 / 60.0), 2.5), clamp01(c06 / 100.0), clamp01(c05 / 75.0));
}

Color air_mass(const std::array<float, 17>& c) {
  const double d0810 = difference(c[8], c[10]), d1213 = difference(c[12], c[13]), t08 = celsius(c[8]);
  if (!finite({d0810, d1213, t08})) return kTransparent;
  // Red spans differences from -26.2 to 0.6 and green from -43.2 to 6.7. Blue runs backwards, from
  // 0 at -29.25 degrees to full at -64.65, so a colder channel 8 is bluer.
  return opaque(clamp01((d0810 + 26.2) / 26.8), clamp01((d1213 + 43.2) / (6.7 + 43.2)),
                clamp01((-29.25 - t08) / (-29.25 + 64.65)));
}

Color dust(const std::array<float, 17>& c) {
  const double d1513 = difference(c[15], c[13]), d1411 = difference(c[14], c[11]), t13 = celsius(c[13]);
  if (!finite({d1513, d1411, t13})) return kTransparent;
  // The exponent of 0.4 lifts small green values: a difference of 9.75 is half the range and gives
  // about 0.758, stored as 193.
  return opaque(clamp01((d1513 + 6.7) / 9.3), std::pow(clamp01((d1411 + 0.5) / 20.5), 0.4),
                clamp01((t13 + 11.95) / 27.5));
}

Color day_cloud_phase(const std::array<float, 17>& c) {
  const double t13 = celsius(c[13]), c02 = percent(c[2]), c05 = percent(c[5]);
  if (!finite({t13, c02, c05})) return kTransparent;
  // Red is inverted, from 0 at 7.5 degrees to full at -53.5, so cold tops are red. Blue starts
  // only above 1 percent and is full at 59.
  return opaque(clamp01((7.5 - t13) / 61.0), clamp01(c02 / 78.0), clamp01((c05 - 1.0) / 58.0));
}

// Day terms weighted by the visible reflectance, night terms by the rest: a
// missing input only drops its own term; only the cloud-top temperature is essential.
Color day_night_cloud_micro_combo(const std::array<float, 17>& c) {
  const double t13 = celsius(c[13]);
  if (!std::isfinite(t13)) return kTransparent;
  const double c02 = percent(c[2]), c05 = percent(c[5]), t07 = celsius(c[7]), d1513 = difference(c[15], c[13]);
  // From 18 percent upwards the point counts wholly as day, and 9 percent gives an even mix. A
  // missing channel 2 gives weight 0, leaving the night terms at full strength.
  const double w = std::isfinite(c02) ? clamp01(c02 / 18.0) : 0.0;
  // Both arguments are computed before the call, so value may already be NaN; testing the input
  // keeps that NaN out of the sum.
  const auto term = [](double input, double value) { return std::isfinite(input) ? value : 0.0; };
  // A dropped term's weight is not handed to the other one, so the colour darkens. With 9 percent
  // and a difference of 3.5, green is 0.5 * 0.1125 + 0.5 * 0.5 = 0.30625, stored as 78.
  const double green = w * term(c02, clamp01(c02 / 80.0)) + (1.0 - w) * term(d1513, clamp01((d1513 + 5.0) / 17.0));
  const double blue = w * term(c05, clamp01(c05 / 65.0)) + (1.0 - w) * term(t07, clamp01((30.0 - t07) / 75.0));
  return opaque(clamp01((12.0 - t13) / 72.0), green, blue);
}

// Takes values already on the 0 to 255 scale, unlike to8, and limits both ends before the
// conversion.
std::uint8_t round_channel(double v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0)); }

struct Rgb {
  double r, g, b;
};

// The cold-cloud tint of the sandwich: grey-blue for warm tops, tan, cream,
// then near-white blue for the coldest.
std::array<std::uint8_t, 3> sandwich_ramp(double x) {
  const auto mix = [](Rgb a, Rgb b, double s) {
    return std::array<std::uint8_t, 3>{round_channel(a.r + (b.r - a.r) * s), round_channel(a.g + (b.g - a.g) * s),
                                       round_channel(a.b + (b.b - a.b) * s)};
  };
  constexpr Rgb k0{70, 78, 92}, k1{135, 105, 78}, k2{220, 215, 184}, k3{235, 250, 255};
  // Each segment rescales x to run from 0 to 1, so neighbouring segments meet at the same colour.
  // For x = 0.5 the second one has s = 0.17 / 0.33, about 0.515, giving 179, 162, 133.
  if (x < 0.33) return mix(k0, k1, x / 0.33);
  if (x < 0.66) return mix(k1, k2, (x - 0.33) / 0.33);
  return mix(k2, k3, (x - 0.66) / 0.34);
}

Color sandwich(const std::array<float, 17>& c) {
  const double c03 = percent(c[3]), t13 = celsius(c[13]);
  if (!finite({c03, t13})) return kTransparent;
  const double grey = to8(clamp01(c03 / 95.0));
  // 30 degrees and warmer give 0, -70 and colder give 1.
  const double x = clamp01((30.0 - t13) / 100.0);
  const auto ramp = sandwich_ramp(x);
  // The tint's share grows with coldness but stops at 0.65, so at least 35 percent of the visible
  // grey remains. At -20 degrees x is 0.5 and b is 0.325; a grey of 128 and a ramp red of 179
  // blend to 86.4 + 58.2, stored as 145.
  const double b = std::clamp(x * 0.65, 0.0, 0.65);
  const auto blend = [&](std::uint8_t r) { return round_channel(grey * (1.0 - b) + r * b); };
  return {blend(ramp[0]), blend(ramp[1]), blend(ramp[2]), 255};
}

}  // namespace

// The array is indexed by channel number, which is why it has 17 slots and the recipes never read
// slot 0.
Color composite_pixel(GoesAbiRgbCompositeStyle style, const std::array<float, 17>& values) {
  switch (style) {
    case Style::GeoColor:
    case Style::NaturalColor: return geocolor(values);
    case Style::FireTemperature: return fire_temperature(values);
    case Style::AirMass: return air_mass(values);
    case Style::Dust: return dust(values);
    case Style::Sandwich: return sandwich(values);
    case Style::DayCloudPhase: return day_cloud_phase(values);
    case Style::DayNightCloudMicroCombo: return day_night_cloud_micro_combo(values);
  }
  // Reached only by a style value that matches no case. Leaving out a default label lets compilers
  // warn when a new enumerator is not handled.
  return kTransparent;
}

float band_value(const ChannelTable& table, std::uint8_t channel, std::size_t index) {
  const auto it = table.find(channel);
  // The end test must come first, since the iterator may not be dereferenced when the channel is
  // absent.
  if (it == table.end() || index >= it->second.size()) {
    throw ProductsError::other(fmt::format(fmt::runtime(text::kMissingChannelValue), channel, index));
  }
  return it->second[index];
}

std::vector<Color> composite_rgba(GoesAbiRgbCompositeStyle style, const ChannelTable& table, std::size_t n) {
  // Each channel's array is looked up once; one too short fails at its first missing index.
  std::vector<std::pair<std::uint8_t, const float*>> inputs;
  for (std::uint8_t channel : required_channels(style)) {
    const auto it = table.find(channel);
    const std::size_t have = it == table.end() ? 0 : it->second.size();
    // Here have is the first index the channel cannot supply, or 0 when it is absent, so
    // band_value is certain to throw and name that index. This happens before the parallel work
    // starts.
    if (have < n) band_value(table, channel, have);
    inputs.emplace_back(channel, it->second.data());
  }
  std::vector<Color> rgba(n);
  constexpr std::size_t kBlock = 4096;
  // Each index belongs to one block, so tasks write separate elements of rgba and need no lock.
  oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<std::size_t>(0, n, kBlock), [&](const auto& range) {
    std::array<float, 17> values;
    // Slots outside the required channels stay NaN for the whole block. A recipe that reads a
    // channel missing from required_channels therefore sees missing data, not an arbitrary number.
    values.fill(std::numeric_limits<float>::quiet_NaN());
    for (std::size_t j = range.begin(); j != range.end(); ++j) {
      for (const auto& [channel, data] : inputs) values[channel] = data[j];
      rgba[j] = composite_pixel(style, values);
    }
  });
  return rgba;
}

}  // namespace ombrix_products::satellite::rgb
