// Storm-relative helicity with a built-in right-moving storm motion, and bulk
// wind shear, column by column.
#include "aero_math/composite.hpp"
#include "aero_math/error.hpp"
#include "aero_math/parallel.hpp"

#include <algorithm>
#include <cmath>

namespace aero_math::composite {

namespace {

constexpr double kMeanWindTop = 6000.0;      // m
constexpr double kStormDeviation = 7.5;      // m/s
constexpr double kMinimumShear = 0.1;        // m/s

struct Vector2 {
  double u, v;
};

// Height-weighted sums of the 0-6000 m wind and the depth they cover.
struct MeanWind {
  Vector2 wind;
  double depth;
};

// Returns sums, not a mean; the caller divides by depth. A layer that crosses 6000 m counts only
// for its part below: 5500 to 6500 m adds 500 m, weighted by the average wind of its two levels.
MeanWind mean_wind_0_6km(Slice h, Slice u, Slice v) {
  MeanWind m{{0.0, 0.0}, 0.0};
  for (std::size_t k = 0; k + 1 < h.size() && !(h[k] >= kMeanWindTop); ++k) {
    const double dz = std::min(h[k + 1], kMeanWindTop) - h[k];
    if (dz <= 0.0) continue;
    m.depth += dz;
    m.wind.u += dz * (u[k] + u[k + 1]) / 2.0;
    m.wind.v += dz * (v[k] + v[k + 1]) / 2.0;
  }
  return m;
}

// Shifts the mean wind 7.5 m/s to the right of the shear between the lowest level and 6000 m. With
// du = 20 and dv = 0, u stays as it is and v drops by 7.5.
Vector2 right_moving_storm_motion(Slice h, Slice u, Slice v, Vector2 mean) {
  const double du = interp_at_height(h, u, kMeanWindTop) - u[0];
  const double dv = interp_at_height(h, v, kMeanWindTop) - v[0];
  const double shear = std::sqrt(du * du + dv * dv);
  // A shear this weak gives no usable direction, and the test also keeps the divisor away from
  // zero. The negated form sends a NaN shear here too.
  if (!(shear > kMinimumShear)) return mean;
  return {mean.u + kStormDeviation * dv / shear, mean.v - kStormDeviation * du / shear};
}

// Sums one cross product of storm-relative winds per layer. Wind turning clockwise with height
// counts as positive: with a storm at rest, (0, 10) below and (10, 0) above add 100.
double helicity_over_layers(Slice h, Slice u, Slice v, double depth, Vector2 storm) {
  double sum = 0.0;
  for (std::size_t k = 0; k + 1 < h.size() && h[k] < depth; ++k) {
    const double top = std::min(h[k + 1], depth);
    // Skips layers whose height repeats or falls.
    if (!(h[k] < top)) continue;
    double u_top = u[k + 1];
    double v_top = v[k + 1];
    // The layer that crosses depth is cut there, with its top wind interpolated: for a depth of
    // 3000 m in a layer from 2500 to 3500 m, f is 0.5.
    if (h[k + 1] > depth) {
      const double f = (depth - h[k]) / (h[k + 1] - h[k]);
      u_top = u[k] + f * (u[k + 1] - u[k]);
      v_top = v[k] + f * (v[k + 1] - v[k]);
    }
    sum += (v[k] - storm.v) * (u_top - storm.u) - (u[k] - storm.u) * (v_top - storm.v);
  }
  return sum;
}

struct OrientedColumn {
  std::vector<double> h, u, v;
};

// The cell's column, lowest height first, in this thread's lists: a grid's columns are read one
// after another, and lists of their own would be three allocations per cell. The volumes'
// lengths are checked once per grid by the caller.
const OrientedColumn& oriented_wind_column(Slice u, Slice v, Slice h, std::size_t nx, std::size_t ny, std::size_t nz,
                                           std::size_t cell) {
  // The returned reference holds this cell's values only until the same thread calls again, so a
  // job must finish with one column before it reads another.
  thread_local OrientedColumn c;
  const std::size_t plane = nx * ny;
  for (auto* list : {&c.h, &c.u, &c.v}) list->resize(nz);
  for (std::size_t k = 0; k < nz; ++k) {
    c.h[k] = h[k * plane + cell];
    c.u[k] = u[k * plane + cell];
    c.v[k] = v[k * plane + cell];
  }
  orient_heights_ascending(c.h, c.u, c.v);
  return c;
}

void check_wind_volumes(const char* function, Slice u, Slice v, Slice h, std::size_t nx, std::size_t ny,
                        std::size_t nz) {
  const std::size_t n = checks::grid_size(function, nx, ny, nz);
  checks::length(function, "u", u, n);
  checks::length(function, "v", v, n);
  checks::length(function, "height", h, n);
}

}  // namespace

// Heights are compared with 6000 m and depth as given, with no ground height subtracted, and must
// ascend because level 0 serves as the lowest wind.
double storm_relative_helicity_column(Slice h, Slice u, Slice v, double depth) {
  checks::same_lengths("storm_relative_helicity_column", {h, u, v});
  if (h.size() < 2) return 0.0;
  const MeanWind mean = mean_wind_0_6km(h, u, v);
  // Zero depth means no layer below 6000 m, and the division below would fail; a NaN depth, left
  // by a missing height, also returns 0 here.
  if (!(mean.depth > 0.0)) return 0.0;
  const Vector2 mean_wind{mean.wind.u / mean.depth, mean.wind.v / mean.depth};
  const Vector2 storm = right_moving_storm_motion(h, u, v, mean_wind);
  return helicity_over_layers(h, u, v, depth, storm);
}

// Lookups clamp to the column's ends, so a column that stops below top uses its highest wind. A
// single level gives 0 and an empty column NaN.
double bulk_shear_column(Slice h, Slice u, Slice v, double bottom, double top) {
  checks::same_lengths("bulk_shear_column", {h, u, v});
  const double du = interp_at_height(h, u, top) - interp_at_height(h, u, bottom);
  const double dv = interp_at_height(h, v, top) - interp_at_height(h, v, bottom);
  return std::sqrt(du * du + dv * dv);
}

std::vector<double> compute_srh(Slice u, Slice v, Slice h, std::size_t nx, std::size_t ny, std::size_t nz,
                                double depth) {
  check_wind_volumes("compute_srh", u, v, h, nx, ny, nz);
  // Each job returns its cell's value, and map_indices puts it in that cell's slot, which keeps
  // grid order.
  return parallel::map_indices(nx * ny, [&](std::size_t cell) {
    const OrientedColumn& c = oriented_wind_column(u, v, h, nx, ny, nz, cell);
    return storm_relative_helicity_column(c.h, c.u, c.v, depth);
  });
}

std::vector<double> compute_shear(Slice u, Slice v, Slice h, std::size_t nx, std::size_t ny, std::size_t nz,
                                  double bottom, double top) {
  check_wind_volumes("compute_shear", u, v, h, nx, ny, nz);
  return parallel::map_indices(nx * ny, [&](std::size_t cell) {
    const OrientedColumn& c = oriented_wind_column(u, v, h, nx, ny, nz, cell);
    return bulk_shear_column(c.h, c.u, c.v, bottom, top);
  });
}

}  // namespace aero_math::composite
