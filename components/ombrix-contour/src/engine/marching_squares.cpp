// Isoline segments of one cell: marching squares with the saddle decided by the
// cell's centre value.
#include <algorithm>
#include <cmath>

#include "ombrix_contour/engine.hpp"

namespace ombrix_contour::engine {
namespace {

struct EdgePair {
  int start;
  int end;
};

// At most two segments per cell.
struct EdgePairs {
  std::array<EdgePair, 2> pairs{};
  int count = 0;
};

// Case number: bit k set when corner k is at or above the level.
int case_number(const CellSample& cell, double level) {
  int bits = 0;
  for (int k = 0; k < 4; ++k) {
    if (cell.corners[k].value >= level) bits |= 1 << k;
  }
  return bits;
}

// Where the level crosses edge k, when exactly one end is at or above it and
// the two values are distinguishable.
std::optional<Point2> edge_crossing(const CellSample& cell, int edge, double level) {
  const ValuedPoint& a = cell.corners[edge];
  const ValuedPoint& b = cell.corners[(edge + 1) % 4];
  if ((a.value >= level) == (b.value >= level)) return std::nullopt;
  const double delta = b.value - a.value;
  if (!(std::abs(delta) > geometry::kEps)) return std::nullopt;
  const double t = std::clamp((level - a.value) / delta, 0.0, 1.0);
  return Point2{a.point.x + t * (b.point.x - a.point.x), a.point.y + t * (b.point.y - a.point.y)};
}

// The edge pairs of a case, in emission order; the saddle cases 5 and 10 keep
// the two corners on the centre value's side of the level connected.
EdgePairs edge_pairs(int bits, bool center_at_or_above) {
  switch (bits) {
    case 1: case 14: return {{{{3, 0}}}, 1};
    case 2: case 13: return {{{{0, 1}}}, 1};
    case 3: case 12: return {{{{3, 1}}}, 1};
    case 4: case 11: return {{{{1, 2}}}, 1};
    case 6: case 9: return {{{{0, 2}}}, 1};
    case 7: case 8: return {{{{3, 2}}}, 1};
    case 5:
      if (center_at_or_above) return {{{{0, 1}, {2, 3}}}, 2};
      return {{{{3, 0}, {1, 2}}}, 2};
    case 10:
      if (center_at_or_above) return {{{{3, 0}, {1, 2}}}, 2};
      return {{{{0, 1}, {2, 3}}}, 2};
    default: return {};
  }
}

}  // namespace

std::vector<Segment> ContourEngine::contour_segments_for_cell(const CellSample& cell, double level) const {
  std::vector<Segment> segments;
  const int bits = case_number(cell, level);
  if (bits == 0 || bits == 15) return segments;
  std::array<std::optional<Point2>, 4> crossings;
  for (int edge = 0; edge < 4; ++edge) crossings[edge] = edge_crossing(cell, edge, level);
  const EdgePairs table = edge_pairs(bits, cell.center_value >= level);
  for (int i = 0; i < table.count; ++i) {
    const EdgePair pair = table.pairs[i];
    const auto& a = crossings[pair.start];
    const auto& b = crossings[pair.end];
    if (!a || !b) continue;
    const double dx = b->x - a->x;
    const double dy = b->y - a->y;
    if (dx * dx + dy * dy > 1e-18) segments.emplace_back(*a, *b);
  }
  return segments;
}

}  // namespace ombrix_contour::engine
