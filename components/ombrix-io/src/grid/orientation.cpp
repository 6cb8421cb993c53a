/*
 * Puts grid fields and their coordinates into one row and column order, and turns grid definitions
 * into map projections. The scanning mode decides whether rows are flipped, the wrapped longitudes
 * decide how far rows are rotated, and the resulting RowOrder repeats both moves on the values.
 * Values need the RowOrder of their own grid, or they part from their coordinates. Finished
 * coordinates are shared between callers through a small list guarded by a mutex.
 */
#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "fieldcodec/grib2/grid.hpp"
#include "fieldcodec/grib2/unpack.hpp"
#include "ombrix_io/grid_orientation.hpp"

namespace ombrix_io::orientation {
namespace {

// When this bit is set the first row is the southernmost, and flipping puts the northernmost
// first.
constexpr std::uint8_t kScanSouthToNorth = 0x40;
namespace gp = ombrix_core::grid_projection;

template <typename T>
void apply_order(const RowOrder& order, std::span<T> values) {
  const std::size_t nx = order.nx, ny = order.ny;
  // A field that does not fit the grid is left as it is, without an error; copy_oriented throws
  // for the same mismatch.
  if (nx == 0 || ny == 0 || values.size() != nx * ny) return;
  if (order.flip) fieldcodec::grib2::unpack::flip_rows(values, order.nx, order.ny);
  if (order.shift == 0 || order.shift >= nx) return;
  for (std::size_t j = 0; j < ny; ++j) {
    const auto row = values.begin() + static_cast<std::ptrdiff_t>(j * nx);
    // With nx = 5 and shift = 3, the row a b c d e becomes d e a b c.
    std::rotate(row, row + static_cast<std::ptrdiff_t>(order.shift), row + static_cast<std::ptrdiff_t>(nx));
  }
}

// The first column after a drop in longitude, or 0 when the row ascends throughout.
std::size_t wrap_column(std::span<const double> row) {
  for (std::size_t k = 0; k + 1 < row.size(); ++k) {
    if (row[k] > row[k + 1]) return k + 1;
  }
  return 0;
}

}  // namespace

void RowOrder::apply(std::span<double> values) const { apply_order(*this, values); }
void RowOrder::apply(std::span<float> values) const { apply_order(*this, values); }

// Gives in one pass what apply does in place. The two spans must not overlap, since rows of out
// are written while rows of in are still to be read.
void RowOrder::copy_oriented(std::span<const double> in, std::span<double> out) const {
  const std::size_t points = std::size_t{nx} * ny;
  if (in.size() != points || out.size() != points) throw std::invalid_argument("oriented copy of a field not on its grid");
  // A shift of nx or more counts as none, as in apply_order; it also keeps the copies below inside
  // the row.
  const std::size_t s = shift < nx ? shift : 0;
  for (std::size_t j = 0; j < ny; ++j) {
    const double* row = in.data() + (flip ? ny - 1 - j : j) * nx;
    double* dst = out.data() + j * nx;
    std::copy(row + s, row + nx, dst);
    std::copy(row, row + s, dst + (nx - s));
  }
}

// One shift has to serve the whole grid, so the answer is 0 unless every row drops at the same
// column. Where rows cross the date line at different columns, a common rotation would leave some
// of them broken in the middle.
std::size_t common_date_line_shift(std::size_t nx, std::size_t ny, std::span<const double> lon) {
  if (nx < 2 || ny == 0 || lon.size() != nx * ny) return 0;
  const std::size_t first = wrap_column(lon.subspan(0, nx));
  if (first == 0) return 0;
  for (std::size_t j = 1; j < ny; ++j) {
    if (wrap_column(lon.subspan(j * nx, nx)) != first) return 0;
  }
  return first;
}

RowOrder orient_coordinates(const GridDefinition& grid, std::vector<double>& lat, std::vector<double>& lon) {
  RowOrder order{grid.nx, grid.ny, (grid.scanning_mode & kScanSouthToNorth) != 0, 0};
  const std::size_t points = std::size_t{grid.nx} * grid.ny;
  // Wrapping comes before the search for a shift, because it creates the drop: 170, 190, 210
  // ascends, but becomes 170, -170, -150 with a drop at column 1, and rotating by 1 gives -170,
  // -150, 170.
  for (double& l : lon) l = wrap_above_180(l);
  if (points == 0 || lat.size() != points || lon.size() != points) return order;
  if (order.flip) {
    fieldcodec::grib2::unpack::flip_rows(std::span<double>(lat), grid.nx, grid.ny);
    fieldcodec::grib2::unpack::flip_rows(std::span<double>(lon), grid.nx, grid.ny);
  }
  // The rows have been flipped by now, so this order carries no flip; applying the full order
  // would turn them back. The order returned keeps the flip, since the values have not been moved
  // yet.
  const RowOrder rotate_only{grid.nx, grid.ny, false, common_date_line_shift(grid.nx, grid.ny, lon)};
  rotate_only.apply(std::span<double>(lat));
  rotate_only.apply(std::span<double>(lon));
  order.shift = rotate_only.shift;
  return order;
}

std::shared_ptr<const OrientedCoordinates> oriented_coordinates(const GridDefinition& grid) {
  // A handful of definitions, and no more than kKeptBytes of coordinates held between runs: a
  // run reads one or two grids (a model's and its pressure files'), and a full-size regional
  // grid's coordinates are some 15 MB. A grid larger than that is worked out on every call.
  constexpr std::size_t kKept = 4;
  constexpr std::size_t kKeptBytes = std::size_t{64} << 20;
  const auto bytes_of = [](const OrientedCoordinates& c) {
    return (c.lat_deg.size() + c.lon_deg.size()) * sizeof(float);
  };
  static std::mutex mutex;
  // Most recently used first; read and changed only with the mutex held.
  static std::vector<std::pair<GridDefinition, std::shared_ptr<const OrientedCoordinates>>> kept;
  {
    const std::lock_guard lock(mutex);
    for (auto it = kept.begin(); it != kept.end(); ++it) {
      if (it->first == grid) {
        // Taken before the rotate, which moves the entry to the front and leaves the iterator on
        // another one.
        auto found = it->second;
        std::rotate(kept.begin(), it, it + 1);
        return found;
      }
    }
  }
  // Worked out with the mutex released, so that a slow grid does not hold up callers whose grid is
  // already kept.
  auto coords = fieldcodec::grib2::grid::grid_latlon(grid);
  auto made = std::make_shared<OrientedCoordinates>();
  made->order = orient_coordinates(grid, coords.latitudes, coords.longitudes);
  made->lat_deg.assign(coords.latitudes.begin(), coords.latitudes.end());
  made->lon_deg.assign(coords.longitudes.begin(), coords.longitudes.end());
  const std::lock_guard lock(mutex);
  // Two threads may both have worked out a definition nobody had yet: the first one kept stands.
  for (const auto& [definition, held] : kept) {
    if (definition == grid) return held;
  }
  if (bytes_of(*made) > kKeptBytes) return made;
  kept.emplace(kept.begin(), grid, made);
  std::size_t held = 0;
  // Runs from newest to oldest and cuts the list at the first entry over a limit. With 30, 30 and
  // 10 MiB the sum reaches 70 at the third, which goes together with everything after it. The new
  // entry fits by the check above, so it stays; callers holding a dropped entry keep it alive
  // through their pointer.
  for (auto it = kept.begin(); it != kept.end(); ++it) {
    held += bytes_of(*it->second);
    if (held > kKeptBytes || it - kept.begin() == kKept) {
      kept.erase(it, kept.end());
      break;
    }
  }
  return made;
}

RowOrder row_order_of(const GridDefinition& grid) { return oriented_coordinates(grid)->order; }

ombrix_core::GridProjection projection_of(const GridDefinition& g) {
  switch (g.template_number) {
    case 0: case 1: case 40: return gp::LatitudeLongitude{};
    // A second parallel of zero is taken as absent, and the first one serves for both.
    case 30: return gp::LambertConformal{g.latin1, g.latin2 == 0.0 ? g.latin1 : g.latin2, wrap_above_180(g.lov)};
    case 20:
      return gp::PolarStereographic{g.lad == 0.0 ? g.latin1 : g.lad, wrap_above_180(g.lov),
                                    (g.projection_centre & 0x80) != 0};
    case 10: {
      const double first = wrap_above_180(g.lo1);
      double last = wrap_above_180(g.lo2);
      // The span is measured eastward, so an end west of the start is moved up one turn. From 170
      // to 200, wrapped to -160, last becomes 200 again, the middle is 185 and the result -175;
      // without this step it would be 5.
      if (last < first) last += 360.0;
      return gp::Mercator{g.lad == 0.0 ? g.latin1 : g.lad, wrap_above_180(first + (last - first) / 2.0)};
    }
    default: return gp::Other{g.template_number};
  }
}

}  // namespace ombrix_io::orientation
