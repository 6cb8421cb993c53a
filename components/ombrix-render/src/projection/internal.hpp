#pragma once
// Helpers shared by the projection files.
#include <optional>
#include <span>
#include <utility>

namespace ombrix_render::projection {

// Circular mean of the finite longitudes (wrapped), 0 when the sums vanish,
// none when no longitude is finite.
std::optional<double> circular_mean_longitude(std::span<const float> lon);
// (minimum, maximum) of the finite latitudes.
std::optional<std::pair<double, double>> finite_latitude_extremes(std::span<const float> lat);

inline constexpr double kDegToRad = 3.14159265358979323846 / 180.0;

// Latitude clamped to [-89.999, 89.999], in radians.
double clamped_latitude_rad(double lat_degrees);

}  // namespace ombrix_render::projection
