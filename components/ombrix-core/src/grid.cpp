/*
 * Builds grids and fields only from lists whose lengths fit the shape, and throws
 * invalid_grid_shape otherwise.
 */
#include "ombrix_core/grid.hpp"

#include <utility>

#include "ombrix_core/error.hpp"

namespace ombrix_core {

// The division catches a product that wraps: with 64-bit sizes, nx = 2^33 and ny = 2^31 multiply
// to 0, which empty lists would match, but 0 / nx is not ny.
LatLonGrid LatLonGrid::new_grid(std::size_t nx, std::size_t ny, std::vector<float> lat_deg,
                                std::vector<float> lon_deg) {
  // nx * ny cannot be trusted not to wrap for sizes read from outside.
  const bool shape_ok = (nx == 0 || lat_deg.size() / nx == ny) && lat_deg.size() == nx * ny &&
                        lon_deg.size() == lat_deg.size();
  if (!shape_ok) throw OmbrixError::invalid_grid_shape(nx, ny);
  return LatLonGrid{nx, ny, std::move(lat_deg), std::move(lon_deg)};
}

Field2D Field2D::new_field(std::string name, std::string units, LatLonGrid grid, std::vector<float> values) {
  if (values.size() != grid.lat_deg.size() || values.size() != grid.nx * grid.ny) {
    throw OmbrixError::invalid_grid_shape(grid.nx, grid.ny);
  }
  return Field2D{std::move(name), std::move(units), std::move(grid), std::move(values)};
}

}  // namespace ombrix_core
