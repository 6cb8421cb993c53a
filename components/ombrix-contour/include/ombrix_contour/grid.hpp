#pragma once
// The grid of projected points a field is contoured on.

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "ombrix_contour/geometry.hpp"

namespace ombrix_contour::grid {

// Row-major points, nx * ny of them (the point of column c, row r at c + r * nx).
struct ProjectedGrid {
  std::vector<Point2> points;
  std::size_t nx = 0;
  std::size_t ny = 0;

  // Checks the shape (at least 2 x 2, nx * ny points) and that every point is
  // finite. Throws ContourError: GridTooSmall, PointCountMismatch, NonFinitePoint.
  static ProjectedGrid create(std::vector<Point2> points, std::size_t nx, std::size_t ny);

  // Corners (c, r), (c + 1, r), (c + 1, r + 1), (c, r + 1); none outside the grid.
  std::optional<std::array<Point2, 4>> cell_corners(std::size_t column, std::size_t row) const;
};

// Row-major indices of a cell's four corners in corner order; the caller checks
// that column + 1 < nx and row + 1 < ny.
inline std::array<std::size_t, 4> cell_corner_indices(std::size_t nx, std::size_t column, std::size_t row) {
  const std::size_t top = column + row * nx;
  return {top, top + 1, top + 1 + nx, top + nx};
}

inline bool cell_in_grid(std::size_t nx, std::size_t ny, std::size_t column, std::size_t row) {
  return column + 1 < nx && row + 1 < ny;
}

}  // namespace ombrix_contour::grid

namespace ombrix_contour {
using grid::ProjectedGrid;
}  // namespace ombrix_contour
