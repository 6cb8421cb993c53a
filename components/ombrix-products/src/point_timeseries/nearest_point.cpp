#include "ombrix_products/point_timeseries/nearest_point.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ombrix_products::point_timeseries {

double longitude_weight(double lat_deg) {
  return std::max(std::fabs(std::cos(lat_deg * std::numbers::pi / 180.0)), 0.2);
}

double distance_score(double lat, double lon, double lat_req, double lon_req, double wlon) {
  double dlon = lon - lon_req;
  // Bounded loops: a finite longitude of any size is brought into range in one step first.
  if (std::isfinite(dlon) && std::fabs(dlon) > 720.0) dlon = std::fmod(dlon, 360.0);
  while (dlon <= -180.0) dlon += 360.0;
  while (dlon > 180.0) dlon -= 360.0;
  const double dlat = lat - lat_req;
  return dlat * dlat + (wlon * dlon) * (wlon * dlon);
}

std::optional<std::size_t> nearest_index(std::span<const float> lats, std::span<const float> lons, double lat_req,
                                         double lon_req) {
  const std::size_t n = std::min(lats.size(), lons.size());
  if (n == 0) return std::nullopt;
  const double wlon = longitude_weight(lat_req);
  std::size_t best = 0;
  double best_score = distance_score(lats[0], lons[0], lat_req, lon_req, wlon);
  for (std::size_t k = 1; k < n; ++k) {
    const double d = distance_score(lats[k], lons[k], lat_req, lon_req, wlon);
    // A NaN best (a point without coordinates) is replaced by the first real score.
    if (d < best_score - 1e-12 || (std::isnan(best_score) && !std::isnan(d))) {
      best = k;
      best_score = d;
    }
  }
  return best;
}

PointTimeseriesGridPoint grid_point_at(std::size_t index, std::size_t nx, float lat, float lon, double score) {
  PointTimeseriesGridPoint p;
  p.grid_index = index;
  p.i = nx == 0 ? 0 : index % nx;
  p.j = nx == 0 ? 0 : index / nx;
  p.lat_deg = lat;
  p.lon_deg = lon;
  p.distance_score = score;
  return p;
}

double grid_spacing_at(const ombrix_core::LatLonGrid& grid, std::size_t index, double wlon) {
  const std::size_t n = std::min(grid.lat_deg.size(), grid.lon_deg.size());
  if (grid.nx == 0 || index >= n) return 0.0;
  const std::size_t i = index % grid.nx;
  double widest = 0.0;
  auto consider = [&](std::size_t k) {
    const double d = distance_score(grid.lat_deg[k], grid.lon_deg[k], grid.lat_deg[index], grid.lon_deg[index], wlon);
    if (std::isfinite(d)) widest = std::max(widest, std::sqrt(d));
  };
  if (i > 0) consider(index - 1);
  if (i + 1 < grid.nx && index + 1 < n) consider(index + 1);
  if (index >= grid.nx) consider(index - grid.nx);
  if (index + grid.nx < n) consider(index + grid.nx);
  return widest;
}

bool beyond_one_spacing(double score, double spacing) {
  // Inside a grid the nearest point is at most about 0.71 spacings away; the margin absorbs
  // the approximate measure and 32-bit coordinates.
  return !(std::sqrt(score) <= spacing * 1.0 + 1e-9);
}

}  // namespace ombrix_products::point_timeseries
