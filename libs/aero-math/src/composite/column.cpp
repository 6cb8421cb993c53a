// Column access shared by the composite kernels.
#include "aero_math/composite.hpp"
#include "aero_math/error.hpp"

#include <algorithm>
#include <limits>

namespace aero_math::composite {

std::vector<double> extract_column(Slice volume, std::size_t nx, std::size_t ny, std::size_t nz, std::size_t j,
                                   std::size_t i) {
  // grid_size multiplies nx * ny first and refuses overflow, so the plain products below cannot
  // wrap.
  checks::length("extract_column", "volume", volume, checks::grid_size("extract_column", nx, ny, nz));
  if (j >= ny || i >= nx) throw InputError("extract_column: the point lies outside the grid");
  const std::size_t plane = nx * ny;
  // Row-major position within one level: with nx = 4, the point j = 2, i = 1 is cell 9.
  const std::size_t cell = j * nx + i;
  std::vector<double> column(nz);
  for (std::size_t k = 0; k < nz; ++k) column[k] = volume[k * plane + cell];
  return column;
}

double interp_at_height(Slice h, Slice v, double target) {
  checks::same_lengths("interp_at_height", {h, v});
  if (h.empty()) return std::numeric_limits<double>::quiet_NaN();
  if (target <= h.front()) return v.front();
  if (target >= h.back()) return v.back();
  for (std::size_t i = 1; i < h.size(); ++i) {
    // With ascending heights the first layer that matches has its lower height strictly below the
    // target, so the divisor is positive even when heights repeat. Between 10 m and 50 m, a target
    // of 20 m takes a quarter of the step.
    if (h[i - 1] <= target && target <= h[i]) {
      return v[i - 1] + (target - h[i - 1]) / (h[i] - h[i - 1]) * (v[i] - v[i - 1]);
    }
  }
  // Reached when no layer brackets the target, as with a NaN target, which fails every comparison.
  return v.back();
}

void orient_heights_ascending(std::vector<double>& h, std::vector<double>& u, std::vector<double>& v) {
  // Only the end heights decide, and a NaN at either end leaves the order alone.
  if (h.size() > 1 && h.front() > h.back()) {
    std::reverse(h.begin(), h.end());
    std::reverse(u.begin(), u.end());
    std::reverse(v.begin(), v.end());
  }
}

}  // namespace aero_math::composite
