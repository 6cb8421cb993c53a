#pragma once
// Marching squares and filled bands: the per-cell operations and the drivers
// that walk every cell of a field.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ombrix_contour/field.hpp"
#include "ombrix_contour/geometry.hpp"
#include "ombrix_contour/levels.hpp"
#include "ombrix_contour/topology.hpp"

namespace ombrix_contour::engine {

// Integer identity of a point for merging: each coordinate times 1e9, rounded
// half away from zero, saturated to the i64 range.
struct PointKey {
  std::int64_t x = 0;
  std::int64_t y = 0;
  static PointKey of(const Point2& p);
  friend bool operator==(const PointKey&, const PointKey&) = default;
  friend auto operator<=>(const PointKey&, const PointKey&) = default;
};

// A point carrying a field value, as clipped in value space.
struct ValuedPoint {
  Point2 point;
  double value = 0.0;
};

// One grid cell: corners 0 (c, r), 1 (c + 1, r), 2 (c + 1, r + 1), 3 (c, r + 1)
// with their values, and the centre (mean point, mean value). Edge k runs from
// corner k to corner k + 1 (mod 4).
struct CellSample {
  std::array<ValuedPoint, 4> corners;
  Point2 center;
  double center_value = 0.0;

  static CellSample from_corners(const std::array<Point2, 4>& points, const std::array<double, 4>& values);

  // Whole-cell shortcut: the centre value and every corner value are finite and in the bin.
  bool all_values_in_bin(const levels::LevelBin& bin) const;
  // The corner ring, sanitised; none when it is left without area.
  std::optional<Polygon> full_cell_polygon() const;
};

// Which side of a threshold clip_polygon keeps.
enum class ClipSide { AtOrAbove, Below, AtOrBelow };

// Sutherland-Hodgman in value space; crossing vertices take the threshold as value.
std::vector<ValuedPoint> clip_polygon(const std::vector<ValuedPoint>& polygon, ClipSide keep, double threshold);

// Joins one cell's fragments of one bin into polygons: edges shared between
// fragments vanish, the boundary edges are walked into closed rings.
std::vector<Polygon> merge_fragments(const std::vector<Ring>& fragments);

using Segment = std::pair<Point2, Point2>;

struct ContourEngine {
  // Isoline segments of one cell at one level (marching squares, saddles decided
  // by the centre value).
  std::vector<Segment> contour_segments_for_cell(const CellSample& cell, double level) const;
  // The four centre triangles clipped to the bin, as open rings with area.
  std::vector<Ring> band_fragments_for_cell(const CellSample& cell, const levels::LevelBin& bin) const;

  // One layer per level, in level order; cells with a non-finite value are skipped.
  std::vector<topology::ContourLayer> extract_isolines(const field::ScalarField2D& field,
                                                      std::span<const double> levels) const;
  // Band polygons in cell order, then bin order.
  topology::FillTopology extract_filled_bands(const field::ScalarField2D& field,
                                              const levels::LevelBins& bins) const;
};

}  // namespace ombrix_contour::engine

namespace ombrix_contour {
using engine::CellSample;
using engine::ContourEngine;
}  // namespace ombrix_contour
