/*
 * Tests how a projected field becomes filled bands and contour lines. Small grids with 1000 m
 * spacing are built from a formula, so areas and line positions can be worked out by hand and
 * compared with the geometry returned. One test feeds broken input and compares the exact error,
 * another covers values above a closed scale, and the last calls the step that turns a single band
 * polygon into a coloured fill. Fill areas are summed over pieces, so the tests do not depend on
 * how a band is cut up.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "ombrix_render/contour_fill.hpp"
#include "ombrix_render/error.hpp"
#include "ombrix_render/rasterize.hpp"

namespace {

namespace cf = ombrix_render::contour_fill;
using ombrix_render::OmbrixRenderError;
using ombrix_render::request::Color;
using ombrix_render::request::ColorScale;
using ombrix_render::request::DiscreteColorScale;
using ombrix_render::request::ExtendMode;
using ombrix_render::request::Field2D;
using ombrix_render::request::LatLonGrid;
using ombrix_render::request::ProjectedDomain;

constexpr double kInf = std::numeric_limits<double>::infinity();

// An nx x ny field with value(column, row), projected on a 1000 m grid.
struct Fixture {
  Field2D field;
  ProjectedDomain domain;
};

// Points are stored row by row with the column running fastest, and `value` is called as (column,
// row). Latitude and y both fall as the row grows, so row 0 is the northern edge.
Fixture make_fixture(std::size_t nx, std::size_t ny, const std::function<float(std::size_t, std::size_t)>& value) {
  std::vector<float> lat, lon, values;
  ProjectedDomain domain;
  for (std::size_t r = 0; r < ny; ++r)
    for (std::size_t c = 0; c < nx; ++c) {
      lat.push_back(40.0f - r * 0.01f);
      lon.push_back(-100.0f + c * 0.01f);
      values.push_back(value(c, r));
      domain.x.push_back(c * 1000.0);
      domain.y.push_back(-(r * 1000.0));
    }
  domain.x_min = 0;
  domain.x_max = (nx - 1) * 1000.0;
  // The last row has the lowest y, which is why the minimum comes from `ny` and the maximum is 0.
  domain.y_min = -((ny - 1) * 1000.0);
  domain.y_max = 0;
  return {Field2D::create("t", "K", LatLonGrid::create(nx, ny, lat, lon), values), domain};
}

// The three colours are the same whatever the number of levels, so they need not match the bins
// one to one.
ColorScale scale_of(std::vector<double> levels, ExtendMode extend, std::optional<double> mask = std::nullopt) {
  return ColorScale::discrete(
      DiscreteColorScale{std::move(levels), {{200, 0, 0, 255}, {0, 200, 0, 255}, {0, 0, 200, 255}}, extend, mask});
}

// The area a ring encloses, by the shoelace formula.
double ring_area(const std::vector<ombrix_render::request::XY>& ring) {
  double twice = 0;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const auto& p = ring[i];
    // The index wraps round so that the last point joins the first. A ring that already repeats
    // its first point gives the same area, since the extra edge has no length.
    const auto& q = ring[(i + 1) % ring.size()];
    twice += p.first * q.second - q.first * p.second;
  }
  // The sign only tells the winding direction, so dropping it lets rings of either direction
  // count.
  return std::abs(twice) / 2;
}

// Turns the build into a string to compare. The marker for success cannot be mistaken for an error
// text, and only `OmbrixRenderError` is caught.
std::string failure(const Fixture& f, const ColorScale& scale, const std::vector<double>& contour_levels = {}) {
  try {
    cf::build_projected_contour_geometry_profile(f.field, f.domain, scale, contour_levels, {0, 0, 0, 255}, 1);
  } catch (const OmbrixRenderError& e) {
    return e.what();
  }
  return "<no error>";
}

TEST(ProjectedContourGeometry, RefusesBadInputWithTheFirstError) {
  const auto ramp = [](std::size_t c, std::size_t) { return float(c); };
  const auto scale = scale_of({0, 10, 20}, ExtendMode::Neither);

  Fixture short_y = make_fixture(3, 2, ramp);
  // y alone is one short at first; once x is shortened too, the error names x, which shows that x
  // is checked first.
  short_y.domain.y.edit().pop_back();
  EXPECT_EQ(failure(short_y, scale),
            "field grid shape does not match render layer length for projected_contour_fill_y: expected 6, got 5");
  short_y.domain.x.edit().pop_back();
  EXPECT_EQ(failure(short_y, scale),
            "field grid shape does not match render layer length for projected_contour_fill_x: expected 6, got 5");

  EXPECT_EQ(failure(make_fixture(1, 10, ramp), scale),
            "failed to build projected contour topology: grid shape must be at least 2x2, got 1x10");

  Fixture infinite = make_fixture(3, 2, ramp);
  // Two points are bad, and the one with the lower index is named. Point 4 of a 3 x 2 grid is
  // column 1, row 1, hence the y of -1000 in the message.
  infinite.domain.x.edit()[4] = kInf;
  infinite.domain.y.edit()[5] = std::nan("");
  EXPECT_EQ(failure(infinite, scale), "failed to build projected contour topology: projected grid point at 4 was not "
                                      "finite: (inf, -1000)");

  Fixture values_short = make_fixture(3, 2, ramp);
  // Shortened after `create`, so the mismatch has to be found by the geometry build itself.
  values_short.field.values.pop_back();
  EXPECT_EQ(failure(values_short, scale),
            "failed to build projected contour topology: field value count mismatch: expected 6, got 5");

  // The open ends do not count as thresholds: one level is refused even with both ends open.
  EXPECT_EQ(failure(make_fixture(3, 2, ramp), scale_of({5}, ExtendMode::Both)),
            "failed to build projected contour topology: at least two thresholds are required to form bins");
  EXPECT_EQ(failure(make_fixture(3, 2, ramp), scale_of({0, 10, 5}, ExtendMode::Both)),
            "failed to build projected contour topology: levels must be strictly ascending; values at 1 and 2 were "
            "10 and 5");
  // The scale is valid here; the NaN comes from the separate list of contour levels, and the index
  // refers to that list.
  EXPECT_EQ(failure(make_fixture(3, 2, ramp), scale, {1.0, std::nan("")}),
            "failed to build projected contour topology: level at index 1 was not finite: NaN");
}

TEST(ProjectedContourGeometry, ColoursBandsAndDrawsLines) {
  // value = column: 0..4 over a 5 x 3 grid.
  const Fixture f = make_fixture(5, 3, [](std::size_t c, std::size_t) { return float(c); });
  const auto scale = scale_of({0, 2, 4}, ExtendMode::Neither);
  const auto [geometry, profile] =
      cf::build_projected_contour_geometry_profile(f.field, f.domain, scale, {1.5, 3.0}, {9, 8, 7, 255}, 0);

  const DiscreteColorScale d = scale.resolved_discrete();
  // The expected colours are looked up through a map built from the same scale, at 1 and 3, the
  // middle of each band, so the test does not repeat the palette rule.
  const auto map = ombrix_render::colormap::LeveledColormap::from_palette_with_options(
      d.colors, d.levels, d.extend, d.mask_below, ombrix_render::colormap::ColormapOptions{});
  const Color lower = ombrix_render::rasterize::colormap_color(map, 1.0);
  const Color upper = ombrix_render::rasterize::colormap_color(map, 3.0);
  ASSERT_FALSE(geometry.fills.empty());
  double area_lower = 0, area_upper = 0;
  for (const auto& fill : geometry.fills) {
    EXPECT_EQ(fill.role, 3);
    ASSERT_EQ(fill.rings.size(), 1u);
    ASSERT_TRUE(fill.color == lower || fill.color == upper);
    (fill.color == lower ? area_lower : area_upper) += ring_area(fill.rings[0]);
  }
  // Each band spans two columns and two rows of cells, which makes 2000 m by 2000 m.
  EXPECT_NEAR(area_lower, 2000.0 * 2000.0, 1e-3);
  EXPECT_NEAR(area_upper, 2000.0 * 2000.0, 1e-3);

  // Two levels, each crossing two rows of cells: one two-point line per cell.
  ASSERT_EQ(geometry.lines.size(), 4u);
  for (const auto& line : geometry.lines) {
    EXPECT_EQ(line.points.size(), 2u);
    EXPECT_EQ(line.width, 1u);  // width 0 becomes 1
    EXPECT_EQ(line.role, 5);
    EXPECT_EQ(line.color, (Color{9, 8, 7, 255}));
  }
  // Level 1.5 lies halfway between columns 1 and 2, at 1000 m and 2000 m.
  EXPECT_DOUBLE_EQ(geometry.lines[0].points[0].first, 1500.0);
  EXPECT_GE(profile.total_ms, profile.fill_ms);
}

TEST(ProjectedContourGeometry, MaskedBinsAndNoLevels) {
  // Values -5..15 across the grid; mask-below 0 drops the open-below bin (upper 0).
  const Fixture f = make_fixture(5, 2, [](std::size_t c, std::size_t) { return float(c) * 5.0f - 5.0f; });
  // The open-below bin reaches up to 0, the mask value, so it is masked as a whole. Without the
  // mask it would colour the strip between columns 0 and 1.
  const auto scale = scale_of({0, 10, 20}, ExtendMode::Min, 0.0);
  const auto [geometry, profile] = cf::build_projected_contour_geometry_profile(f.field, f.domain, scale, {}, {}, 3);
  EXPECT_TRUE(geometry.lines.empty());
  // With no contour levels the line stages are not timed and stay at zero.
  EXPECT_EQ(profile.isoline_ms, 0u);
  EXPECT_EQ(profile.line_ms, 0u);
  double min_x = kInf;
  for (const auto& fill : geometry.fills)
    for (const auto& p : fill.rings[0]) min_x = std::min(min_x, p.first);
  EXPECT_NEAR(min_x, 1000.0, 1e-9);  // value 0 sits at column 1: nothing drawn left of it
  EXPECT_FALSE(geometry.fills.empty());
}

// Cloud cover at 100 % with the 99.99 and 100.004 of packing: a scale closed at
// 100 draws all of it in its top band, as the raster draws values past a closed
// top, with no hole where the noise lies above 100; the isolines still follow
// the values as they are.
TEST(ProjectedContourGeometry, ValuesPastAClosedTopFillTheTopBand) {
  const float noisy[] = {99.99f, 100.0f, 100.004f};
  // Taking the values along diagonals puts all three into each cell, so no cell lies wholly on one
  // side of 100.
  const Fixture f = make_fixture(5, 3, [&](std::size_t c, std::size_t r) { return noisy[(c + r) % 3]; });
  const auto scale = scale_of({0, 50, 100}, ExtendMode::Neither);
  // The line level 100.002 falls between 100 and 100.004, so lines appear only if the noise
  // reaches the isolines unclamped.
  const auto [geometry, profile] =
      cf::build_projected_contour_geometry_profile(f.field, f.domain, scale, {100.002}, {0, 0, 0, 255}, 1);
  ASSERT_FALSE(geometry.fills.empty());
  const Color top = geometry.fills.front().color;
  double area = 0;
  for (const auto& fill : geometry.fills) {
    EXPECT_EQ(fill.color, top);
    for (const auto& ring : fill.rings) area += ring_area(ring);
  }
  // The full grid is 4 by 2 cells; a hole at the noisy points would make the sum smaller.
  EXPECT_NEAR(area, 4000.0 * 2000.0, 1e-3);
  EXPECT_FALSE(geometry.lines.empty());
}

TEST(ContourRingPoints, DropsWhatCannotBeDrawn) {
  using ombrix_contour::LevelBin;
  // Bin 0 is open below, bin 1 runs from 0 to 10 and bin 2 is open above, so 2 is the highest
  // valid index.
  const std::vector<LevelBin> bins = {{std::nullopt, 0.0, 0, false}, {0.0, 10.0, 1, false}, {10.0, std::nullopt, 2, true}};
  const DiscreteColorScale scale{{0, 10}, {{1, 2, 3, 255}}, ExtendMode::Both, std::nullopt};
  auto map = ombrix_render::colormap::LeveledColormap::from_palette_with_options(
      scale.colors, scale.levels, scale.extend, scale.mask_below, ombrix_render::colormap::ColormapOptions{});
  ombrix_contour::topology::BandPolygon band{{{{0, 0}, {1, 0}, {1, std::nan("")}, {0, 1}}, {}}, 1, 0, 0};

  auto fill = cf::contour_ring_points(band, bins, scale, map);
  ASSERT_TRUE(fill.has_value());
  EXPECT_EQ(fill->rings[0].size(), 3u);  // the NaN point is left out

  // One past the last bin gives no fill instead of reading outside the list.
  band.bin_index = 3;
  EXPECT_FALSE(cf::contour_ring_points(band, bins, scale, map).has_value());
  band.bin_index = 0;
  // An open-below band would take the `under` colour; with that unset it falls back to the first
  // bin colour.
  map.under.reset();
  EXPECT_EQ(cf::contour_ring_points(band, bins, scale, map)->color, (Color{1, 2, 3, 255}));  // first colour
  // With no colours left either, the fill is still returned but fully transparent.
  map.colors.clear();
  EXPECT_EQ(cf::contour_ring_points(band, bins, scale, map)->color, (Color{0, 0, 0, 0}));
  // Only (0, 0) and (1, 1) are finite, and two points enclose no area, so the whole polygon is
  // dropped.
  band.polygon.exterior = {{0, 0}, {std::nan(""), 1}, {kInf, 2}, {1, 1}};
  EXPECT_FALSE(cf::contour_ring_points(band, bins, scale, map).has_value());
}

}  // namespace
