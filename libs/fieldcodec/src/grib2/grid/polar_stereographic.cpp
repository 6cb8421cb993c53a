// Polar stereographic grids (template 20).
#include <cmath>

#include "grib2/grid/projections.hpp"

namespace fieldcodec::grib2::grid {

LatLon polar_stereographic_latlon(const GridDefinition& grid) {
  if (grid.nx == 0 || grid.ny == 0) return {};
  LatLon out = sized(grid.nx, grid.ny);
  const bool south = (grid.projection_centre & 0x80) != 0;
  const double e = kEarthRadius * (1.0 + std::sin(std::abs(grid.lad) * kDegToRad));
  const double la1 = grid.la1 * kDegToRad;
  const double a1 = (grid.lo1 - grid.lov) * kDegToRad;
  const double rho1 = south ? e * std::tan(la1 / 2.0 + kPi / 4.0) : e * std::tan(kPi / 4.0 - la1 / 2.0);
  const double y_first = south ? std::cos(a1) * rho1 : -std::cos(a1) * rho1;
  const double x_first = std::sin(a1) * rho1;
  for (std::uint32_t i = 0; i < grid.ny; ++i) {
    const double y = y_first + grid.dy * i;
    const std::size_t row = static_cast<std::size_t>(i) * grid.nx;
    for (std::uint32_t j = 0; j < grid.nx; ++j) {
      const double x = x_first + grid.dx * j;
      const double r = std::sqrt(x * x + y * y);
      double lat, lon;
      if (south) {
        lat = r < 1e-10 ? -90.0 : (2.0 * std::atan(r / e) - kPi / 2.0) * kRadToDeg;
        lon = grid.lov + std::atan2(x, y) * kRadToDeg;
      } else {
        lat = r < 1e-10 ? 90.0 : (kPi / 2.0 - 2.0 * std::atan(r / e)) * kRadToDeg;
        lon = grid.lov + std::atan2(x, -y) * kRadToDeg;
      }
      out.latitudes[row + j] = lat;
      out.longitudes[row + j] = wrap_longitude_once(lon);
    }
  }
  return out;
}

}  // namespace fieldcodec::grib2::grid
