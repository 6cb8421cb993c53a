// Polar stereographic on the sphere, true scale at the chosen latitude.
#include <cmath>
#include <numbers>

#include "ombrix_render/projection.hpp"
#include "projection/internal.hpp"

namespace ombrix_render::projection {

std::pair<double, double> project_polar_stereographic(const PolarStereographicProjector& p, double lon, double lat) {
  const double phi = clamped_latitude_rad(lat);
  const double dlam = wrap_longitude(lon - p.central_lon) * kDegToRad;
  constexpr double kQuarterPi = std::numbers::pi / 4.0;
  // Each branch puts its own pole at the origin, with rho growing away from it; the latitude clamp
  // keeps rho finite at the opposite pole. The central meridian runs up from the south pole here
  // and down from the north pole below.
  if (p.south_pole) {
    const double rho = 2.0 * kEarthRadiusM * p.k0 * std::tan(kQuarterPi + phi / 2.0);
    return {rho * std::sin(dlam), rho * std::cos(dlam)};
  }
  const double rho = 2.0 * kEarthRadiusM * p.k0 * std::tan(kQuarterPi - phi / 2.0);
  return {rho * std::sin(dlam), -rho * std::cos(dlam)};
}

}  // namespace ombrix_render::projection
