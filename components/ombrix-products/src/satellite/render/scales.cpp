// The colour scales of the ABI channels: reflectance in grey, water vapour from
// white through blue and purple to brown, the window channels from white
// (cold cloud tops) to black, and the shortwave window running dark to white.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "ombrix_products/error.hpp"
#include "ombrix_products/satellite/render.hpp"
#include "satellite/texts.hpp"

namespace ombrix_products::satellite::render {

namespace {

constexpr ColorStop stop(double v, std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {v, Color{r, g, b, 255}}; }

// In every table the stops ascend, the first one sits at minimum and the last one at maximum, so
// the colours cover the whole range of levels. Keep that when editing a row, since colour_at
// searches the stops in order.
struct ChannelScale {
  double minimum, maximum, step;
  std::vector<ColorStop> stops;
};

// Builds the table anew on each call. A band outside 1 to 16 has no scale and throws.
ChannelScale channel_scale(std::uint8_t band) {
  switch (band) {
    // The six reflectance bands share one ramp over 0 to 1. The other bands each have a range and
    // stops of their own.
    case 1: case 2: case 3: case 4: case 5: case 6:
      return {0, 1, 0.0125,
              {stop(0, 3, 5, 8), stop(0.18, 24, 29, 35), stop(0.36, 61, 69, 78), stop(0.56, 118, 128, 138),
               stop(0.76, 190, 197, 204), stop(1, 252, 253, 254)}};
    case 7:
      return {240, 430, 2,
              {stop(240, 5, 9, 18), stop(270, 28, 44, 78), stop(295, 58, 85, 103), stop(315, 98, 104, 88),
               stop(335, 156, 130, 58), stop(355, 219, 135, 34), stop(375, 224, 61, 31), stop(395, 196, 28, 72),
               stop(415, 255, 236, 180), stop(430, 255, 255, 255)}};
    case 8:
      return {184, 268, 1,
              {stop(184, 252, 253, 255), stop(196, 200, 229, 242), stop(210, 66, 129, 195), stop(226, 68, 80, 151),
               stop(240, 112, 78, 128), stop(254, 151, 113, 82), stop(260, 90, 80, 65), stop(268, 38, 38, 36)}};
    case 9:
      return {188, 276, 1,
              {stop(188, 252, 253, 255), stop(200, 200, 229, 242), stop(214, 78, 145, 198), stop(230, 68, 80, 151),
               stop(244, 112, 78, 128), stop(258, 151, 113, 82), stop(268, 90, 80, 65), stop(276, 38, 38, 36)}};
    case 10:
      return {196, 286, 1,
              {stop(196, 252, 252, 255), stop(208, 194, 224, 239), stop(222, 97, 158, 205), stop(236, 70, 91, 160),
               stop(250, 116, 79, 135), stop(264, 159, 117, 84), stop(276, 98, 85, 68), stop(286, 43, 42, 39)}};
    case 11:
      return {188, 325, 1.5,
              {stop(188, 255, 255, 255), stop(202, 207, 234, 252), stop(216, 122, 191, 231), stop(230, 76, 124, 190),
               stop(244, 84, 78, 139), stop(258, 103, 93, 111), stop(274, 95, 95, 95), stop(292, 61, 61, 61),
               stop(310, 31, 31, 31), stop(325, 8, 8, 8)}};
    case 12:
      return {190, 320, 1.5,
              {stop(190, 252, 251, 255), stop(205, 201, 223, 245), stop(220, 129, 169, 218), stop(235, 94, 104, 174),
               stop(250, 119, 82, 139), stop(265, 153, 112, 91), stop(282, 107, 100, 91), stop(300, 59, 59, 59),
               stop(320, 12, 12, 12)}};
    case 13:
      return {188, 328, 1.5,
              {stop(188, 255, 255, 255), stop(202, 218, 239, 254), stop(216, 143, 204, 235), stop(230, 83, 146, 202),
               stop(244, 67, 91, 154), stop(258, 87, 76, 122), stop(272, 99, 95, 102), stop(288, 72, 72, 72),
               stop(306, 36, 36, 36), stop(328, 4, 4, 4)}};
    case 14:
      return {188, 330, 1.5,
              {stop(188, 255, 255, 255), stop(204, 225, 238, 250), stop(220, 157, 196, 222), stop(236, 91, 137, 185),
               stop(252, 86, 85, 132), stop(268, 102, 96, 101), stop(286, 76, 76, 76), stop(306, 37, 37, 37),
               stop(330, 5, 5, 5)}};
    case 15:
      return {188, 330, 1.5,
              {stop(188, 255, 255, 255), stop(204, 224, 237, 248), stop(220, 158, 193, 216), stop(236, 104, 137, 178),
               stop(252, 96, 86, 132), stop(268, 117, 97, 94), stop(286, 83, 78, 72), stop(306, 39, 39, 37),
               stop(330, 5, 5, 5)}};
    case 16:
      return {188, 315, 1.5,
              {stop(188, 255, 255, 255), stop(202, 218, 232, 253), stop(216, 148, 188, 231), stop(230, 91, 120, 194),
               stop(244, 95, 80, 151), stop(258, 125, 89, 124), stop(274, 96, 91, 88), stop(294, 48, 48, 48),
               stop(315, 7, 7, 7)}};
    default:
      throw ProductsError::other(fmt::format(fmt::runtime(text::kChannelOutOfRange), band));
  }
}

// Keeps the drift of repeated addition out of the levels. A step of 0.0125 does not fit three
// decimals, so those levels come out as 0, 0.013, 0.025 and so on, not evenly spaced.
double round3(double v) { return std::round(v * 1000.0) / 1000.0; }  // std::round: halves away from zero

// The difference is taken in double because upper may be darker than lower. From 5 to 28 at t =
// 1/30 the result is 5.77, stored as 6.
std::uint8_t channel_mix(std::uint8_t lower, std::uint8_t upper, double t) {
  const double v = std::round(lower + (double(upper) - double(lower)) * t);
  return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

// Needs at least one stop and stops in ascending order. Values outside the stops take the colour
// of the nearest end, with no extrapolation.
Color colour_at(std::span<const ColorStop> stops, double m) {
  if (m <= stops.front().value) return stops.front().color;
  for (std::size_t i = 1; i < stops.size(); ++i) {
    // The first stop at or above m closes the segment. A value exactly on a stop therefore gets t
    // = 1 and that stop's own colour.
    if (stops[i].value < m) continue;
    const ColorStop& lo = stops[i - 1];
    const ColorStop& hi = stops[i];
    const double span = hi.value - lo.value;
    const double t = span == 0.0 ? 0.0 : std::clamp((m - lo.value) / span, 0.0, 1.0);
    return {channel_mix(lo.color.r, hi.color.r, t), channel_mix(lo.color.g, hi.color.g, t),
            channel_mix(lo.color.b, hi.color.b, t), channel_mix(lo.color.a, hi.color.a, t)};
  }
  return stops.back().color;
}

}  // namespace

// Each pair of neighbouring levels gets one colour, so n levels carry n - 1 colours. Band 7 runs
// from 240 to 430 by 2, which makes 96 levels and 95 colours.
DiscreteColorScale smooth_scale(std::span<const ColorStop> stops, double minimum, double maximum, double step) {
  DiscreteColorScale scale;
  scale.extend = ombrix_render::request::ExtendMode::Both;
  if (minimum < maximum) {
    // A step that cannot advance would never end; such a scale is only its end.
    if (!(step > 0.0) || !std::isfinite(step)) {
      scale.levels = {minimum, maximum};
    } else {
      for (double v = minimum; v < maximum; v += step) scale.levels.push_back(round3(v));
      // The loop stops short of the maximum, so it is added here and the last interval may be
      // narrower. Band 11 steps by 1.5 from 188 to 324.5 and then closes at 325.
      scale.levels.push_back(maximum);
    }
  } else {
    // An empty or reversed range leaves one level, and so no intervals and no colours.
    scale.levels = {maximum};
  }
  // colour_at reads the first stop, so it must not be reached without any. The levels are still
  // returned, without colours.
  if (stops.empty()) return scale;
  for (std::size_t i = 1; i < scale.levels.size(); ++i) {
    // The colour is taken at the middle of the interval. Band 7's first interval, 240 to 242, is
    // coloured at 241, one thirtieth of the way from the first stop to the second, giving 6, 10,
    // 20.
    scale.colors.push_back(colour_at(stops, (scale.levels[i - 1] + scale.levels[i]) / 2.0));
  }
  return scale;
}

DiscreteColorScale goes_abi_channel_scale(std::uint8_t band) {
  const ChannelScale s = channel_scale(band);
  return smooth_scale(s.stops, s.minimum, s.maximum, s.step);
}

}  // namespace ombrix_products::satellite::render
