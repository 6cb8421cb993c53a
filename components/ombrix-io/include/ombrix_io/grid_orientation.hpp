#pragma once

// The one point order of every decoded field of the system: rows north to south, longitudes in
// (-180, 180] ascending within each row, so that value i of a field is point i of its grid. Both
// the selector extraction and the products' field-set decoders orient through here.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "fieldcodec/grib2/parser.hpp"
#include "ombrix_core/grid.hpp"

namespace ombrix_io::orientation {

using fieldcodec::grib2::parser::GridDefinition;

// How the values of one grid definition are put in the system's order.
struct RowOrder {
  std::uint32_t nx = 0;
  std::uint32_t ny = 0;
  bool flip = false;      // rows stored south to north
  std::size_t shift = 0;  // every row rotated left by this many points (0: none)

  // Flips and rotates `values` in place. A list that does not hold nx*ny values (a reduced grid)
  // is left as it is.
  void apply(std::span<double> values) const;
  void apply(std::span<float> values) const;
  // `in` (nx*ny values in file order) written to `out` in the system's order: one pass, where
  // flipping in place and then copying would take two. Both must hold nx*ny values.
  void copy_oriented(std::span<const double> in, std::span<double> out) const;
};

// The column after the date-line wrap, when every row of the (already wrapped) longitudes wraps
// at the same column: a regular latitude/longitude grid stored from 0 to 360 east. A projected
// grid whose rows cross the date line at different columns keeps its order (0), as does a grid
// whose rows do not wrap at all.
std::size_t common_date_line_shift(std::size_t nx, std::size_t ny, std::span<const double> lon);

// The order of a grid definition, orienting its coordinates on the way: `lat` and `lon` (as
// grid_latlon gives them, file scan order) come back flipped, wrapped into (-180, 180] and
// rotated. Coordinates that do not hold nx*ny points decide no rotation.
RowOrder orient_coordinates(const GridDefinition& grid, std::vector<double>& lat, std::vector<double>& lon);

// A grid definition's coordinates oriented as above, in single precision, with the order that
// puts its values beside them.
struct OrientedCoordinates {
  RowOrder order;
  std::vector<float> lat_deg;
  std::vector<float> lon_deg;
};

// The coordinates of a grid definition, worked out once for the last few definitions asked for:
// every message of a file lies on the same grid, and each would otherwise take the inverse
// projection of all its points again. Errors of grid_latlon pass through, and nothing is kept.
std::shared_ptr<const OrientedCoordinates> oriented_coordinates(const GridDefinition& grid);

// The order of a grid definition, from oriented_coordinates.
RowOrder row_order_of(const GridDefinition& grid);

// The projection of a grid definition: templates 0, 1 and 40 latitude/longitude, 30 Lambert
// conformal, 20 polar stereographic, 10 Mercator, any other its template number.
ombrix_core::GridProjection projection_of(const GridDefinition& grid);

// A longitude above 180 degrees moved into (-180, 180].
inline double wrap_above_180(double lon) { return lon > 180.0 ? lon - 360.0 : lon; }

}  // namespace ombrix_io::orientation
