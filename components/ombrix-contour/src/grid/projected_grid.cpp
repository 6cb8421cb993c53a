/*
 * Checks that a point list fills an nx by ny grid with finite coordinates, and looks up the
 * corners of a cell.
 */
#include <cmath>

#include "ombrix_contour/error.hpp"
#include "ombrix_contour/grid.hpp"

namespace ombrix_contour::grid {

ProjectedGrid ProjectedGrid::create(std::vector<Point2> points, std::size_t nx, std::size_t ny) {
  if (nx < 2 || ny < 2) throw ContourError(error::GridTooSmall{nx, ny});
  // Dividing first means nx * ny is evaluated only when it cannot overflow; ny is nonzero here.
  if (nx > points.size() / ny || nx * ny != points.size())
    throw ContourError(error::PointCountMismatch{nx > SIZE_MAX / ny ? SIZE_MAX : nx * ny, points.size()});
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y))
      throw ContourError(error::NonFinitePoint{i, points[i].x, points[i].y});
  }
  return ProjectedGrid{std::move(points), nx, ny};
}

std::optional<std::array<Point2, 4>> ProjectedGrid::cell_corners(std::size_t column, std::size_t row) const {
  if (!cell_in_grid(nx, ny, column, row)) return std::nullopt;
  const auto idx = cell_corner_indices(nx, column, row);
  // The corners go round the cell: in a 2x2 grid they are points 0, 1, 3, 2.
  return std::array<Point2, 4>{points[idx[0]], points[idx[1]], points[idx[2]], points[idx[3]]};
}

}  // namespace ombrix_contour::grid
