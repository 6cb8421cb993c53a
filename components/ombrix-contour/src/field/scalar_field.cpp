/*
 * Pairs a grid with one value per grid point and reads the values back cell by cell, in the corner
 * order that the grid code uses for points.
 */
#include "ombrix_contour/error.hpp"
#include "ombrix_contour/field.hpp"

namespace ombrix_contour::field {

ScalarField2D ScalarField2D::create(grid::ProjectedGrid grid, std::vector<double> values) {
  // Read before grid is moved from below.
  const std::size_t expected = grid.points.size();
  if (values.size() != expected) throw ContourError(error::ValueCountMismatch{expected, values.size()});
  return ScalarField2D{std::move(grid), std::move(values)};
}

std::optional<std::array<double, 4>> ScalarField2D::cell_values(std::size_t column, std::size_t row) const {
  if (!grid::cell_in_grid(grid.nx, grid.ny, column, row)) return std::nullopt;
  const auto idx = grid::cell_corner_indices(grid.nx, column, row);
  return std::array<double, 4>{values[idx[0]], values[idx[1]], values[idx[2]], values[idx[3]]};
}

}  // namespace ombrix_contour::field
