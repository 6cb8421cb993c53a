/*
 * Reads a profile at a given height, linearly between levels. The two functions differ beyond the
 * ends: interp_profile_at_height holds the end value, while interp_pressure_to_height continues
 * the line through the two outermost levels. Both return NaN when there are no heights or fewer
 * values than heights.
 */
#include <cmath>
#include <limits>

#include "height_bracket.hpp"
#include "plumera/parcel_steps.hpp"

namespace plumera {

namespace {

double line_through(std::span<const double> heights, std::span<const double> values,
                    std::size_t lower, std::size_t upper, double z) {
  const double dz = heights[upper] - heights[lower];
  // Levels at practically the same height give the lower one's value, which avoids dividing by
  // zero.
  if (std::abs(dz) < 1e-12) return values[lower];
  return values[lower] + (values[upper] - values[lower]) * ((z - heights[lower]) / dz);
}

}  // namespace

double interp_profile_at_height(std::span<const double> heights, std::span<const double> values,
                                double z) {
  if (heights.empty() || values.size() < heights.size()) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  return detail::clamped_bracket(heights, z).apply(values);
}

double interp_pressure_to_height(std::span<const double> heights,
                                 std::span<const double> pressures, double z) {
  const std::size_t n = heights.size();
  if (n == 0 || pressures.size() < n) return std::numeric_limits<double>::quiet_NaN();
  if (n == 1) return pressures[0];
  // With heights 0 and 100 m and pressures 100000 and 98800 Pa, z = -50 m gives 100600 Pa.
  if (z <= heights[0]) return line_through(heights, pressures, 0, 1, z);
  if (z >= heights[n - 1]) return line_through(heights, pressures, n - 2, n - 1, z);
  std::size_t i = 1;
  while (i < n - 1 && !(z <= heights[i])) ++i;
  return line_through(heights, pressures, i - 1, i, z);
}

}  // namespace plumera
