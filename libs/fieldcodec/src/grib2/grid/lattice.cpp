// Regular and rotated latitude/longitude lattices (templates 0 and 1).
#include <algorithm>
#include <cmath>

#include "grib2/grid/projections.hpp"

namespace fieldcodec::grib2::grid {
// Spreads nx by ny points evenly between the grid's first and last coordinates, row by row: each
// row has one latitude and a copy of the same longitudes, computed once. The rotated variant
// builds this lattice in rotated coordinates first and then converts each point in place, so the
// order of its two calls matters.
LatLon latlon_grid(const GridDefinition& grid, std::uint32_t nx, std::uint32_t ny) {
  if (nx == 0 || ny == 0) return {};  // no points (and no walk over a billion empty rows)
  LatLon out = sized(nx, ny);
  const double dlat = ny > 1 ? (grid.la2 - grid.la1) / (ny - 1.0) : 0.0;
  // An eastward row across the meridian must end past its start: lo1 350 and lo2 10 give 370, so
  // three points fall at 350, 360 and 370, the last wrapped to 10.
  const double lon_end = grid.lo2 < grid.lo1 ? grid.lo2 + 360.0 : grid.lo2;
  const double dlon = nx > 1 ? (lon_end - grid.lo1) / (nx - 1.0) : 0.0;
  std::vector<double> row_lons(nx);
  for (std::uint32_t k = 0; k < nx; ++k) {
    row_lons[k] = wrap_lattice_longitude(grid.lo1 + dlon * k);
  }
  for (std::uint32_t j = 0; j < ny; ++j) {
    const double lat = grid.la1 + dlat * j;
    const std::size_t row = static_cast<std::size_t>(j) * nx;
    std::fill_n(out.latitudes.begin() + static_cast<std::ptrdiff_t>(row), nx, lat);
    std::copy(row_lons.begin(), row_lons.end(), out.longitudes.begin() + static_cast<std::ptrdiff_t>(row));
  }
  return out;
}

LatLon rotated_latlon(const GridDefinition& grid) {
  LatLon out = latlon_grid(grid, grid.nx, grid.ny);
  rotate_to_geographic(grid, out);
  return out;
}

void rotate_to_geographic(const GridDefinition& grid, LatLon& out) {
  // A south pole at -90 makes a 90 degrees, so latitudes come through unchanged.
  const double a = -grid.south_pole_lat * kDegToRad;
  const double sin_a = std::sin(a), cos_a = std::cos(a);
  for (std::size_t p = 0; p < out.latitudes.size(); ++p) {
    const double phi = out.latitudes[p] * kDegToRad;
    const double delta = out.longitudes[p] * kDegToRad - grid.rotation_angle * kDegToRad;
    const double m = std::cos(phi) * std::cos(delta);
    out.latitudes[p] = std::asin(sin_a * std::sin(phi) + cos_a * m) * kRadToDeg;
    double lon = grid.south_pole_lon +
                 std::atan2(std::cos(phi) * std::sin(delta), sin_a * m - cos_a * std::sin(phi)) * kRadToDeg;
    if (std::abs(lon) > 720.0) lon = std::fmod(lon, 360.0);
    while (lon < -180.0) lon += 360.0;
    while (lon >= 360.0) lon -= 360.0;
    out.longitudes[p] = lon;
  }
}

}  // namespace fieldcodec::grib2::grid
