#pragma once
// Horizontal finite differences and scalar advection on row-major grids
// (point (j, i) at j * nx + i; x along a row, y down the rows).

#include <cstddef>
#include <span>
#include <vector>

namespace aero_math::dynamics {

using Grid = std::span<const double>;

std::vector<double> gradient_x(Grid f, std::size_t nx, std::size_t ny, double dx);
std::vector<double> gradient_y(Grid f, std::size_t nx, std::size_t ny, double dy);
// -(u * df/dx + v * df/dy)
std::vector<double> advection(Grid scalar, Grid u, Grid v, std::size_t nx, std::size_t ny, double dx, double dy);

}  // namespace aero_math::dynamics
