// Polar stereographic grids (template 20), on the sphere or spheroid the grid declares.
#include <cmath>

#include "grib2/grid/projections.hpp"

namespace fieldcodec::grib2::grid {

LatLon polar_stereographic_latlon(const GridDefinition& grid) {
  if (grid.nx == 0 || grid.ny == 0) return {};
  LatLon out = sized(grid.nx, grid.ny);
  const Earth earth = earth_of(grid);
  const double e = earth.e;
  const bool south = (grid.projection_centre & 0x80) != 0;
  // The south-pole aspect is the north-pole one with latitudes negated.
  const double hemisphere = south ? -1.0 : 1.0;
  // Radius in the plane per unit of t, from the latitude where the scale is true.
  const double true_lat = std::abs(grid.lad) * kDegToRad;
  const double k = std::abs(true_lat - kPi / 2.0) < 1e-10
                       ? 2.0 * earth.a / std::sqrt(std::pow(1.0 + e, 1.0 + e) * std::pow(1.0 - e, 1.0 - e))
                       : earth.a * parallel_radius(true_lat, e) / conformal_t(true_lat, e);
  const double rho1 = k * conformal_t(hemisphere * grid.la1 * kDegToRad, e);
  const double a1 = (grid.lo1 - grid.lov) * kDegToRad;
  const double y_first = south ? std::cos(a1) * rho1 : -std::cos(a1) * rho1;
  const double x_first = std::sin(a1) * rho1;
  for (std::uint32_t i = 0; i < grid.ny; ++i) {
    const double y = y_first + grid.dy * i;
    const std::size_t row = static_cast<std::size_t>(i) * grid.nx;
    for (std::uint32_t j = 0; j < grid.nx; ++j) {
      const double x = x_first + grid.dx * j;
      const double r = std::sqrt(x * x + y * y);
      const double lat = r < 1e-10 ? 90.0 : latitude_of_t(r / k, e) * kRadToDeg;
      const double lon = grid.lov + (south ? std::atan2(x, y) : std::atan2(x, -y)) * kRadToDeg;
      out.latitudes[row + j] = hemisphere * lat;
      out.longitudes[row + j] = wrap_longitude_once(lon);
    }
  }
  return out;
}

}  // namespace fieldcodec::grib2::grid
