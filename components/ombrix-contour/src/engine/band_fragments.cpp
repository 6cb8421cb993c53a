// Band fragments of one cell: the four centre triangles clipped in value space
// to one bin.
#include <algorithm>
#include <array>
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

// Sutherland-Hodgman over [first, first + count) into any container with push_back.
template <class Out>
void clip_into(const ValuedPoint* first, std::size_t count, ClipSide keep, double threshold, Out& out) {
  if (count == 0) return;
  const ValuedPoint* prev = first + count - 1;
  for (const ValuedPoint* cur = first; cur != first + count; prev = cur++) {
    const bool prev_inside = inside(prev->value, keep, threshold);
    if (inside(cur->value, keep, threshold)) {
      if (!prev_inside) out.push_back(crossing(*prev, *cur, threshold));
      out.push_back(*cur);
    } else if (prev_inside) {
      out.push_back(crossing(*prev, *cur, threshold));
    }
  }
}

// A clipped triangle without heap allocation: each clip emits at most two points
// per input point, so two clips of a triangle stay within 12.
struct SmallPolygon {
  std::array<ValuedPoint, 12> points;
  std::size_t size = 0;
  void push_back(const ValuedPoint& p) { points[size++] = p; }
};

SmallPolygon clip_to_bin(const SmallPolygon& triangle, const levels::LevelBin& bin) {
  SmallPolygon lower_clipped;
  const SmallPolygon* current = &triangle;
  if (bin.lower) {
    clip_into(current->points.data(), current->size, ClipSide::AtOrAbove, *bin.lower, lower_clipped);
    current = &lower_clipped;
  }
  if (!bin.upper) return *current;
  SmallPolygon out;
  clip_into(current->points.data(), current->size, bin.upper_inclusive ? ClipSide::AtOrBelow : ClipSide::Below,
            *bin.upper, out);
  return out;
}

}  // namespace

std::vector<ValuedPoint> clip_polygon(const std::vector<ValuedPoint>& polygon, ClipSide keep, double threshold) {
  std::vector<ValuedPoint> out;
  out.reserve(polygon.size() + 2);
  clip_into(polygon.data(), polygon.size(), keep, threshold, out);
  return out;
}

std::vector<Ring> ContourEngine::band_fragments_for_cell(const CellSample& cell, const levels::LevelBin& bin) const {
  std::vector<Ring> fragments;
  const ValuedPoint center{cell.center, cell.center_value};
  for (std::size_t k = 0; k < 4; ++k) {
    SmallPolygon triangle;
    triangle.push_back(cell.corners[k]);
    triangle.push_back(cell.corners[(k + 1) % 4]);
    triangle.push_back(center);
    const SmallPolygon piece = clip_to_bin(triangle, bin);
    if (piece.size < 3) continue;
    Ring ring;
    ring.reserve(piece.size);
    for (std::size_t i = 0; i < piece.size; ++i) ring.push_back(piece.points[i].point);
    geometry::sanitize_ring_in_place(ring);
    if (geometry::ring_has_area(ring)) fragments.push_back(std::move(ring));
  }
  return fragments;
}

}  // namespace ombrix_contour::engine
