// Channels of other resolutions brought onto the reference channel's grid: the
// fixed-grid axes are separable, so one bracket per column and one per row
// serve every point.
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <limits>
#include <cmath>

#include "ombrix_products/satellite/rgb.hpp"

namespace ombrix_products::satellite::rgb {

namespace {

// Finds the two neighbouring axis entries around u and how far u lies between them. The axis must
// run steadily in one direction, rising or falling; a position outside it gets a default sample
// and is not extrapolated.
AxisSample sample_on(std::span<const double> axis, double u) {
  const std::size_t n = axis.size();
  if (n == 0 || !std::isfinite(u)) return {};
  // One entry forms no interval, so only a position that practically equals it is accepted.
  if (n == 1) return std::abs(u - axis[0]) <= 1e-10 ? AxisSample{true, 0, 0, 0.0f} : AxisSample{};
  const bool ascending = axis[n - 1] >= axis[0];
  const double lo = ascending ? axis[0] : axis[n - 1], hi = ascending ? axis[n - 1] : axis[0];
  if (u < lo || u > hi) return {};
  std::size_t lower = 0, upper = n - 1;
  // Bisection keeps u between the entries at lower and upper until they are neighbours. On the
  // axis 3, 2, 1, 0 with u = 2.25, upper drops to 1 and lower stays 0.
  while (upper - lower > 1) {
    const std::size_t mid = (lower + upper) / 2;
    if (ascending ? u >= axis[mid] : u <= axis[mid]) {
      lower = mid;
    } else {
      upper = mid;
    }
  }
  const double d = axis[upper] - axis[lower];
  // On a falling axis both differences are negative and the signs cancel: -0.75 / -1 gives 0.75.
  // Nearly equal entries give 0 to avoid dividing by almost nothing.
  double t = std::abs(d) <= 1e-15 ? 0.0 : std::clamp((u - axis[lower]) / d, 0.0, 1.0);
  return {true, lower, upper, static_cast<float>(t)};
}

}  // namespace

std::vector<AxisSample> build_axis_resample(std::span<const double> source, std::span<const double> target) {
  std::vector<AxisSample> out;
  out.reserve(target.size());
  for (double u : target) out.push_back(sample_on(source, u));
  return out;
}

// Both arrays are stored row by row. The column samples must come from an axis of src_nx entries,
// because at checks only the combined index and a larger column would read from the next row.
std::vector<float> resample_channel(std::span<const float> source, std::size_t src_nx,
                                    std::span<const AxisSample> column_samples,
                                    std::span<const AxisSample> row_samples) {
  const std::size_t nx = column_samples.size(), ny = row_samples.size();
  std::vector<float> out(nx * ny, std::numeric_limits<float>::quiet_NaN());
  const auto at = [&](std::size_t r, std::size_t c) -> float {
    const std::size_t k = r * src_nx + c;
    return k < source.size() ? source[k] : std::numeric_limits<float>::quiet_NaN();
  };
  oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<std::size_t>(0, ny), [&](const auto& range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i) {
      const AxisSample& rs = row_samples[i];
      if (!rs.valid) continue;
      // Each task fills whole rows of its own, so the writes never overlap.
      float* row = out.data() + i * nx;
      const float ty = rs.t;
      for (std::size_t j = 0; j < nx; ++j) {
        const AxisSample& cs = column_samples[j];
        if (!cs.valid) continue;
        const float tx = cs.t;
        const float p = at(rs.lower, cs.lower), q = at(rs.lower, cs.upper);
        const float r = at(rs.upper, cs.lower), s = at(rs.upper, cs.upper);
        if (std::isfinite(p) && std::isfinite(q) && std::isfinite(r) && std::isfinite(s)) {
          // Blends along the columns first, then between the rows: corners 1, 3, 5, 7 with tx =
          // 0.5 and ty = 0.25 give 0.75 * 2 + 0.25 * 6 = 3.
          row[j] = (1.0f - ty) * ((1.0f - tx) * p + tx * q) + ty * ((1.0f - tx) * r + tx * s);
        } else {
          // One missing corner, even one of zero weight, rules out blending. The first finite
          // corner in this order is used, not the nearest; with none, the point stays NaN.
          for (float v : {p, q, r, s}) {
            if (std::isfinite(v)) {
              row[j] = v;
              break;
            }
          }
        }
      }
    }
  });
  return out;
}

}  // namespace ombrix_products::satellite::rgb
