// Lambert conformal grids (template 30).
#include <cmath>

#include "grib2/grid/projections.hpp"

namespace fieldcodec::grib2::grid {
namespace {

double cone_constant(double latin1_deg, double latin2_deg) {
  const double phi1 = latin1_deg * kDegToRad, phi2 = latin2_deg * kDegToRad;
  if (std::abs(latin1_deg - latin2_deg) < 1e-6) return std::sin(phi1);
  return (std::log(std::cos(phi1)) - std::log(std::cos(phi2))) /
         (std::log(std::tan(kPi / 4.0 + phi2 / 2.0)) - std::log(std::tan(kPi / 4.0 + phi1 / 2.0)));
}

}  // namespace

LatLon lambert_conformal_latlon(const GridDefinition& grid) {
  if (grid.nx == 0 || grid.ny == 0) return {};
  LatLon out = sized(grid.nx, grid.ny);
  const double n = cone_constant(grid.latin1, grid.latin2);
  const double phi1 = grid.latin1 * kDegToRad;
  const double rf = kEarthRadius * std::cos(phi1) * std::pow(std::tan(kPi / 4.0 + phi1 / 2.0), n) / n;
  const double rho1 = rf / std::pow(std::tan(kPi / 4.0 + grid.la1 * kDegToRad / 2.0), n);
  // The cone angle needs the first point's longitude relative to LoV in (-180, 180]: 350 and 10
  // are 20 degrees apart, not 340.
  double relative_lon = std::fmod(grid.lo1 - grid.lov, 360.0);
  if (relative_lon > 180.0) relative_lon -= 360.0;
  if (relative_lon <= -180.0) relative_lon += 360.0;
  const double theta1 = n * relative_lon * kDegToRad;
  const double y_first = rho1 * std::cos(theta1);
  const double x_first = rho1 * std::sin(theta1);
  for (std::uint32_t i = 0; i < grid.ny; ++i) {
    const double y = y_first - grid.dy * i;
    const std::size_t row = static_cast<std::size_t>(i) * grid.nx;
    for (std::uint32_t j = 0; j < grid.nx; ++j) {
      const double x = x_first + grid.dx * j;
      const double rho = std::abs(std::sqrt(x * x + y * y));
      const double theta = std::atan2(x, y);
      double lat;
      if (rho < 1e-10)
        lat = n > 0 ? 90.0 : -90.0;
      else
        lat = (2.0 * std::atan(std::pow(rf / rho, 1.0 / n)) - kPi / 2.0) * kRadToDeg;
      out.latitudes[row + j] = lat;
      out.longitudes[row + j] = wrap_longitude_once(grid.lov + theta / n * kRadToDeg);
    }
  }
  return out;
}

}  // namespace fieldcodec::grib2::grid
