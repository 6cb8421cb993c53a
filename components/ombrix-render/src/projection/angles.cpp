/*
 * Wraps longitudes into (-180, 180] and moves latitudes off the equator and the poles, where cone
 * and scale formulas break down.
 */
#include <algorithm>
#include <cmath>

#include "ombrix_render/projection.hpp"

namespace ombrix_render::projection {

double wrap_longitude(double degrees) {
  double w = std::fmod(degrees, 360.0);
  if (w > 180.0) w -= 360.0;
  if (w <= -180.0) w += 360.0;
  return w;
}

double safe_latitude(double degrees) {
  const double c = std::clamp(degrees, -85.0, 85.0);
  // 0.5 becomes 10 and -0.5 becomes -10; exactly 0 counts as north.
  if (std::abs(c) < 1.0) return c < 0.0 ? -10.0 : 10.0;
  return c;
}

}  // namespace ombrix_render::projection
