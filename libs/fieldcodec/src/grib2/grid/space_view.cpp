// Space view perspective grids (template 90).
#include <cmath>
#include <limits>

#include "grib2/grid/projections.hpp"

namespace fieldcodec::grib2::grid {

LatLon space_view_latlon(const GridDefinition& grid) {
  if (grid.nx == 0 || grid.ny == 0) return {};
  LatLon out = sized(grid.nx, grid.ny);
  constexpr double kR = kEarthRadius;
  constexpr double kR2 = 40592558970441.0;
  const double h = grid.camera_altitude + kR;
  // dx and dy count grid lengths across the Earth's apparent diameter, an angle of 2 asin(R/h)
  // seen from the camera: one grid length is that angle divided by them.
  const double apparent_diameter = h > kR ? 2.0 * std::asin(kR / h) : 0.0;
  const double dx = (grid.dx > 0 ? grid.dx : 1.0) / apparent_diameter;
  const double dy = (grid.dy > 0 ? grid.dy : 1.0) / apparent_diameter;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (std::uint32_t i = 0; i < grid.ny; ++i) {
    const double ay = (i - grid.yp) / dy;
    const double cos_ay = std::cos(ay), sin_ay = std::sin(ay);
    const std::size_t row = static_cast<std::size_t>(i) * grid.nx;
    for (std::uint32_t j = 0; j < grid.nx; ++j) {
      const double ax = (j - grid.xp) / dx;
      const double cos_ax = std::cos(ax), sin_ax = std::sin(ax);
      // Distance along the line of sight to the sphere (normalised geostationary projection).
      const double t = h * cos_ax * cos_ay;
      const double u = t * t - (cos_ay * cos_ay + sin_ay * sin_ay) * (h * h - kR2);
      if (u <= 0) {
        out.latitudes[row + j] = nan;
        out.longitudes[row + j] = nan;
        continue;
      }
      const double sn = (t - std::sqrt(u)) / (cos_ay * cos_ay + sin_ay * sin_ay);
      const double s2 = cos_ay * sin_ax * sn;
      const double s1 = h - cos_ay * cos_ax * sn;
      out.latitudes[row + j] = std::atan(-(sn * sin_ay) / std::sqrt(s2 * s2 + s1 * s1)) * kRadToDeg;
      out.longitudes[row + j] = wrap_longitude_once(grid.sub_satellite_lon + std::atan(s2 / s1) * kRadToDeg);
    }
  }
  return out;
}

}  // namespace fieldcodec::grib2::grid
