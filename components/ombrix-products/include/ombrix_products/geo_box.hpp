#pragma once
// Longitude arithmetic and the one latitude/longitude box that every geography
// step and every map of a box uses. A box whose west exceeds its east crosses
// the date line; its eastward width runs from west past 180 to east. A box
// whose west and east lie a whole turn apart (-180..180, 0..360, -360..0)
// spans the whole turn, although both edges name the same meridian.

#include <array>
#include <optional>

namespace ombrix_products::geo {

inline constexpr double kEarthRadiusKm = 6371.0;
inline constexpr double kKmPerDegree = 111.32;
inline constexpr double kDegToRad = 0.017453292519943295;

// Longitudes beyond this are refused wherever a box or point comes from outside.
inline constexpr double kMaxAbsLongitude = 360.0;

// A box within a degree of a whole turn covers every longitude: the map frame of such a box
// takes in the whole circle, so nothing it shows may be left out of the box.
inline constexpr double kAllLongitudesSpan = 359.0;

// Into (-180, 180]: fmod by 360, then one turn added or taken away.
double normalize_longitude(double lon);

// Eastward width from west to east in [0, 360]: east + 360 is used when east < west, and edges
// a whole turn or more apart give the whole turn.
double eastward_width(double west, double east);

// Haversine distance on a sphere of radius 6371 km.
double great_circle_km(double lat1, double lon1, double lat2, double lon2);

// max(|cos(latitude)|, 0.25): the east-west scale of a degree, kept away from zero near the poles.
double longitude_scale(double lat_deg);

// A box in degrees, members in the order west, east, south, north.
struct GeoBox {
  double west = 0.0, east = 0.0, south = 0.0, north = 0.0;

  // From the [west, east, south, north] arrays of requests and domains.
  static GeoBox of(const std::array<double, 4>& b) { return {b[0], b[1], b[2], b[3]}; }

  bool crosses_date_line() const { return west > east; }
  // Eastward width, whole-turn aware (eastward_width).
  double longitude_span() const { return eastward_width(west, east); }
  bool covers_all_longitudes() const { return longitude_span() >= kAllLongitudesSpan; }
  // East as seen going eastwards from west: west + 360 for a box spanning the whole turn, else
  // east + 360 when the box crosses the date line.
  double east_unwrapped() const;
  // The longitude in the box's own frame: for a box crossing the date line,
  // longitudes west of `west` move one turn east so that west <= lon <= east_unwrapped().
  double lon_in_frame(double lon) const;
  // The middle of the eastward span, in (-180, 180]; 0 for a box covering every longitude, as
  // the map frame centres a whole-globe map.
  double centre_lon() const;
  double centre_lat() const { return (south + north) / 2.0; }

  // Edges included. A longitude that is not finite or lies beyond +-360 is never inside.
  bool contains_lon(double lon) const;
  bool contains(double lat, double lon) const;
  // Whether two boxes share a point (edges included), on the circle of longitudes.
  bool intersects(const GeoBox& other) const;
};

}  // namespace ombrix_products::geo
