#pragma once
// The GOES-R fixed grid: scan angles seen from a geostationary satellite turned
// into geodetic latitudes and longitudes on the ellipsoid.

#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace ombrix_products::satellite::geostationary {

// The scanning instrument's sweep axis. GOES-R sweeps about x; with Y the
// north-south angle is the outer one (the other geostationary convention).
enum class SweepAngleAxis { X, Y };

// Trimmed, lower-cased "y" gives Y; anything else X. Never fails.
SweepAngleAxis parse_sweep_angle_axis(std::string_view text);

struct FixedGridProjection {
  double perspective_point_height = 0;        // h, metres above the ellipsoid
  double semi_major_axis = 0;                 // a, metres
  double semi_minor_axis = 0;                 // b, metres
  double longitude_of_projection_origin = 0;  // degrees
  SweepAngleAxis sweep_angle_axis = SweepAngleAxis::X;
};

// Latitudes and longitudes (degrees, longitudes in (-180, 180]) of every
// (y, x) pair, row-major: point i * x.size() + j is row i, column j. NaN where
// the line of sight misses the earth or an angle is not finite; all NaN for
// non-finite or non-positive projection numbers. Rows run on the process-wide
// pool. Never fails.
std::pair<std::vector<float>, std::vector<float>> fixed_grid_lat_lon(const FixedGridProjection& projection,
                                                                     std::span<const double> x,
                                                                     std::span<const double> y);

}  // namespace ombrix_products::satellite::geostationary
