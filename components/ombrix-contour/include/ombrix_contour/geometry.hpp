#pragma once
// Planar geometry shared by the contour engine and its callers.

#include <vector>

namespace ombrix_contour::geometry {

// One projected point (metres in this system; the engine does not care about units).
struct Point2 {
  double x = 0.0;
  double y = 0.0;
  friend bool operator==(const Point2&, const Point2&) = default;
};

// An open ring: the closing point is not repeated.
using Ring = std::vector<Point2>;

// A polygon with an exterior ring and hole rings. The engine never produces holes.
struct Polygon {
  Ring exterior;
  std::vector<Ring> holes;
  friend bool operator==(const Polygon&, const Polygon&) = default;
};

// Tolerance for coincident coordinates, equal values and negligible areas.
inline constexpr double kEps = 1e-9;

// Absolute area of a ring by the shoelace sum over the closed ring.
double ring_area(const Ring& ring);

// A ring is worth keeping when it has more than two points and an area above kEps.
bool ring_has_area(const Ring& ring);

// Drops points within kEps (both coordinates) of the last kept point, then the
// last point once when it repeats the first within kEps.
Ring sanitize_ring(const Ring& ring);
void sanitize_ring_in_place(Ring& ring);

// Both coordinates of a and b within kEps of each other.
bool nearly_same_point(const Point2& a, const Point2& b);

}  // namespace ombrix_contour::geometry

namespace ombrix_contour {
using geometry::Point2;
using geometry::Polygon;
using geometry::Ring;
using geometry::sanitize_ring;
}  // namespace ombrix_contour
