// Choosing a projection from the coordinates of a grid.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include "ombrix_render/projection.hpp"
#include "projection/internal.hpp"

namespace ombrix_render::projection {
namespace {

struct LatRange {
  double min, max;
};

// Skips NaN and infinities, and returns none when nothing finite is left.
std::optional<LatRange> finite_latitude_range(std::span<const float> lat) {
  std::optional<LatRange> r;
  for (float v : lat) {
    if (!std::isfinite(v)) continue;
    if (!r) r = LatRange{v, v};
    r->min = std::min<double>(r->min, v);
    r->max = std::max<double>(r->max, v);
  }
  return r;
}

// 360 minus the largest gap between distinct longitudes on the circle.
std::optional<double> longitude_coverage(std::span<const float> lon) {
  std::vector<double> values;
  for (float v : lon) {
    if (!std::isfinite(v)) continue;
    // Brings the value into [0, 360), so that -10 and 350 count as the same meridian.
    double w = std::fmod(double(v), 360.0);
    if (w < 0.0) w += 360.0;
    values.push_back(w);
  }
  std::sort(values.begin(), values.end());
  std::vector<double> distinct;
  for (double v : values) {
    if (distinct.empty() || std::abs(v - distinct.back()) > 1e-9) distinct.push_back(v);
  }
  if (distinct.size() < 2) return std::nullopt;
  // The gap across 0 is handled apart from the loop. For 10, 20 and 350 it is 20, the others are
  // 10 and 330, and the coverage comes out as 30.
  double largest = distinct.front() + 360.0 - distinct.back();
  for (std::size_t i = 1; i < distinct.size(); ++i) largest = std::max(largest, distinct[i] - distinct[i - 1]);
  return std::clamp(360.0 - largest, 0.0, 360.0);
}

// Chooses the two standard parallels from the latitude range. Ranges across the equator and ranges
// under 6 degrees get a single parallel, given twice; wider ones get two, set in from the ends.
ProjectionSpec::LambertConformal fitted_cone(LatRange r, double centre) {
  double t1 = 0.0, t2 = 0.0;
  const double span = r.max - r.min;
  if (r.max > 0.0 && r.min < 0.0) {
    double t = r.max >= std::abs(r.min) ? r.max : r.min;
    const double sign = t < 0.0 ? -1.0 : 1.0;
    t = std::max(0.75 * t, 5.0 * sign);
    t1 = t2 = safe_latitude(t);
  } else if (span < 6.0) {
    t1 = t2 = safe_latitude((r.max + r.min) / 2.0);
  } else {
    // The inset is a sixth of the span, held between 2 and 12 degrees: 25 to 49 gives an inset of
    // 4 and parallels at 29 and 45.
    const double d = std::clamp(span / 6.0, 2.0, 12.0);
    t1 = safe_latitude(r.min + d);
    t2 = safe_latitude(r.max - d);
    // Parallels this close are made equal, so that cone_constant takes its single-parallel branch
    // and does not divide one tiny difference by another.
    if (std::abs(t1 - t2) < 0.25) t2 = t1;
  }
  return {t1, t2, centre};
}

}  // namespace

// Sums unit vectors and takes the angle of the sum, so 179 and -179 average to 180 and not to 0.
std::optional<double> circular_mean_longitude(std::span<const float> lon) {
  double s = 0.0, c = 0.0;
  bool any = false;
  for (float v : lon) {
    if (!std::isfinite(v)) continue;
    const double r = double(v) * std::numbers::pi / 180.0;
    s += std::sin(r);
    c += std::cos(r);
    any = true;
  }
  if (!any) return std::nullopt;
  if (std::abs(s) < 1e-9 && std::abs(c) < 1e-9) return 0.0;
  return wrap_longitude(std::atan2(s, c) * 180.0 / std::numbers::pi);
}

std::optional<std::pair<double, double>> finite_latitude_extremes(std::span<const float> lat) {
  const auto r = finite_latitude_range(lat);
  if (!r) return std::nullopt;
  return std::make_pair(r->min, r->max);
}

ProjectionSpec ProjectionSpec::infer_from_latlon_grid(std::span<const float> lat, std::span<const float> lon) {
  const auto range = finite_latitude_range(lat);
  // Returning the Infer spec again means that no choice was possible; resolved_projector checks
  // for it and throws.
  if (!range) return infer();
  const auto centre = circular_mean_longitude(lon);
  if (!centre) return infer();
  if (const auto coverage = longitude_coverage(lon)) {
    // Both conditions must hold for a grid to count as global. A tall but narrow strip still gets
    // a cone.
    if (range->max - range->min >= 100.0 && *coverage >= 300.0) return geographic();
  }
  return ProjectionSpec{fitted_cone(*range, *centre)};
}

}  // namespace ombrix_render::projection
