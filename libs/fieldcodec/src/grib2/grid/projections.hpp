#pragma once
// One function per grid family; grid_latlon.cpp dispatches on the template.
#include <cmath>

#include "fieldcodec/grib2/grid.hpp"

namespace fieldcodec::grib2::grid {

inline constexpr double kEarthRadius = 6371229.0;  // metres, when the grid declares no earth
inline constexpr double kDegToRad = 0.017453292519943295;
inline constexpr double kRadToDeg = 57.29577951308232;
inline constexpr double kPi = 3.14159265358979323846;

// The earth a projected grid lies on: axes in metres and eccentricity (0 for a sphere).
struct Earth {
  double a = kEarthRadius, b = kEarthRadius, e = 0;
};
Earth earth_of(const GridDefinition& grid);

// The conformal latitude function t(phi) of the ellipsoidal projections (tan(pi/4 - phi/2) on a
// sphere), and its inverse by fixed-point iteration.
double conformal_t(double phi, double e);
double latitude_of_t(double t, double e);
// cos(phi) / sqrt(1 - e^2 sin^2 phi): a parallel's radius in units of a.
double parallel_radius(double phi, double e);

LatLon rotated_latlon(const GridDefinition& grid);
// Rotated coordinates (template 1) turned into geographic ones, in place.
void rotate_to_geographic(const GridDefinition& grid, LatLon& points);
LatLon gaussian_latlon(const GridDefinition& grid);
LatLon reduced_latlon(const GridDefinition& grid);
LatLon mercator_latlon(const GridDefinition& grid);
LatLon polar_stereographic_latlon(const GridDefinition& grid);
LatLon lambert_conformal_latlon(const GridDefinition& grid);
LatLon space_view_latlon(const GridDefinition& grid);

// Projected longitudes are brought back once: 360 off above 360, 360 on below -180.
inline double wrap_longitude_once(double lon) {
  if (lon > 360.0) return lon - 360.0;
  if (lon < -180.0) return lon + 360.0;
  return lon;
}

// Lattice longitudes: 360 off while above 360, 360 on while below -180 (360 itself is kept).
inline double wrap_lattice_longitude(double lon) {
  if (std::abs(lon) > 720.0) lon = std::fmod(lon, 360.0);  // damaged grids: no endless loop
  while (lon > 360.0) lon -= 360.0;
  while (lon < -180.0) lon += 360.0;
  return lon;
}

// Space for nx * ny points, rows filled by the caller.
inline LatLon sized(std::uint32_t nx, std::uint32_t ny) {
  LatLon out;
  const std::size_t n = static_cast<std::size_t>(nx) * ny;
  out.latitudes.resize(n);
  out.longitudes.resize(n);
  return out;
}

}  // namespace fieldcodec::grib2::grid
