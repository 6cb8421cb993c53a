// The Lambert conformal cone, computed once per projector so that projecting
// a point allocates nothing and repeats no cone arithmetic.
#include <cmath>

#include "ombrix_python/wrf_render/projection.hpp"

namespace ombrix_python::wrf_render::projection {

namespace {
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kQuarterPi = 0.7853981633974483;
}  // namespace

LambertProjector LambertProjector::create(double truelat1, double truelat2, double stand_lon, double cen_lat) {
  const double phi1 = truelat1 * kDegToRad;
  const double phi2 = truelat2 * kDegToRad;
  const double phi0 = cen_lat * kDegToRad;
  LambertProjector cone;
  if (std::abs(truelat1 - truelat2) < 1e-10) {
    cone.n = std::sin(phi1);  // tangent cone
  } else {
    cone.n = (std::log(std::cos(phi1)) - std::log(std::cos(phi2))) /
             (std::log(std::tan(kQuarterPi + phi2 / 2.0)) - std::log(std::tan(kQuarterPi + phi1 / 2.0)));
  }
  cone.f = std::cos(phi1) * std::pow(std::tan(kQuarterPi + phi1 / 2.0), cone.n) / cone.n;
  cone.rho0 = kEarthRadiusM * cone.f / std::pow(std::tan(kQuarterPi + phi0 / 2.0), cone.n);
  cone.lon0_rad = stand_lon * kDegToRad;
  return cone;
}

}  // namespace ombrix_python::wrf_render::projection
