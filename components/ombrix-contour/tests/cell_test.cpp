#include <gtest/gtest.h>

#include <limits>

#include "ombrix_contour/engine.hpp"
#include "test_support.hpp"

namespace oc = ombrix_contour;
using contour_test::near;
using contour_test::unit_cell;
using oc::Point2;

namespace {

constexpr double kNotANumber = std::numeric_limits<double>::quiet_NaN();

TEST(ContourCell, SegmentsByCaseSaddleAndTolerance) {
  struct Case {
    const char* name;
    std::array<double, 4> values;
    double level;
    std::vector<std::pair<Point2, Point2>> segments;
  };
  const std::vector<Case> cases = {
      {"flat at the level is case 15", {5, 5, 5, 5}, 5, {}},
      {"all below", {0, 1, 2, 3}, 4, {}},
      {"straight split, edge 0 to edge 2", {0, 10, 10, 0}, 5, {{{0.5, 0}, {0.5, 1}}}},
      {"single corner above, edge 3 to edge 0", {10, 0, 0, 0}, 5, {{{0, 0.5}, {0.5, 0}}}},
      {"single corner below is the same line reversed", {0, 10, 10, 10}, 5, {{{0, 0.5}, {0.5, 0}}}},
      {"saddle 10, centre at the level joins corners 1 and 3", {0, 1, 0, 1}, 0.5,
       {{{0, 0.5}, {0.5, 0}}, {{1, 0.5}, {0.5, 1}}}},
      {"saddle 10, centre below cuts corners 1 and 3 off", {0, 1, 0, 1}, 0.6,
       {{{0.6, 0}, {1, 0.4}}, {{0.4, 1}, {0, 0.6}}}},
      {"saddle 5, centre at the level joins corners 0 and 2", {10, 0, 10, 0}, 5,
       {{{0.5, 0}, {1, 0.5}}, {{0.5, 1}, {0, 0.5}}}},
      {"saddle 5, centre below cuts corners 0 and 2 off", {10, 0, 10, 0}, 6,
       {{{0, 0.4}, {0.4, 0}}, {{1, 0.6}, {0.6, 1}}}},
      {"values 1e-10 apart have no crossing", {0, 1e-10, 1e-10, 0}, 0.5e-10, {}},
      // The level on corner 0: corner 0 counts as above, both crossings land on it,
      // and the zero-length segment is dropped.
      {"level on a lone corner", {5, 0, 0, 0}, 5, {}},
      // Level on corner 0 of a saddle: only the segment away from corner 0 survives.
      {"level on a saddle corner", {5, 0, 10, 0}, 5, {{{1, 0.5}, {0.5, 1}}}},
      // A NaN corner counts as below and has no crossings (the drivers skip such cells).
      {"NaN corner", {kNotANumber, 0, 10, 0}, 5, {{{1, 0.5}, {0.5, 1}}}},
  };
  const oc::ContourEngine engine;
  for (const Case& c : cases) {
    const auto segments = engine.contour_segments_for_cell(unit_cell(c.values), c.level);
    ASSERT_EQ(segments.size(), c.segments.size()) << c.name;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      EXPECT_TRUE(near(segments[i].first, c.segments[i].first)) << c.name << " start " << i;
      EXPECT_TRUE(near(segments[i].second, c.segments[i].second)) << c.name << " end " << i;
    }
  }
}

TEST(ClipPolygon, KeepsOneSideAndPutsTheThresholdOnCrossings) {
  using oc::engine::ClipSide;
  using oc::engine::ValuedPoint;
  const std::vector<ValuedPoint> triangle = {{{0, 0}, 0}, {{1, 0}, 20}, {{0, 1}, 20}};
  const auto above = oc::engine::clip_polygon(triangle, ClipSide::AtOrAbove, 10);
  ASSERT_EQ(above.size(), 4u);
  EXPECT_TRUE(near(above[0].point, {0, 0.5}));
  EXPECT_TRUE(near(above[1].point, {0.5, 0}));
  EXPECT_TRUE(near(above[2].point, {1, 0}));
  EXPECT_TRUE(near(above[3].point, {0, 1}));
  EXPECT_EQ(above[0].value, 10);
  EXPECT_EQ(above[1].value, 10);
  EXPECT_EQ(above[2].value, 20);

  EXPECT_EQ(oc::engine::clip_polygon(triangle, ClipSide::Below, 10).size(), 3u);
  EXPECT_TRUE(oc::engine::clip_polygon(triangle, ClipSide::Below, 0).empty());
  EXPECT_EQ(oc::engine::clip_polygon(triangle, ClipSide::AtOrBelow, 0).size(), 3u);  // a sliver of one vertex
  EXPECT_TRUE(oc::engine::clip_polygon({}, ClipSide::Below, 0).empty());
  // Values that cannot be told apart place the crossing on the previous vertex.
  const auto flat = oc::engine::clip_polygon({{{0, 0}, 1}, {{1, 0}, 1 + 1e-10}, {{0, 1}, 0}},
                                             ClipSide::AtOrAbove, 1 + 0.5e-10);
  ASSERT_FALSE(flat.empty());
  EXPECT_TRUE(near(flat[0].point, {0, 0}));
}

TEST(SanitizeRing, DropsRepeatsAndTheClosingPoint) {
  struct Case {
    oc::Ring in;
    oc::Ring out;
  };
  const std::vector<Case> cases = {
      {{{0, 0}, {1, 0}, {1, 1}, {0, 0}}, {{0, 0}, {1, 0}, {1, 1}}},
      {{{0, 0}, {1, 0}, {1 + 5e-10, 1e-10}, {1, 1}, {1e-10, 0}}, {{0, 0}, {1, 0}, {1, 1}}},
      {{{0, 0}, {2, 2}}, {{0, 0}, {2, 2}}},
      {{{3, 3}}, {{3, 3}}},
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(oc::sanitize_ring(c.in), c.out);
}

// Sum of the areas of a list of polygons.
double total_area(const std::vector<oc::Polygon>& polygons) {
  double area = 0;
  for (const auto& p : polygons) area += oc::geometry::ring_area(p.exterior);
  return area;
}

TEST(BandCell, WholeCellShortcut) {
  const auto cell = unit_cell({1, 2, 9.5, 4});
  const oc::LevelBin bin{0.0, 10.0, 0, false};
  EXPECT_TRUE(cell.all_values_in_bin(bin));
  const auto polygon = cell.full_cell_polygon();
  ASSERT_TRUE(polygon.has_value());
  EXPECT_EQ(polygon->exterior, (oc::Ring{{0, 0}, {1, 0}, {1, 1}, {0, 1}}));
  EXPECT_TRUE(polygon->holes.empty());

  EXPECT_FALSE(unit_cell({1, 2, 10, 4}).all_values_in_bin(bin));
  EXPECT_TRUE(unit_cell({1, 2, 10, 4}).all_values_in_bin({0.0, 10.0, 0, true}));
  EXPECT_FALSE(unit_cell({1, kNotANumber, 3, 4}).all_values_in_bin({std::nullopt, std::nullopt, 0, false}));
  // A collapsed cell has no area, so no polygon.
  const auto flat = oc::CellSample::from_corners({Point2{0, 0}, {1, 0}, {2, 0}, {3, 0}}, {1, 1, 1, 1});
  EXPECT_FALSE(flat.full_cell_polygon().has_value());
}

TEST(BandCell, FragmentsPerBinMergeIntoOnePiece) {
  // Value 30x over the unit cell (on all four centre triangles): band [a, b)
  // covers x in [a/30, b/30).
  struct Case {
    const char* name;
    std::array<double, 4> values;
    oc::LevelBin bin;
    std::size_t polygons;
    double area;
    bool center_inside = false;  // the centre lies strictly inside the band
  };
  const std::vector<Case> cases = {
      {"lower third", {0, 30, 30, 0}, {0.0, 10.0, 0, false}, 1, 1.0 / 3},
      {"middle third follows both levels", {0, 30, 30, 0}, {10.0, 20.0, 1, false}, 1, 1.0 / 3, true},
      {"upper third, inclusive", {0, 30, 30, 0}, {20.0, 30.0, 2, true}, 1, 1.0 / 3},
      {"open below", {0, 30, 30, 0}, {std::nullopt, 15.0, 0, false}, 1, 0.5},
      {"open above", {0, 30, 30, 0}, {15.0, std::nullopt, 1, true}, 1, 0.5},
      {"outside the cell", {0, 30, 30, 0}, {40.0, 50.0, 0, false}, 0, 0},
      // Saddle: centre value 5 lies in [2, 8): one piece across the cell,
      // 0.21 of each centre triangle.
      {"saddle, centre inside", {10, 0, 10, 0}, {2.0, 8.0, 0, false}, 1, 0.84, true},
      // Centre value 5 below [5.5, 20]: two separate corner pieces.
      {"saddle, centre outside", {10, 0, 10, 0}, {5.5, 20.0, 0, true}, 2, 4 * (0.5 * 0.45 * 0.45)},
  };
  const oc::ContourEngine engine;
  for (const Case& c : cases) {
    const auto polygons = oc::engine::merge_fragments(engine.band_fragments_for_cell(unit_cell(c.values), c.bin));
    ASSERT_EQ(polygons.size(), c.polygons) << c.name;
    EXPECT_NEAR(total_area(polygons), c.area, 1e-12) << c.name;
    if (!c.center_inside) continue;
    // The interior cuts between the centre triangles are gone: a centre inside
    // the band is never a vertex.
    for (const auto& p : polygons) {
      for (const Point2& v : p.exterior) EXPECT_FALSE(near(v, {0.5, 0.5})) << c.name;
    }
  }
}

TEST(BandCell, LevelOnEveryCornerBelongsToTheUpperBin) {
  const auto cell = unit_cell({10, 10, 10, 10});
  const oc::ContourEngine engine;
  const oc::LevelBin lower{0.0, 10.0, 0, false};
  const oc::LevelBin upper{10.0, 20.0, 1, false};
  EXPECT_TRUE(oc::engine::merge_fragments(engine.band_fragments_for_cell(cell, lower)).empty());
  EXPECT_TRUE(cell.all_values_in_bin(upper));
  const auto pieces = oc::engine::merge_fragments(engine.band_fragments_for_cell(cell, upper));
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_NEAR(oc::geometry::ring_area(pieces[0].exterior), 1.0, 1e-12);
}

}  // namespace
