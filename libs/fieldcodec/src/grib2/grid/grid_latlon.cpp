// Dispatch from grid template to its coordinate computation.
#include "grib2/grid/projections.hpp"

namespace fieldcodec::grib2::grid {
namespace {

// Beyond this many points no field can be unpacked either, so no coordinates are computed.
constexpr std::uint64_t kPointLimit = 100'000'000;

bool too_large(const GridDefinition& grid) {
  if (grid.is_reduced) return false;  // bounded by the row list read from the message
  return static_cast<std::uint64_t>(grid.nx) * grid.ny > kPointLimit;
}

}  // namespace

LatLon grid_latlon(const GridDefinition& grid) {
  if (too_large(grid)) return {};
  if (grid.is_reduced) {
    LatLon rows = reduced_latlon(grid);
    if (grid.template_number == 1) rotate_to_geographic(grid, rows);
    return rows;
  }
  switch (grid.template_number) {
    case 0: return latlon_grid(grid, grid.nx, grid.ny);
    case 1: return rotated_latlon(grid);
    case 10: return mercator_latlon(grid);
    case 20: return polar_stereographic_latlon(grid);
    case 30: return lambert_conformal_latlon(grid);
    case 40: return gaussian_latlon(grid);
    case 90: return space_view_latlon(grid);
    default: return {};
  }
}

}  // namespace fieldcodec::grib2::grid
