// Flash markers: plus signs, oldest drawn first, white when new and dark red
// once `max_age_min` old, larger for larger flashes.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "ombrix_products/lightning.hpp"

namespace ombrix_products::lightning {
namespace {

using ombrix_render::request::Color;

struct Stop {
  double at;
  double r, g, b;
};
constexpr Stop kStops[] = {
    {0.0, 255, 255, 255}, {0.25, 255, 230, 128}, {0.5, 255, 160, 48}, {0.75, 255, 58, 31}, {1.0, 163, 8, 21}};

std::uint8_t channel(double lower, double upper, double t) {
  return static_cast<std::uint8_t>(std::min(255.0, std::round(lower + (upper - lower) * t)));
}

Color age_color(double a) {
  if (std::isnan(a)) return Color{163, 8, 21, 255};
  std::size_t k = 0;
  while (k + 2 < std::size(kStops) && a > kStops[k + 1].at) ++k;
  const Stop& lo = kStops[k];
  const Stop& hi = kStops[k + 1];
  const double width = hi.at - lo.at;
  const double t = std::fabs(width) < 1e-9 ? 0.0 : std::clamp((a - lo.at) / width, 0.0, 1.0);
  return Color{channel(lo.r, hi.r, t), channel(lo.g, hi.g, t), channel(lo.b, hi.b, t), 255};
}

std::uint32_t size_px(const std::optional<double>& area_m2) {
  // An area that is not a number says nothing about the flash: the smallest mark, as with none.
  const bool known = area_m2 && !std::isnan(*area_m2);
  const double s = known ? std::log10(std::max(*area_m2, 1.0)) - 6.0 : -6.0;
  return static_cast<std::uint32_t>(std::round(std::clamp(s / 3.0, 0.0, 1.0) * 8.0 + 4.0));
}

}  // namespace

std::vector<ombrix_render::request::ProjectedPointMarker> lightning_point_overlays(
    const std::vector<GlmFlash>& flashes, UtcNanos reference, const ombrix_render::projection::LambertConformal& projection,
    double max_age_min) {
  std::vector<std::int64_t> age_ms(flashes.size());
  for (std::size_t i = 0; i < flashes.size(); ++i) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(reference - flashes[i].time_utc).count();
    age_ms[i] = std::max<std::int64_t>(ms, 0);
  }
  std::vector<std::size_t> order(flashes.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return age_ms[a] > age_ms[b]; });

  const double window_min = std::max(max_age_min, 1.0);
  std::vector<ombrix_render::request::ProjectedPointMarker> out;
  out.reserve(flashes.size());
  for (const std::size_t i : order) {
    const GlmFlash& flash = flashes[i];
    const auto [x, y] = projection.project(flash.lon, std::clamp(flash.lat, -89.999, 89.999));
    const double a = std::min(static_cast<double>(age_ms[i]) / 60000.0 / window_min, 1.0);
    ombrix_render::request::ProjectedPointMarker marker;
    marker.x = x;
    marker.y = y;
    marker.color = age_color(a);
    marker.size_px = size_px(flash.area_m2);
    marker.line_width_px = 2;
    marker.style = 1;  // plus
    out.push_back(marker);
  }
  return out;
}

std::vector<ombrix_render::request::ProjectedPointMarker> outlined_markers(
    const std::vector<ombrix_render::request::ProjectedPointMarker>& markers) {
  // Two canvas pixels beyond each arm and on each side of it: one pixel of the picture at the
  // supersampling the lightning maps are drawn with.
  constexpr Color kOutline{28, 28, 28, 255};
  std::vector<ombrix_render::request::ProjectedPointMarker> out;
  out.reserve(markers.size() * 2);
  for (auto outline : markers) {
    outline.color = kOutline;
    outline.size_px += 2;
    outline.line_width_px += 4;
    out.push_back(outline);
  }
  out.insert(out.end(), markers.begin(), markers.end());
  return out;
}

}  // namespace ombrix_products::lightning
