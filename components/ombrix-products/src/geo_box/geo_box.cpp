#include "ombrix_products/geo_box.hpp"

#include <algorithm>
#include <cmath>

namespace ombrix_products::geo {

double normalize_longitude(double lon) {
  const double r = std::fmod(lon, 360.0);
  if (r > 180.0) return r - 360.0;
  if (r <= -180.0) return r + 360.0;
  return r;
}

double eastward_width(double west, double east) {
  const double e = east < west ? east + 360.0 : east;
  return std::clamp(e - west, 0.0, 360.0);
}

double great_circle_km(double lat1, double lon1, double lat2, double lon2) {
  const double p1 = lat1 * kDegToRad, p2 = lat2 * kDegToRad;
  const double dlat = (lat2 - lat1) * kDegToRad, dlon = (lon2 - lon1) * kDegToRad;
  const double s1 = std::sin(dlat / 2.0), s2 = std::sin(dlon / 2.0);
  const double a = s1 * s1 + std::cos(p1) * std::cos(p2) * s2 * s2;
  return 2.0 * std::atan2(std::sqrt(a), std::sqrt(1.0 - a)) * kEarthRadiusKm;
}

double longitude_scale(double lat_deg) { return std::max(std::abs(std::cos(lat_deg * kDegToRad)), 0.25); }

double GeoBox::lon_in_frame(double lon) const {
  if (!crosses_date_line()) return lon;
  const double l = normalize_longitude(lon);
  return l < west ? l + 360.0 : l;
}

double GeoBox::centre_lon() const {
  if (!crosses_date_line()) return (west + east) / 2.0;
  return normalize_longitude((west + east_unwrapped()) / 2.0);
}

bool GeoBox::contains_lon(double lon) const {
  if (!std::isfinite(lon) || std::abs(lon) > kMaxAbsLongitude) return false;
  if (!std::isfinite(west) || !std::isfinite(east)) return false;
  // A box given in plain numbers is tested on them, so that boxes such as
  // 0..360 or -200..-160 keep their meaning; only a box crossing the date
  // line, or a point outside the box's own numbers, is compared on the circle.
  if (!crosses_date_line()) {
    if (east - west >= 360.0) return true;
    if (west <= lon && lon <= east) return true;
  }
  const double w = normalize_longitude(west), e = normalize_longitude(east), l = normalize_longitude(lon);
  if (eastward_width(west, east) >= 360.0) return true;
  return w <= e ? (w <= l && l <= e) : (l >= w || l <= e);
}

bool GeoBox::contains(double lat, double lon) const {
  return south <= lat && lat <= north && contains_lon(lon);
}

bool GeoBox::intersects(const GeoBox& other) const {
  if (!(south <= other.north && north >= other.south)) return false;
  return contains_lon(other.west) || other.contains_lon(west);
}

}  // namespace ombrix_products::geo
