// Lambert conformal conic on the sphere.
#include <cmath>
#include <numbers>

#include "ombrix_render/projection.hpp"
#include "projection/internal.hpp"

namespace ombrix_render::projection {
namespace {
constexpr double kQuarterPi = std::numbers::pi / 4.0;

// The exponent n of the cone. Equal parallels need their own branch, because the general formula
// would be 0 / 0 for them.
double cone_constant(double truelat1, double truelat2, double phi0, double phi1) {
  double n = 0.0;
  if (std::abs(truelat1 - truelat2) < 1e-10) {
    n = std::sin(phi1);
  } else {
    const double phi2 = safe_latitude(truelat2) * kDegToRad;
    n = (std::log(std::cos(phi1)) - std::log(std::cos(phi2))) /
        (std::log(std::tan(kQuarterPi + phi2 / 2.0)) - std::log(std::tan(kQuarterPi + phi1 / 2.0)));
  }
  // Parallels such as 30 and -30 cancel to n = 0, by which create would divide. The sine of the
  // reference latitude stands in.
  if (std::abs(n) < 1e-8) {
    if (std::abs(phi0) >= 1e-8) return std::sin(phi0);
    if (std::abs(phi1) >= 1e-8) return std::sin(phi1);
    return std::sin(10.0 * kDegToRad);
  }
  return n;
}
}  // namespace

LambertConformal LambertConformal::create(double truelat1, double truelat2, double central_lon, double reference_lat) {
  const double phi1 = safe_latitude(truelat1) * kDegToRad;
  const double phi0 = safe_latitude(reference_lat) * kDegToRad;
  LambertConformal c;
  // The order matters: f needs n, and rho0 needs both. rho0 is the radius at the reference
  // latitude, which puts that latitude on the central meridian at (0, 0).
  c.n = cone_constant(truelat1, truelat2, phi0, phi1);
  c.f = std::cos(phi1) * std::pow(std::tan(kQuarterPi + phi1 / 2.0), c.n) / c.n;
  c.rho0 = c.f * kEarthRadiusM / std::pow(std::tan(kQuarterPi + phi0 / 2.0), c.n);
  c.central_lon_rad = central_lon * kDegToRad;
  c.truelat1 = truelat1;
  c.truelat2 = truelat2;
  c.central_lon = central_lon;
  c.reference_lat = reference_lat;
  return c;
}

std::pair<double, double> LambertConformal::project(double lon, double lat) const {
  const double phi = clamped_latitude_rad(lat);
  // Wrapped before it is multiplied by n, so the cone's cut lies opposite the central meridian.
  const double dlam = wrap_longitude(lon - central_lon) * kDegToRad;
  // The latitude clamp keeps the tangent finite and above zero, even at the poles.
  const double rho = f * kEarthRadiusM / std::pow(std::tan(kQuarterPi + phi / 2.0), n);
  return {rho * std::sin(n * dlam), rho0 - rho * std::cos(n * dlam)};
}

}  // namespace ombrix_render::projection
