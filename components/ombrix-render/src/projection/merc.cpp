// Mercator on the sphere, true scale at the chosen latitude.
#include <cmath>
#include <numbers>

#include "ombrix_render/projection.hpp"
#include "projection/internal.hpp"

namespace ombrix_render::projection {

std::pair<double, double> project_mercator(const MercatorProjector& p, double lon, double lat) {
  const double phi = clamped_latitude_rad(lat);
  const double dlam = wrap_longitude(lon - p.central_lon) * kDegToRad;
  return {p.scale * kEarthRadiusM * dlam,
          p.scale * kEarthRadiusM * std::log(std::tan(std::numbers::pi / 4.0 + phi / 2.0))};
}

}  // namespace ombrix_render::projection
