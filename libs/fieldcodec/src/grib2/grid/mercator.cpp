// Mercator grids (template 10), on the sphere or spheroid the grid declares.
#include <cmath>

#include "grib2/grid/projections.hpp"

namespace fieldcodec::grib2::grid {

LatLon mercator_latlon(const GridDefinition& grid) {
  if (grid.nx == 0 || grid.ny == 0) return {};
  LatLon out = sized(grid.nx, grid.ny);
  const Earth earth = earth_of(grid);
  // the radius of the parallel where dx and dy are true
  const double rc = earth.a * parallel_radius(grid.lad * kDegToRad, earth.e);
  const double y0 = -rc * std::log(conformal_t(grid.la1 * kDegToRad, earth.e));
  const double x0 = rc * grid.lo1 * kDegToRad;
  for (std::uint32_t i = 0; i < grid.ny; ++i) {
    const double lat = latitude_of_t(std::exp(-(y0 + grid.dy * i) / rc), earth.e) * kRadToDeg;
    const std::size_t row = static_cast<std::size_t>(i) * grid.nx;
    for (std::uint32_t j = 0; j < grid.nx; ++j) {
      out.latitudes[row + j] = lat;
      out.longitudes[row + j] = (x0 + grid.dx * j) / rc * kRadToDeg;
    }
  }
  return out;
}

}  // namespace fieldcodec::grib2::grid
