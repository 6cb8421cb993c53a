/*
 * Turns a surface field set's double-precision coordinates into the core grid type as floats,
 * refusing a grid with a zero side.
 */
#include "ombrix_products/gridded/field_sets.hpp"

#include "ombrix_core/error.hpp"

namespace ombrix_products::gridded {

namespace {

std::vector<float> narrowed(const std::vector<double>& values) {
  return std::vector<float>(values.begin(), values.end());
}

}  // namespace

ombrix_core::LatLonGrid SurfaceFields::core_grid() const {
  const auto nx_size = static_cast<std::size_t>(nx);
  const auto ny_size = static_cast<std::size_t>(ny);
  // Tested first, so a 0x5 grid is reported by its shape before any coordinate is copied.
  if (nx == 0 || ny == 0) throw ombrix_core::OmbrixError::invalid_grid_shape(nx_size, ny_size);
  return ombrix_core::LatLonGrid::new_grid(nx_size, ny_size, narrowed(lat_deg), narrowed(lon_deg));
}

}  // namespace ombrix_products::gridded
