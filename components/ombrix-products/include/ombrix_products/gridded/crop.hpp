#pragma once

// Cutting grids, fields and whole field sets to the part of the native grid a map shows. A window
// is an index rectangle of the native grid, so cropped fields keep their native values and point
// order.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ombrix_core/grid.hpp"
#include "ombrix_products/geo_box.hpp"
#include "ombrix_products/gridded/field_sets.hpp"

namespace ombrix_products::gridded {

// A half-open index window: columns x0 <= column < x1, rows y0 <= row < y1.
struct GridWindow {
  std::uint64_t x0 = 0;
  std::uint64_t x1 = 0;
  std::uint64_t y0 = 0;
  std::uint64_t y1 = 0;

  std::uint64_t width() const { return x1 - x0; }
  std::uint64_t height() const { return y1 - y0; }
  // x0 <= x1 <= nx and y0 <= y1 <= ny.
  bool valid_for(std::uint64_t nx, std::uint64_t ny) const { return x0 <= x1 && x1 <= nx && y0 <= y1 && y1 <= ny; }

  friend bool operator==(const GridWindow&, const GridWindow&) = default;
};

// The projected map's extent, in the map projection's metres.
struct ProjectedExtent {
  double x_min = 0.0;
  double x_max = 0.0;
  double y_min = 0.0;
  double y_max = 0.0;
};

// The classifier's answer: no grid point inside the extent, a padded window covering the whole
// grid, or the padded window.
struct ProjectedGridIntersection {
  enum class Kind : std::uint8_t { Empty, Full, Window };
  Kind kind = Kind::Empty;
  GridWindow window;  // Window only

  friend bool operator==(const ProjectedGridIntersection&, const ProjectedGridIntersection&) = default;
};

// The field sets and grid cut to a window.
struct CroppedHeavyDomain {
  SurfaceFields surface;
  PressureFields pressure;
  ombrix_core::LatLonGrid grid;
};

// The window of a row-major field whose rows hold nx values. Throws ProductsError when the values
// are not whole rows of nx or the window leaves them.
std::vector<double> crop_2d_values(std::span<const double> values, std::uint64_t nx, const GridWindow& window);
std::vector<float> crop_values_f32(std::span<const float> values, std::uint64_t nx, const GridWindow& window);

// The window of every level of a level-major volume of nz levels of nx*ny values. Throws
// ProductsError when the volume does not hold nx*ny*nz values or the window leaves the grid.
VolumeList crop_3d_values(std::span<const double> values, std::uint64_t nx, std::uint64_t ny, std::uint64_t nz,
                          const GridWindow& window);

// Throws OmbrixError InvalidGridShape {width, height} for an empty window.
ombrix_core::LatLonGrid crop_latlon_grid(const ombrix_core::LatLonGrid& grid, const GridWindow& window);

// The smallest index window holding every grid point inside the box (geo::GeoBox::contains: across
// the date line, or round the whole globe); none when no point is inside.
std::optional<GridWindow> box_window(const ombrix_core::LatLonGrid& grid, const geo::GeoBox& box);

// The index window (padded by `margin` cells) of the grid points whose projected coordinates lie
// inside the extent; a NaN coordinate is never inside. Throws ProductsError "projected crop inputs
// did not match surface grid size" when x or y does not hold nx*ny values.
ProjectedGridIntersection classify_projected_grid_intersection(std::uint64_t nx, std::uint64_t ny,
                                                               std::span<const double> x, std::span<const double> y,
                                                               const ProjectedExtent& extent, std::uint64_t margin);

// Both field sets cut to the window of the extent; nothing when the window is the whole grid (the
// caller uses the full sets). Throws ProductsError "requested projected crop produced an empty
// heavy-compute domain" when no point is inside, the member-named length texts when a list does
// not match the grid, and the core grid-shape error.
std::optional<CroppedHeavyDomain> crop_heavy_domain_for_projected_extent(const SurfaceFields& surface,
                                                                          const PressureFields& pressure,
                                                                          std::span<const double> x,
                                                                          std::span<const double> y,
                                                                          const ProjectedExtent& extent,
                                                                          std::uint64_t margin);

// The surface set cut to a window (every list with the set's nx as row length; nx and ny become
// the window's size; projection and orog_missing kept).
SurfaceFields crop_surface_fields(const SurfaceFields& surface, const GridWindow& window);

// nx*ny*nz, or nothing when it does not fit in 64 bits.
std::optional<std::uint64_t> checked_volume(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz);

}  // namespace ombrix_products::gridded
