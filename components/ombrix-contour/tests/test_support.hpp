#pragma once
// Small fixtures shared by the contour tests.

#include <array>
#include <cmath>

#include "ombrix_contour/engine.hpp"

namespace contour_test {

using ombrix_contour::Point2;

// The unit cell: corner 0 at (0, 0), 1 at (1, 0), 2 at (1, 1), 3 at (0, 1).
inline ombrix_contour::CellSample unit_cell(std::array<double, 4> values) {
  return ombrix_contour::CellSample::from_corners({Point2{0, 0}, Point2{1, 0}, Point2{1, 1}, Point2{0, 1}}, values);
}

inline bool near(const Point2& a, const Point2& b, double tol = 1e-12) {
  return std::abs(a.x - b.x) <= tol && std::abs(a.y - b.y) <= tol;
}

}  // namespace contour_test
