// A fill drawn from a grid's remembered pixel coverage against the same grid's
// triangles rasterised one after another, on a small grid whose cell edges
// and diagonals run through pixel centres and whose lower rows fold back over
// the upper ones (as a projection folds a grid over itself), so that many
// pixels are covered by several triangles of different colours and the
// drawing order decides.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "ombrix_render/rasterize.hpp"
#include "render/pixel_coverage.hpp"

namespace ombrix_render::render {
namespace {

constexpr std::size_t kNx = 7, kNy = 6;
constexpr std::uint32_t kWidth = 24, kHeight = 20;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Cells three pixels wide whose corners sit on pixel centres, the rows sheared
// by a pixel so that the edges are not all axis-aligned; rows 4 and 5 lie on
// rows 2 and 1.
ProjectedPixelTable table() {
  ProjectedPixelTable px(kNx * kNy);
  for (std::size_t j = 0; j < kNy; ++j) {
    const double row = double(std::min(j, 6 - j));
    for (std::size_t i = 0; i < kNx; ++i) px[j * kNx + i] = {0.5 + 3.0 * double(i) + double(j % 2), 1.5 + 3.0 * row};
  }
  return px;
}

// Neighbouring points, and the points of rows folded onto each other, fall in
// different bins; -0.5 is below the first level (transparent).
std::vector<double> values() {
  std::vector<double> v(kNx * kNy);
  for (std::size_t k = 0; k < v.size(); ++k) v[k] = double((k % kNx * 3 + k / kNx * 5) % 4) - 0.5;
  return v;
}

colormap::LeveledColormap colours() {
  colormap::LeveledColormap c;
  c.levels = {0.0, 1.0, 2.0, 3.0};
  c.colors = {{200, 30, 30, 255}, {30, 200, 30, 255}, {30, 30, 200, 255}};
  return c;
}

image::RgbaImage triangle_by_triangle(const ProjectedPixelTable& px, const SeamCells& seam,
                                      const std::vector<double>& v, const colormap::LeveledColormap& cmap) {
  auto out = image::RgbaImage::transparent(kWidth, kHeight);
  rasterize::for_each_grid_triangle(
      kNx, kNy, [&](std::size_t k) { return px[k].present(); }, [&](std::size_t k) { return crosses_seam(seam, k); },
      [&](std::size_t a, std::size_t b, std::size_t c) {
        rasterize::rasterize_triangle(out, cmap, {px[a].x, px[a].y, v[a]}, {px[b].x, px[b].y, v[b]},
                                      {px[c].x, px[c].y, v[c]});
      });
  return out;
}

TEST(PixelCoverage, FillFromCoverageEqualsTheTrianglesDrawnInOrder) {
  struct Case {
    const char* name;
    std::vector<std::size_t> missing_values;    // NaN there
    std::vector<std::size_t> unplaced_points;   // off the map
    std::vector<std::size_t> seam_cells;        // cells across the cut, by top-left corner
  };
  const Case cases[] = {
      {"every value present", {}, {}, {}},
      {"missing values leave the earlier triangle's colour", {8, 9, 17, 30}, {}, {}},
      {"points off the map and cells across the cut draw nothing", {}, {3, 40}, {15, 16, 22}},
  };
  const auto cmap = colours();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto px = table();
    for (const std::size_t k : c.unplaced_points) px[k] = PixelPos{};
    auto v = values();
    for (const std::size_t k : c.missing_values) v[k] = kNaN;
    SeamCells seam;
    if (!c.seam_cells.empty()) {
      seam.assign(kNx * kNy, 0);
      for (const std::size_t k : c.seam_cells) seam[k] = 1;
    }
    const auto coverage = pixel_coverage(px, seam, kNy, kNx, kWidth, kHeight);
    ASSERT_TRUE(coverage.has_value());
    std::size_t shared = 0;
    for (std::size_t p = 0; p + 1 < coverage->start.size(); ++p) shared += coverage->start[p + 1] - coverage->start[p] > 1;
    EXPECT_GT(shared, 20u) << "the fixture must put several triangles on many pixels";

    auto from_coverage = image::RgbaImage::transparent(kWidth, kHeight);
    rasterize_covered_values(from_coverage, *coverage, px, v, kNx, cmap);
    EXPECT_EQ(from_coverage.pixels, triangle_by_triangle(px, seam, v, cmap).pixels);
  }
}

TEST(PixelCoverage, RasterOfAnotherSizeIsLeftAlone) {
  const auto coverage = pixel_coverage(table(), {}, kNy, kNx, kWidth, kHeight);
  ASSERT_TRUE(coverage.has_value());
  auto other = image::RgbaImage::transparent(kWidth + 1, kHeight);
  rasterize_covered_values(other, *coverage, table(), values(), kNx, colours());
  EXPECT_EQ(other.pixels, image::RgbaImage::transparent(kWidth + 1, kHeight).pixels);
}

}  // namespace
}  // namespace ombrix_render::render
