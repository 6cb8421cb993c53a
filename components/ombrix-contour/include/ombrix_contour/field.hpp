#pragma once
// A scalar field over a projected grid.

#include <array>
#include <optional>
#include <vector>

#include "ombrix_contour/grid.hpp"

namespace ombrix_contour::field {

// Row-major values, one per grid point; NaN marks a missing value.
struct ScalarField2D {
  grid::ProjectedGrid grid;
  std::vector<double> values;

  // Throws ContourError::ValueCountMismatch when values.size() != nx * ny.
  static ScalarField2D create(grid::ProjectedGrid grid, std::vector<double> values);

  // The four values in corner order (see ProjectedGrid::cell_corners); none outside the grid.
  std::optional<std::array<double, 4>> cell_values(std::size_t column, std::size_t row) const;
};

}  // namespace ombrix_contour::field

namespace ombrix_contour {
using field::ScalarField2D;
}  // namespace ombrix_contour
