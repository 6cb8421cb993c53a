// Pressure-weighted layer means, the storm motion and the storm-relative inflow.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "plumera/parcel_steps.hpp"

namespace plumera {

namespace {

constexpr double kBunkersDeviation = 7.5;

// Relative tolerance with a small absolute part: about 1 Pa at 100000 Pa.
double tolerance_of(double pressure) { return std::abs(pressure) * 1e-5 + 1e-8; }

// The end checks are needed because interp_pressure_to_height extrapolates, and a layer bound must
// not leave the column's pressure range.
double pressure_at_height(std::span<const double> pressures, std::span<const double> heights,
                          double z) {
  if (z <= heights.front()) return pressures.front();
  if (z >= heights.back()) return pressures.back();
  return interp_pressure_to_height(heights, pressures, z);
}

// Linear in the logarithm of pressure, over pressures that fall with the index, and held at the
// end values outside. Between 100000 and 50000 Pa the halfway value lies near 70711 Pa, not 75000.
double value_at_pressure(std::span<const double> pressures, std::span<const double> values,
                         double p) {
  const std::size_t n = pressures.size();
  if (p >= pressures.front()) return values.front();
  if (p <= pressures.back()) return values[n - 1];
  std::size_t i = 1;
  while (i < n - 1 && !(pressures[i] <= p)) ++i;
  const double log_lower = std::log(pressures[i - 1]);
  const double log_upper = std::log(pressures[i]);
  return values[i - 1] +
         (values[i] - values[i - 1]) * ((std::log(p) - log_lower) / (log_upper - log_lower));
}

bool has_near(const std::vector<double>& pressures, double target) {
  const double tol = tolerance_of(target);
  return std::any_of(pressures.begin(), pressures.end(),
                     [&](double p) { return std::abs(p - target) <= tol; });
}

// Collects the column's levels inside the layer and adds each bound that has no level within
// tolerance, so the integration covers the full layer without a nearly duplicate point.
std::vector<double> layer_pressures(std::span<const double> pressures, double p_bottom,
                                    double p_top) {
  std::vector<double> listed;
  for (const double p : pressures) {
    if (p >= p_top - tolerance_of(p_top) && p <= p_bottom + tolerance_of(p_bottom)) {
      listed.push_back(p);
    }
  }
  // Both checks come before either bound is added. Otherwise, in a very thin layer, the added
  // bottom could pass for the top.
  const bool bottom_listed = has_near(listed, p_bottom);
  const bool top_listed = has_near(listed, p_top);
  if (!bottom_listed) listed.push_back(p_bottom);
  if (!top_listed) listed.push_back(p_top);
  // Ascending pressures make the steps and the span in the average positive.
  std::sort(listed.begin(), listed.end());
  return listed;
}

std::vector<double> heights_above_first(const EnvironmentColumn& column) {
  std::vector<double> above(column.height.size());
  for (std::size_t i = 0; i < above.size(); ++i) above[i] = column.height[i] - column.height[0];
  return above;
}

}  // namespace

// Trapezoidal mean over pressure. With 90000, 95000 and 100000 Pa and values 20, 10 and 5, the
// integral is 75000 + 37500 and the mean 11.25. The bottom and depth are in metres above the first
// level.
double weighted_continuous_average_height(std::span<const double> pressures,
                                          std::span<const double> heights_above_first,
                                          std::span<const double> values, double bottom,
                                          double depth) {
  if (pressures.empty() || heights_above_first.size() != pressures.size() ||
      values.size() != pressures.size()) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  const double p_bottom = pressure_at_height(pressures, heights_above_first, bottom);
  const double p_top = pressure_at_height(pressures, heights_above_first, bottom + depth);
  const std::vector<double> listed = layer_pressures(pressures, p_bottom, p_top);
  const double span = listed.back() - listed.front();
  // A layer without thickness has no mean and takes the lowest level's value. This also happens to
  // a layer wholly above the column, whose two bounds are both held at the top pressure.
  if (listed.size() < 2 || std::abs(span) < 1e-12) return values.front();

  double integral = 0.0;
  double previous = value_at_pressure(pressures, values, listed[0]);
  for (std::size_t k = 1; k < listed.size(); ++k) {
    const double current = value_at_pressure(pressures, values, listed[k]);
    integral += (listed[k] - listed[k - 1]) * (previous + current) / 2.0;
    previous = current;
  }
  return integral / span;
}

// The mean wind of the lowest 6 km, moved sideways from the shear between the lowest 500 m and the
// layer from 5.5 to 6 km.
StormMotion storm_motion_from_profile(const EnvironmentColumn& column, StormMotionType type) {
  const std::vector<double> above = heights_above_first(column);
  const auto layer_mean = [&](double bottom, double depth) {
    return StormMotion{
        weighted_continuous_average_height(column.pressure, above, column.u, bottom, depth),
        weighted_continuous_average_height(column.pressure, above, column.v, bottom, depth)};
  };
  const StormMotion mean = layer_mean(0.0, 6000.0);
  if (type == StormMotionType::MeanWind) return mean;
  const StormMotion low = layer_mean(0.0, 500.0);
  const StormMotion high = layer_mean(5500.0, 500.0);
  const double su = high.u - low.u;
  const double sv = high.v - low.v;
  const double magnitude = std::sqrt(su * su + sv * sv);
  // Without shear there is no direction to deviate in, and the division below would fail.
  if (magnitude < 1e-12) return mean;
  // For shear (20, 0) the right mover gets 7.5 subtracted from v and the left mover 7.5 added.
  // Every type other than MeanWind and LeftMoving takes the right-moving branch.
  const double sign = type == StormMotionType::LeftMoving ? -1.0 : 1.0;
  return StormMotion{mean.u + sign * kBunkersDeviation * sv / magnitude,
                     mean.v + sign * kBunkersDeviation * -su / magnitude};
}

// A plain mean over the levels between the two heights, both included, with no interpolation to
// the bounds and no weighting by spacing. It is 0 when no level falls inside.
double inflow_storm_relative_speed(const EnvironmentColumn& column, StormMotion storm,
                                   double bottom_m, double top_m) {
  double sum = 0.0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < column.height.size(); ++i) {
    const double above = column.height[i] - column.height[0];
    if (above < bottom_m || above > top_m) continue;
    const double du = column.u[i] - storm.u;
    const double dv = column.v[i] - storm.v;
    sum += std::sqrt(du * du + dv * dv);
    ++count;
  }
  return count == 0 ? 0.0 : sum / static_cast<double>(count);
}

}  // namespace plumera
