#pragma once
// What the contour drivers return: isoline layers and filled band polygons.

#include <cstddef>
#include <vector>

#include "ombrix_contour/geometry.hpp"
#include "ombrix_contour/levels.hpp"

namespace ombrix_contour::topology {

// One isoline segment and the cell it was traced in.
struct ContourSegment {
  Point2 start;
  Point2 end;
  std::size_t column = 0;
  std::size_t row = 0;
  friend bool operator==(const ContourSegment&, const ContourSegment&) = default;
};

// The isoline segments of one level, in cell order.
struct ContourLayer {
  double level = 0.0;
  std::vector<ContourSegment> segments;
};

// One filled piece of one cell in one bin.
struct BandPolygon {
  Polygon polygon;
  std::size_t bin_index = 0;
  std::size_t column = 0;
  std::size_t row = 0;
};

// Filled bands of a field: the bins they were cut with and the polygons in cell
// order, then bin order.
struct FillTopology {
  std::vector<double> levels;
  std::vector<levels::LevelBin> bins;
  levels::ExtendMode extend = levels::ExtendMode::Neither;
  std::vector<BandPolygon> polygons;
};

}  // namespace ombrix_contour::topology
