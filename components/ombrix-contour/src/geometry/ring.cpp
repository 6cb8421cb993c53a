/*
 * Measures, tests and cleans polygon rings, which count as closed without repeating their first
 * point.
 */
#include "ombrix_contour/geometry.hpp"

#include <cmath>

namespace ombrix_contour::geometry {

bool nearly_same_point(const Point2& a, const Point2& b) {
  return std::abs(a.x - b.x) <= kEps && std::abs(a.y - b.y) <= kEps;
}

double ring_area(const Ring& ring) {
  if (ring.empty()) return 0.0;
  double twice = 0.0;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const Point2& p = ring[i];
    const Point2& q = ring[(i + 1) % ring.size()];
    // Shoelace sum: the unit square gives 0 + 1 + 1 + 0 = 2, halved below to 1.
    twice += p.x * q.y - q.x * p.y;
  }
  return std::abs(twice * 0.5);
}

bool ring_has_area(const Ring& ring) { return ring.size() > 2 && ring_area(ring) > kEps; }

void sanitize_ring_in_place(Ring& ring) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    // Compares with the last kept point, not with ring[i - 1], so a run of tiny steps cannot
    // vanish entirely.
    if (kept == 0 || !nearly_same_point(ring[kept - 1], ring[i])) ring[kept++] = ring[i];
  }
  if (kept > 1 && nearly_same_point(ring[kept - 1], ring[0])) --kept;
  ring.resize(kept);
}

Ring sanitize_ring(const Ring& ring) {
  Ring out = ring;
  sanitize_ring_in_place(out);
  return out;
}

}  // namespace ombrix_contour::geometry
