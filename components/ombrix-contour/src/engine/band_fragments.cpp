// Band fragments of one cell: the four centre triangles clipped in value space
// to one bin.
#include <algorithm>
#include <cmath>

#include "ombrix_contour/engine.hpp"

namespace ombrix_contour::engine {
namespace {

bool inside(double value, ClipSide keep, double threshold) {
  switch (keep) {
    case ClipSide::AtOrAbove: return value >= threshold;
    case ClipSide::Below: return value < threshold;
    case ClipSide::AtOrBelow: return value <= threshold;
  }
  return false;
}

// The point between prev and cur where the value reaches the threshold; the
// previous point itself when the two values cannot be told apart.
ValuedPoint crossing(const ValuedPoint& prev, const ValuedPoint& cur, double threshold) {
  const double delta = cur.value - prev.value;
  if (!(std::abs(delta) > geometry::kEps)) return {prev.point, threshold};
  const double t = std::clamp((threshold - prev.value) / delta, 0.0, 1.0);
  return {{prev.point.x + t * (cur.point.x - prev.point.x), prev.point.y + t * (cur.point.y - prev.point.y)},
          threshold};
}

std::vector<ValuedPoint> clip_to_bin(std::vector<ValuedPoint> polygon, const levels::LevelBin& bin) {
  if (bin.lower) polygon = clip_polygon(polygon, ClipSide::AtOrAbove, *bin.lower);
  if (bin.upper) polygon = clip_polygon(polygon, bin.upper_inclusive ? ClipSide::AtOrBelow : ClipSide::Below, *bin.upper);
  return polygon;
}

Ring points_of(const std::vector<ValuedPoint>& polygon) {
  Ring ring;
  ring.reserve(polygon.size());
  for (const ValuedPoint& v : polygon) ring.push_back(v.point);
  return ring;
}

}  // namespace

std::vector<ValuedPoint> clip_polygon(const std::vector<ValuedPoint>& polygon, ClipSide keep, double threshold) {
  std::vector<ValuedPoint> out;
  if (polygon.empty()) return out;
  out.reserve(polygon.size() + 2);
  const ValuedPoint* prev = &polygon.back();
  for (const ValuedPoint& cur : polygon) {
    const bool prev_inside = inside(prev->value, keep, threshold);
    if (inside(cur.value, keep, threshold)) {
      if (!prev_inside) out.push_back(crossing(*prev, cur, threshold));
      out.push_back(cur);
    } else if (prev_inside) {
      out.push_back(crossing(*prev, cur, threshold));
    }
    prev = &cur;
  }
  return out;
}

std::vector<Ring> ContourEngine::band_fragments_for_cell(const CellSample& cell, const levels::LevelBin& bin) const {
  std::vector<Ring> fragments;
  const ValuedPoint center{cell.center, cell.center_value};
  for (std::size_t k = 0; k < 4; ++k) {
    std::vector<ValuedPoint> piece = clip_to_bin({cell.corners[k], cell.corners[(k + 1) % 4], center}, bin);
    if (piece.size() < 3) continue;
    Ring ring = sanitize_ring(points_of(piece));
    if (geometry::ring_has_area(ring)) fragments.push_back(std::move(ring));
  }
  return fragments;
}

}  // namespace ombrix_contour::engine
