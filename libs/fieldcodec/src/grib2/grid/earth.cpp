// The earth of projected grids and the ellipsoidal latitude functions they share.
#include <cmath>

#include "grib2/grid/projections.hpp"

namespace fieldcodec::grib2::grid {

Earth earth_of(const GridDefinition& grid) {
  Earth earth;
  // Zero axes, or a minor axis above the major, keep Earth's defaults; the latter would put a
  // negative number under the root.
  if (grid.earth_major_axis > 0 && grid.earth_minor_axis > 0 && grid.earth_minor_axis <= grid.earth_major_axis) {
    earth.a = grid.earth_major_axis;
    earth.b = grid.earth_minor_axis;
    // Equal axes give exactly 0, the value the functions below test for.
    earth.e = std::sqrt(1.0 - (earth.b * earth.b) / (earth.a * earth.a));
  }
  return earth;
}

// Gives 1 at the equator and nears 0 at the north pole.
double conformal_t(double phi, double e) {
  const double t = std::tan(kPi / 4.0 - phi / 2.0);
  if (e == 0) return t;
  const double es = e * std::sin(phi);
  return t / std::pow((1.0 - es) / (1.0 + es), e / 2.0);
}

// Inverts conformal_t. For an ellipsoid phi depends on itself, so the spherical answer is refined
// until a step is under 1e-15 radians, for at most 30 rounds.
double latitude_of_t(double t, double e) {
  double phi = kPi / 2.0 - 2.0 * std::atan(t);
  if (e == 0) return phi;
  for (int iteration = 0; iteration < 30; ++iteration) {
    const double es = e * std::sin(phi);
    const double next = kPi / 2.0 - 2.0 * std::atan(t * std::pow((1.0 - es) / (1.0 + es), e / 2.0));
    const bool converged = std::abs(next - phi) < 1e-15;
    phi = next;
    if (converged) break;
  }
  return phi;
}

// In units of the major axis: 1 at the equator.
double parallel_radius(double phi, double e) {
  const double es = e * std::sin(phi);
  return std::cos(phi) / std::sqrt(1.0 - es * es);
}

}  // namespace fieldcodec::grib2::grid
