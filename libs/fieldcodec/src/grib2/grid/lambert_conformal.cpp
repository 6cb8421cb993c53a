// Lambert conformal grids (template 30), on the sphere or spheroid the grid declares.
#include <cmath>

#include "grib2/grid/projections.hpp"

namespace fieldcodec::grib2::grid {
namespace {

double cone_constant(double latin1_deg, double latin2_deg, double e) {
  const double phi1 = latin1_deg * kDegToRad, phi2 = latin2_deg * kDegToRad;
  if (std::abs(latin1_deg - latin2_deg) < 1e-6) return std::sin(phi1);
  return (std::log(parallel_radius(phi1, e)) - std::log(parallel_radius(phi2, e))) /
         (std::log(conformal_t(phi1, e)) - std::log(conformal_t(phi2, e)));
}

}  // namespace

LatLon lambert_conformal_latlon(const GridDefinition& grid) {
  if (grid.nx == 0 || grid.ny == 0) return {};
  LatLon out = sized(grid.nx, grid.ny);
  const Earth earth = earth_of(grid);
  const double e = earth.e;
  const double n = cone_constant(grid.latin1, grid.latin2, e);
  const double phi1 = grid.latin1 * kDegToRad;
  // a F of the cone: the radius of the cone's image of t = 1
  const double af = earth.a * parallel_radius(phi1, e) / (n * std::pow(conformal_t(phi1, e), n));
  const double rho1 = af * std::pow(conformal_t(grid.la1 * kDegToRad, e), n);
  // The cone angle needs the first point's longitude relative to LoV in (-180, 180]: 350 and 10
  // are 20 degrees apart, not 340.
  double relative_lon = std::fmod(grid.lo1 - grid.lov, 360.0);
  if (relative_lon > 180.0) relative_lon -= 360.0;
  if (relative_lon <= -180.0) relative_lon += 360.0;
  const double theta1 = n * relative_lon * kDegToRad;
  const double y_first = rho1 * std::cos(theta1);
  const double x_first = rho1 * std::sin(theta1);
  // A cone opening south (n < 0) measures radius and angle from the other side.
  const double sign = n < 0 ? -1.0 : 1.0;
  for (std::uint32_t i = 0; i < grid.ny; ++i) {
    const double y = y_first - grid.dy * i;
    const std::size_t row = static_cast<std::size_t>(i) * grid.nx;
    for (std::uint32_t j = 0; j < grid.nx; ++j) {
      const double x = x_first + grid.dx * j;
      const double rho = sign * std::sqrt(x * x + y * y);
      const double theta = std::atan2(sign * x, sign * y);
      double lat;
      if (std::abs(rho) < 1e-10)
        lat = n > 0 ? 90.0 : -90.0;
      else
        lat = latitude_of_t(std::pow(rho / af, 1.0 / n), e) * kRadToDeg;
      out.latitudes[row + j] = lat;
      out.longitudes[row + j] = wrap_longitude_once(grid.lov + theta / n * kRadToDeg);
    }
  }
  return out;
}

}  // namespace fieldcodec::grib2::grid
