// The drivers: every cell of a field, rows outer, columns inner.
#include <algorithm>
#include <cmath>

#include "ombrix_contour/engine.hpp"

namespace ombrix_contour::engine {
namespace {

// A field assembled by hand may disagree with its grid; such a field is treated
// as having no cells rather than read out of bounds.
bool consistent_shape(const field::ScalarField2D& field) {
  const std::size_t nx = field.grid.nx;
  const std::size_t ny = field.grid.ny;
  if (nx < 2 || ny < 2 || nx > field.grid.points.size() / ny) return false;
  return nx * ny == field.grid.points.size() && field.values.size() == field.grid.points.size();
}

// Calls visit(column, row, sample) for every cell whose four values are finite.
template <class Visit>
void for_each_finite_cell(const field::ScalarField2D& field, Visit&& visit) {
  if (!consistent_shape(field)) return;
  const std::size_t nx = field.grid.nx;
  for (std::size_t row = 0; row + 1 < field.grid.ny; ++row) {
    for (std::size_t column = 0; column + 1 < nx; ++column) {
      const auto idx = grid::cell_corner_indices(nx, column, row);
      std::array<double, 4> values{};
      bool finite = true;
      for (std::size_t k = 0; k < 4; ++k) {
        values[k] = field.values[idx[k]];
        finite = finite && std::isfinite(values[k]);
      }
      if (!finite) continue;
      const auto& pts = field.grid.points;
      visit(column, row, CellSample::from_corners({pts[idx[0]], pts[idx[1]], pts[idx[2]], pts[idx[3]]}, values));
    }
  }
}

// Smallest and largest corner value of a cell.
std::pair<double, double> corner_range(const CellSample& cell) {
  double low = cell.corners[0].value;
  double high = low;
  for (const ValuedPoint& corner : cell.corners) {
    low = std::min(low, corner.value);
    high = std::max(high, corner.value);
  }
  return {low, high};
}

// A bin overlaps the cell when the cell's value range [low, high] reaches into it.
bool bin_overlaps(const levels::LevelBin& bin, double low, double high) {
  if (bin.lower && !(high >= *bin.lower)) return false;
  if (!bin.upper) return true;
  return low < *bin.upper || (bin.upper_inclusive && low == *bin.upper);
}

}  // namespace

std::vector<topology::ContourLayer> ContourEngine::extract_isolines(const field::ScalarField2D& field,
                                                                   std::span<const double> levels) const {
  std::vector<topology::ContourLayer> layers;
  layers.reserve(levels.size());
  for (const double level : levels) layers.push_back({level, {}});
  for_each_finite_cell(field, [&](std::size_t column, std::size_t row, const CellSample& cell) {
    const auto [low, high] = corner_range(cell);
    for (topology::ContourLayer& layer : layers) {
      // Every corner below the level, or every corner at or above it: no crossing.
      if (layer.level > high || layer.level <= low) continue;
      for (const Segment& s : contour_segments_for_cell(cell, layer.level))
        layer.segments.push_back({s.first, s.second, column, row});
    }
  });
  return layers;
}

topology::FillTopology ContourEngine::extract_filled_bands(const field::ScalarField2D& field,
                                                          const levels::LevelBins& bins) const {
  topology::FillTopology out{bins.levels, bins.bins, bins.extend, {}};
  if (consistent_shape(field)) out.polygons.reserve((field.grid.nx - 1) * (field.grid.ny - 1));
  std::vector<std::size_t> overlapping;
  for_each_finite_cell(field, [&](std::size_t column, std::size_t row, const CellSample& cell) {
    auto [low, high] = corner_range(cell);
    low = std::min(low, cell.center_value);
    high = std::max(high, cell.center_value);
    overlapping.clear();
    for (std::size_t b = 0; b < bins.bins.size(); ++b) {
      if (bin_overlaps(bins.bins[b], low, high)) overlapping.push_back(b);
    }
    if (overlapping.size() == 1 && cell.all_values_in_bin(bins.bins[overlapping[0]])) {
      if (auto polygon = cell.full_cell_polygon())
        out.polygons.push_back({std::move(*polygon), bins.bins[overlapping[0]].index, column, row});
      return;
    }
    for (const std::size_t b : overlapping) {
      for (Polygon& polygon : merge_fragments(band_fragments_for_cell(cell, bins.bins[b])))
        out.polygons.push_back({std::move(polygon), bins.bins[b].index, column, row});
    }
  });
  return out;
}

}  // namespace ombrix_contour::engine
