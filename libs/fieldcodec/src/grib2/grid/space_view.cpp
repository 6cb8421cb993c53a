// Space view perspective grids (template 90), seen from a camera over the equator of the sphere
// or spheroid the grid declares.
#include <cmath>
#include <limits>

#include "grib2/grid/projections.hpp"

namespace fieldcodec::grib2::grid {

LatLon space_view_latlon(const GridDefinition& grid) {
  if (grid.nx == 0 || grid.ny == 0) return {};
  LatLon out = sized(grid.nx, grid.ny);
  const Earth earth = earth_of(grid);
  const double a = earth.a;
  const double h = grid.camera_altitude + a;  // camera distance from the earth's centre
  const double flattening = (a * a) / (earth.b * earth.b);
  // dx and dy count grid lengths across the earth's apparent diameter, an angle of 2 asin(a/h)
  // seen from the camera (the polar diameter b/a of it along y).
  const double apparent_diameter = h > a ? 2.0 * std::asin(a / h) : 0.0;
  const double x_step = apparent_diameter / (grid.dx > 0 ? grid.dx : 1.0);
  const double y_step = earth.b / a * apparent_diameter / (grid.dy > 0 ? grid.dy : 1.0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (std::uint32_t i = 0; i < grid.ny; ++i) {
    const double ay = (i - grid.yp) * y_step;
    const double cos_ay = std::cos(ay), sin_ay = std::sin(ay);
    const double across = cos_ay * cos_ay + flattening * sin_ay * sin_ay;
    const std::size_t row = static_cast<std::size_t>(i) * grid.nx;
    for (std::uint32_t j = 0; j < grid.nx; ++j) {
      const double ax = (j - grid.xp) * x_step;
      const double cos_ax = std::cos(ax), sin_ax = std::sin(ax);
      // Distance along the line of sight to the earth's surface (normalised geostationary projection).
      const double t = h * cos_ax * cos_ay;
      const double u = t * t - across * (h * h - a * a);
      if (u <= 0) {
        out.latitudes[row + j] = nan;
        out.longitudes[row + j] = nan;
        continue;
      }
      const double sn = (t - std::sqrt(u)) / across;
      const double s1 = h - sn * cos_ax * cos_ay;
      const double s2 = sn * sin_ax * cos_ay;
      const double s3 = -sn * sin_ay;
      out.latitudes[row + j] = std::atan(flattening * s3 / std::sqrt(s1 * s1 + s2 * s2)) * kRadToDeg;
      out.longitudes[row + j] = wrap_longitude_once(grid.sub_satellite_lon + std::atan(s2 / s1) * kRadToDeg);
    }
  }
  return out;
}

}  // namespace fieldcodec::grib2::grid
