/*
 * Estimates storm motion from one wind column. The pressure-weighted mean wind over the lowest 6
 * km is shifted 7.5 to each side, at right angles to the shear between the 0-500 m and 5500-6000 m
 * layer means. Layer bounds count from the first height, so the column has to be stored bottom
 * first.
 */
#include <cmath>
#include <vector>

#include "aero_math/composite.hpp"
#include "calcora/calc/wind.hpp"

namespace calcora::calc::wind {

namespace {

constexpr double kDeviation = 7.5;

using aero_math::composite::interp_at_height;

// Pressure-weighted mean of one wind component over [bottom, top]: the
// interpolated end values and every level strictly between them, trapezoids in pressure.
double layer_mean(std::span<const double> p, std::span<const double> c,
                  std::span<const double> z, double bottom, double top) {
  std::vector<double> pressures{interp_at_height(z, p, bottom)};
  std::vector<double> values{interp_at_height(z, c, bottom)};
  for (std::size_t k = 0; k < z.size(); ++k) {
    if (z[k] > bottom && z[k] < top) {
      pressures.push_back(p[k]);
      values.push_back(c[k]);
    }
  }
  pressures.push_back(interp_at_height(z, p, top));
  values.push_back(interp_at_height(z, c, top));

  double weighted = 0.0;
  double pressure_sum = 0.0;
  for (std::size_t k = 0; k + 1 < values.size(); ++k) {
    const double dp = pressures[k] - pressures[k + 1];
    weighted += dp * (values[k] + values[k + 1]) / 2.0;
    pressure_sum += dp;
  }
  // Written as a negated comparison so that a NaN sum is caught too; a layer without pressure
  // depth gives its bottom value instead of a division by nearly zero.
  if (!(std::abs(pressure_sum) > 1e-10)) return values.front();
  return weighted / pressure_sum;
}

}  // namespace

BunkersStormMotion bunkers_storm_motion(std::span<const double> pressure_hpa,
                                        std::span<const double> u, std::span<const double> v,
                                        std::span<const double> height) {
  const double z0 = height.empty() ? 0.0 : height.front();
  const auto mean_over = [&](std::span<const double> c, double bottom, double top) {
    return layer_mean(pressure_hpa, c, height, z0 + bottom, z0 + top);
  };
  const double mean_u = mean_over(u, 0.0, 6000.0);
  const double mean_v = mean_over(v, 0.0, 6000.0);
  const double du = mean_over(u, 5500.0, 6000.0) - mean_over(u, 0.0, 500.0);
  const double dv = mean_over(v, 5500.0, 6000.0) - mean_over(v, 0.0, 500.0);
  const double shear = std::sqrt(du * du + dv * dv);
  // Without shear there is no direction to deviate in, so both movers equal the mean.
  if (shear < 1e-10) return {mean_u, mean_v, mean_u, mean_v, mean_u, mean_v};
  // (dv, -du) is the shear turned clockwise: du = 22, dv = 0 gives a deviation of (0, -7.5).
  const double deviation_u = kDeviation * dv / shear;
  const double deviation_v = kDeviation * -du / shear;
  return {mean_u + deviation_u, mean_v + deviation_v, mean_u - deviation_u,
          mean_v - deviation_v, mean_u, mean_v};
}

}  // namespace calcora::calc::wind
