/*
 * Runs the engine over whole fields and checks their overall properties: band areas sum to the
 * covered area, isolines lie on their level and join up, and output follows cell order. Fields
 * with a proper shape pass through the checking constructors, while broken ones are assembled
 * directly so that they reach the drivers. Expected areas come from the grid geometry or from
 * hand-worked numbers, not from the engine.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>

#include "ombrix_contour/engine.hpp"
#include "test_support.hpp"

namespace oc = ombrix_contour;
using oc::Point2;

namespace {

constexpr double kQuietNaN = std::numeric_limits<double>::quiet_NaN();

// A sheared, unevenly spaced grid (so cells are not unit squares) with
// value(x, y) computed at each point.
template <class Value>
oc::ScalarField2D make_field(std::size_t nx, std::size_t ny, Value value) {
  std::vector<Point2> points;
  std::vector<double> values;
  for (std::size_t r = 0; r < ny; ++r) {
    for (std::size_t c = 0; c < nx; ++c) {
      // Each row is shifted 150 to the right and y grows with the square of the column: point (2,
      // 1) lies at (2150, 812).
      const Point2 p{c * 1000.0 + r * 150.0, r * 800.0 + c * c * 3.0};
      // Points and values are pushed together in row-major order, so column c of row r has index r
      // * nx + c in both.
      points.push_back(p);
      values.push_back(value(c, r, p));
    }
  }
  return oc::ScalarField2D::create(oc::ProjectedGrid::create(std::move(points), nx, ny), std::move(values));
}

// The covered area of the grid's finite cells, as two triangles per cell.
double finite_cell_area(const oc::ScalarField2D& f) {
  double area = 0;
  // Written as r + 1 < ny because there is one cell fewer than points each way, and an unsigned ny
  // - 1 would wrap at zero.
  for (std::size_t r = 0; r + 1 < f.grid.ny; ++r) {
    for (std::size_t c = 0; c + 1 < f.grid.nx; ++c) {
      const auto v = *f.cell_values(c, r);
      // One non-finite corner takes the whole cell out of the expected area.
      if (!std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); })) continue;
      const auto p = *f.grid.cell_corners(c, r);
      area += oc::geometry::ring_area({p[0], p[1], p[2], p[3]});
    }
  }
  return area;
}

// Adds up exterior rings only. A bin without polygons gets no entry, so looking it up with at()
// throws and fails the test.
std::map<std::size_t, double> area_by_bin(const oc::topology::FillTopology& fill) {
  std::map<std::size_t, double> areas;
  for (const auto& band : fill.polygons) areas[band.bin_index] += oc::geometry::ring_area(band.polygon.exterior);
  return areas;
}

TEST(FilledBands, AreasAddUpToTheCoveredArea) {
  // The fixed seed repeats the same field on each run with a given standard library.
  std::mt19937 rng(7);
  // The range reaches past the lowest level 0 and the highest level 100, so both open bins receive
  // area.
  std::uniform_real_distribution<double> noise(-40.0, 140.0);
  auto field = make_field(23, 17, [&](std::size_t, std::size_t, const Point2&) { return noise(rng); });
  field.values[5 * 23 + 7] = kQuietNaN;  // removes the four cells around it
  // Point 0 is a corner of cell (0, 0) alone, so this removes a single cell.
  field.values[0] = std::numeric_limits<double>::infinity();

  const oc::ContourEngine engine;
  const auto all = engine.extract_filled_bands(
      field, oc::LevelBins::with_extend({0, 10, 20, 35, 50, 75, 100}, oc::ExtendMode::Both));
  double sum = 0;
  for (const auto& [bin, area] : area_by_bin(all)) sum += area;
  // The tolerance is relative because a cell covers close to 800,000 square units, where rounding
  // errors are far above a tiny absolute limit.
  EXPECT_NEAR(sum, finite_cell_area(field), 1e-6 * finite_cell_area(field));
  // Seven levels form six pairs, plus one open bin at each end.
  EXPECT_EQ(all.bins.size(), 8u);
  for (const auto& band : all.polygons) {
    EXPECT_GE(band.polygon.exterior.size(), 3u);
    EXPECT_FALSE((band.column == 7 || band.column == 6) && (band.row == 5 || band.row == 4));
  }

  // Without the open bins the covered area shrinks, never grows.
  const auto closed = engine.extract_filled_bands(
      field, oc::LevelBins::with_extend({0, 10, 20, 35, 50, 75, 100}, oc::ExtendMode::Neither));
  double closed_sum = 0;
  for (const auto& [bin, area] : area_by_bin(closed)) closed_sum += area;
  // Strictly less, since the parts below 0 and above 100 now belong to no bin.
  EXPECT_LT(closed_sum, sum);
}

TEST(FilledBands, BandAreasOfALinearFieldAreExact) {
  // value = x on a rectangular grid 0..4 x 0..3: band [a, b) covers (b - a) * 3.
  std::vector<Point2> points;
  std::vector<double> values;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 5; ++c) {
      points.push_back({double(c), double(r)});
      values.push_back(c);
    }
  const auto field = oc::ScalarField2D::create(oc::ProjectedGrid::create(points, 5, 4), values);
  // Min opens the lower end only, giving the bins x < 0.5, [0.5, 1), [1, 2.75) and [2.75, 4].
  const auto fill = oc::ContourEngine{}.extract_filled_bands(
      field, oc::LevelBins::with_extend({0.5, 1.0, 2.75, 4.0}, oc::ExtendMode::Min));
  const auto areas = area_by_bin(fill);
  // The open bin is cut off by the grid edge at x = 0, which leaves a strip 0.5 wide and 3 high.
  EXPECT_NEAR(areas.at(0), 0.5 * 3, 1e-12);
  EXPECT_NEAR(areas.at(1), 0.5 * 3, 1e-12);
  EXPECT_NEAR(areas.at(2), 1.75 * 3, 1e-12);
  EXPECT_NEAR(areas.at(3), 1.25 * 3, 1e-12);  // upper-inclusive: x = 4 belongs
  // Polygons come in cell order (rows outer, columns inner), then bin order.
  for (std::size_t i = 1; i < fill.polygons.size(); ++i) {
    const auto& a = fill.polygons[i - 1];
    const auto& b = fill.polygons[i];
    // Equality is allowed because one cell may give several pieces for the same bin.
    EXPECT_LE(std::tie(a.row, a.column, a.bin_index), std::tie(b.row, b.column, b.bin_index));
  }
  // Cells wholly inside one bin take the shortcut: one quadrilateral.
  std::size_t whole = 0;
  // The condition adds 0 or 1, so this counts the bin 2 pieces in column 2: one in each of the
  // three cell rows.
  for (const auto& band : fill.polygons) whole += band.column == 2 && band.bin_index == 2;
  EXPECT_EQ(whole, 3u);
}

TEST(Isolines, SegmentsOfALinearFieldLieOnTheLevel) {
  // A linear field makes interpolation along cell edges exact up to rounding, even on the sheared
  // grid. Values run from 0 to 25726, so all three levels cross it.
  const auto field = make_field(12, 9, [](std::size_t, std::size_t, const Point2& p) { return p.x + 2 * p.y; });
  const std::vector<double> levels = {3000, 7500, 12000};
  const auto layers = oc::ContourEngine{}.extract_isolines(field, levels);
  ASSERT_EQ(layers.size(), 3u);
  for (std::size_t i = 0; i < layers.size(); ++i) {
    EXPECT_EQ(layers[i].level, levels[i]);
    EXPECT_FALSE(layers[i].segments.empty());
    // Endpoints of consecutive cells meet: every interior endpoint is shared.
    std::map<std::pair<std::int64_t, std::int64_t>, int> ends;
    for (const auto& s : layers[i].segments) {
      EXPECT_NEAR(s.start.x + 2 * s.start.y, levels[i], 1e-6);
      EXPECT_NEAR(s.end.x + 2 * s.end.y, levels[i], 1e-6);
      // PointKey multiplies by 1e9, so the 1e-3 here and the division by 1000 below leave
      // thousandths of a unit. An x of 1500.25 becomes 1500250, which hides rounding differences
      // between neighbouring cells.
      const auto a = oc::engine::PointKey::of({s.start.x * 1e-3, s.start.y * 1e-3});
      const auto b = oc::engine::PointKey::of({s.end.x * 1e-3, s.end.y * 1e-3});
      ++ends[{a.x / 1000, a.y / 1000}];
      ++ends[{b.x / 1000, b.y / 1000}];
    }
    int open_ends = 0;
    for (const auto& [key, count] : ends) {
      EXPECT_LE(count, 2);
      // An end seen once has no neighbouring segment, so it lies where the line enters or leaves
      // the grid.
      open_ends += count == 1;
    }
    EXPECT_EQ(open_ends, 2) << "one line crossing the grid";
  }
  for (std::size_t i = 1; i < layers[0].segments.size(); ++i) {
    const auto& a = layers[0].segments[i - 1];
    const auto& b = layers[0].segments[i];
    EXPECT_LE(std::tie(a.row, a.column), std::tie(b.row, b.column));
  }
}

TEST(Drivers, BadShapesAndMissingValuesGiveEmptyOutput) {
  const oc::ContourEngine engine;
  // Together these bins take in each finite value, so empty output below comes from the shape or
  // the missing values, not from the choice of levels.
  const auto bins = oc::LevelBins::with_extend({0, 1}, oc::ExtendMode::Both);
  const std::vector<double> levels = {0.5};

  const auto all_nan = make_field(6, 5, [](auto, auto, const Point2&) { return kQuietNaN; });
  EXPECT_TRUE(engine.extract_filled_bands(all_nan, bins).polygons.empty());
  // A level without segments still yields its layer, so layers stay aligned with the levels passed
  // in.
  ASSERT_EQ(engine.extract_isolines(all_nan, levels).size(), 1u);
  EXPECT_TRUE(engine.extract_isolines(all_nan, levels)[0].segments.empty());

  // One NaN corner: the only cell gives nothing.
  oc::ScalarField2D one_cell{{{{0, 0}, {1, 0}, {0, 1}, {1, 1}}, 2, 2}, {0, 1, kQuietNaN, 1}};
  EXPECT_TRUE(engine.extract_filled_bands(one_cell, bins).polygons.empty());
  EXPECT_TRUE(engine.extract_isolines(one_cell, levels)[0].segments.empty());

  // Single rows and columns, assembled without the checking constructors.
  for (const auto& [nx, ny] : {std::pair<std::size_t, std::size_t>{1, 6}, {6, 1}, {0, 0}}) {
    // The value 0.7 lies in [0, 1), so only the lack of a full cell can leave the output empty.
    oc::ScalarField2D thin{{std::vector<Point2>(nx * ny), nx, ny}, std::vector<double>(nx * ny, 0.7)};
    EXPECT_TRUE(engine.extract_filled_bands(thin, bins).polygons.empty());
    const auto layers = engine.extract_isolines(thin, levels);
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_TRUE(layers[0].segments.empty());
  }
  // Values and points that disagree with the shape are never read out of bounds.
  oc::ScalarField2D short_values{{{{0, 0}, {1, 0}, {0, 1}, {1, 1}}, 2, 2}, {0, 1}};
  EXPECT_TRUE(engine.extract_filled_bands(short_values, bins).polygons.empty());
  oc::ScalarField2D short_points{{{{0, 0}, {1, 0}}, 2, 2}, {0, 1, 0, 1}};
  EXPECT_TRUE(engine.extract_isolines(short_points, levels)[0].segments.empty());
  // No levels means no layers at all, unlike the empty layer for a level that is not crossed.
  EXPECT_TRUE(engine.extract_isolines(one_cell, {}).empty());

  // A 2x2 grid has the single cell (0, 0); column 1 exists as points but starts no cell.
  EXPECT_FALSE(one_cell.cell_values(1, 0).has_value());
  EXPECT_FALSE(one_cell.grid.cell_corners(0, 1).has_value());
  EXPECT_EQ(*one_cell.grid.cell_corners(0, 0), (std::array<Point2, 4>{Point2{0, 0}, {1, 0}, {1, 1}, {0, 1}}));
}

}  // namespace
