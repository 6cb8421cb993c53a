#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ombrix_core/field.hpp"
#include "ombrix_core/shared_list.hpp"

namespace ombrix_core {

// A point of point-sampling requests, degrees.
struct GeoPoint {
  double lat_deg = 0.0;
  double lon_deg = 0.0;
};

// One latitude and one longitude per grid point, row-major (j * nx + i).
// Grids from field extraction run north to south with longitudes in (-180, 180].
// Copies of a grid share its coordinate lists.
struct LatLonGrid {
  std::size_t nx = 0;
  std::size_t ny = 0;
  SharedFloats lat_deg;
  SharedFloats lon_deg;

  // Both lists must hold nx * ny entries, else OmbrixError::InvalidGridShape.
  static LatLonGrid new_grid(std::size_t nx, std::size_t ny, std::vector<float> lat_deg, std::vector<float> lon_deg);

  std::size_t len() const { return nx * ny; }
};

// A named scalar field; NaN marks a missing value.
struct Field2D {
  std::string name;
  std::string units;
  LatLonGrid grid;
  std::vector<float> values;

  // `values` must hold grid.nx * grid.ny entries, else OmbrixError::InvalidGridShape.
  static Field2D new_field(std::string name, std::string units, LatLonGrid grid, std::vector<float> values);
};

// The projection of the GRIB grid a selected field came from; the variant
// index is the code of binary cache records. Angles in degrees.
namespace grid_projection {
struct LatitudeLongitude {
  friend bool operator==(const LatitudeLongitude&, const LatitudeLongitude&) = default;
};
struct LambertConformal {
  double latin1 = 0.0;
  double latin2 = 0.0;
  double lov = 0.0;
  friend bool operator==(const LambertConformal&, const LambertConformal&) = default;
};
struct PolarStereographic {
  double true_lat = 0.0;
  double lov = 0.0;
  bool south_pole = false;
  friend bool operator==(const PolarStereographic&, const PolarStereographic&) = default;
};
struct Mercator {
  double true_lat = 0.0;
  double central_lon = 0.0;
  friend bool operator==(const Mercator&, const Mercator&) = default;
};
struct Other {
  std::uint16_t template_number = 0;
  friend bool operator==(const Other&, const Other&) = default;
};
}  // namespace grid_projection

using GridProjection = std::variant<grid_projection::LatitudeLongitude, grid_projection::LambertConformal,
                                    grid_projection::PolarStereographic, grid_projection::Mercator,
                                    grid_projection::Other>;

// A field decoded for one selector.
struct SelectedField2D {
  FieldSelector selector;
  std::string units;
  LatLonGrid grid;
  std::vector<float> values;
  std::optional<GridProjection> projection;
};

}  // namespace ombrix_core
