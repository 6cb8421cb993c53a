#include "ombrix_products/geo_box.hpp"

#include <algorithm>
#include <cmath>

namespace ombrix_products::geo {

namespace {

constexpr double kTurn = 360.0;

// Whether the edges, as given, lie a whole turn or more apart.
bool whole_turn_apart(double west, double east) { return std::abs(east - west) >= kTurn; }

}  // namespace

double normalize_longitude(double lon) {
  const double r = std::fmod(lon, kTurn);
  if (r > 180.0) return r - kTurn;
  if (r <= -180.0) return r + kTurn;
  return r;
}

double eastward_width(double west, double east) {
  // Both edges of -180..180 name one meridian; reduced alone they would give a width of 0.
  if (whole_turn_apart(west, east)) return kTurn;
  const double d = east - west;
  return d < 0.0 ? d + kTurn : d;
}

double great_circle_km(double lat1, double lon1, double lat2, double lon2) {
  const double p1 = lat1 * kDegToRad, p2 = lat2 * kDegToRad;
  const double dlat = (lat2 - lat1) * kDegToRad, dlon = (lon2 - lon1) * kDegToRad;
  const double s1 = std::sin(dlat / 2.0), s2 = std::sin(dlon / 2.0);
  const double a = s1 * s1 + std::cos(p1) * std::cos(p2) * s2 * s2;
  return 2.0 * std::atan2(std::sqrt(a), std::sqrt(1.0 - a)) * kEarthRadiusKm;
}

double longitude_scale(double lat_deg) { return std::max(std::abs(std::cos(lat_deg * kDegToRad)), 0.25); }

double GeoBox::east_unwrapped() const {
  if (whole_turn_apart(west, east)) return west + kTurn;
  return crosses_date_line() ? east + kTurn : east;
}

double GeoBox::lon_in_frame(double lon) const {
  if (!crosses_date_line()) return lon;
  const double l = normalize_longitude(lon);
  return l < west ? l + kTurn : l;
}

double GeoBox::centre_lon() const {
  if (covers_all_longitudes()) return 0.0;
  return normalize_longitude(west + longitude_span() / 2.0);
}

bool GeoBox::contains_lon(double lon) const {
  if (!std::isfinite(lon) || std::abs(lon) > kMaxAbsLongitude) return false;
  if (!std::isfinite(west) || !std::isfinite(east)) return false;
  if (covers_all_longitudes()) return true;
  // How far east of the west edge the longitude lies, in [0, 360): the same arithmetic as the
  // span, so that a longitude given as the east edge itself is inside. Boxes and points given in
  // 0..360 or beyond 180 (-200..-160) compare on the circle.
  double offset = std::fmod(lon - west, kTurn);
  if (offset < 0.0) offset += kTurn;
  return offset <= longitude_span();
}

bool GeoBox::contains(double lat, double lon) const {
  return south <= lat && lat <= north && contains_lon(lon);
}

bool GeoBox::intersects(const GeoBox& other) const {
  if (!(south <= other.north && north >= other.south)) return false;
  return contains_lon(other.west) || other.contains_lon(west);
}

}  // namespace ombrix_products::geo
