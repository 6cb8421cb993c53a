#pragma once
// An HRRR-like Lambert conformal grid (tangent at 38.5 N, centred on 97.5 W)
// at a coarse spacing, its coordinates from the spherical inverse projection.

#include <cmath>
#include <cstddef>
#include <vector>

namespace ombrix_products::testing {

struct LatLonGridPoints {
  std::size_t nx = 0, ny = 0;
  std::vector<float> lat, lon;
};

inline LatLonGridPoints hrrr_like_grid(std::size_t nx = 60, std::size_t ny = 36, double dx_m = 90'000.0) {
  constexpr double kR = 6'370'000.0, kDeg = 0.017453292519943295, kPi = 3.14159265358979323846;
  const double phi0 = 38.5 * kDeg, lam0 = -97.5;
  const double n = std::sin(phi0);
  const double f = std::cos(phi0) * std::pow(std::tan(kPi / 4 + phi0 / 2), n) / n;
  const double rho0 = kR * f / std::pow(std::tan(kPi / 4 + phi0 / 2), n);
  LatLonGridPoints g{nx, ny, {}, {}};
  // Rows run north to south, as extracted grids do.
  for (std::size_t j = 0; j < ny; ++j) {
    for (std::size_t i = 0; i < nx; ++i) {
      const double x = (static_cast<double>(i) - (nx - 1) / 2.0) * dx_m;
      const double y = ((ny - 1) / 2.0 - static_cast<double>(j)) * dx_m;
      const double rho = std::sqrt(x * x + (rho0 - y) * (rho0 - y));
      const double theta = std::atan2(x, rho0 - y);
      const double phi = 2 * std::atan(std::pow(kR * f / rho, 1 / n)) - kPi / 2;
      g.lat.push_back(static_cast<float>(phi / kDeg));
      g.lon.push_back(static_cast<float>(lam0 + theta / n / kDeg));
    }
  }
  return g;
}

}  // namespace ombrix_products::testing
