/*
 * Builds the per-cell sample that the isoline and band code work on, and the integer keys by which
 * fragment merging matches points.
 */
#include <cmath>

#include "engine/saturate.hpp"
#include "ombrix_contour/engine.hpp"

namespace ombrix_contour::engine {

// Keys step by 1e-9, so 0.1234567891 and 0.1234567894 both give 123456789.
PointKey PointKey::of(const Point2& p) {
  return PointKey{saturating_round_i64(p.x * 1e9), saturating_round_i64(p.y * 1e9)};
}

CellSample CellSample::from_corners(const std::array<Point2, 4>& points, const std::array<double, 4>& values) {
  CellSample cell;
  for (std::size_t k = 0; k < 4; ++k) cell.corners[k] = {points[k], values[k]};
  cell.center = {(points[0].x + points[1].x + points[2].x + points[3].x) / 4.0,
                 (points[0].y + points[1].y + points[2].y + points[3].y) / 4.0};
  cell.center_value = (values[0] + values[1] + values[2] + values[3]) / 4.0;
  return cell;
}

bool CellSample::all_values_in_bin(const levels::LevelBin& bin) const {
  // Four finite corners can still sum to infinity, so the centre needs its own check.
  if (!std::isfinite(center_value) || !bin.contains(center_value)) return false;
  for (const ValuedPoint& corner : corners) {
    if (!std::isfinite(corner.value) || !bin.contains(corner.value)) return false;
  }
  return true;
}

std::optional<Polygon> CellSample::full_cell_polygon() const {
  Ring ring{corners[0].point, corners[1].point, corners[2].point, corners[3].point};
  // Coincident neighbouring corners collapse first, so a cell with one such pair is kept as a
  // triangle.
  geometry::sanitize_ring_in_place(ring);
  if (!geometry::ring_has_area(ring)) return std::nullopt;
  return Polygon{std::move(ring), {}};
}

}  // namespace ombrix_contour::engine
