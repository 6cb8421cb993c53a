// Mercator grids (template 10).
#include <cmath>

#include "grib2/grid/projections.hpp"

namespace fieldcodec::grib2::grid {

LatLon mercator_latlon(const GridDefinition& grid) {
  if (grid.nx == 0 || grid.ny == 0) return {};
  LatLon out = sized(grid.nx, grid.ny);
  const double rc = kEarthRadius * std::cos(grid.lad * kDegToRad);
  const double y0 = rc * std::log(std::tan(grid.la1 * kDegToRad / 2.0 + kPi / 4.0));
  const double x0 = rc * grid.lo1 * kDegToRad;
  for (std::uint32_t i = 0; i < grid.ny; ++i) {
    const double lat = (2.0 * std::atan(std::exp((y0 + grid.dy * i) / rc)) - kPi / 2.0) * kRadToDeg;
    const std::size_t row = static_cast<std::size_t>(i) * grid.nx;
    for (std::uint32_t j = 0; j < grid.nx; ++j) {
      out.latitudes[row + j] = lat;
      out.longitudes[row + j] = (x0 + grid.dx * j) / rc * kRadToDeg;
    }
  }
  return out;
}

}  // namespace fieldcodec::grib2::grid
