// A fill drawn from a grid's remembered pixel coverage against the same grid's
// triangles rasterised one after another, on a small grid whose cell edges
// and diagonals run through pixel centres and whose lower rows fold back over
// the upper ones (as a projection folds a grid over itself), so that many
// pixels are covered by several triangles of different colours and the
// drawing order decides. The same grid, widened, is filled on a frame large
// enough to be filled band by band of rows on the pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "ombrix_render/rasterize.hpp"
#include "render/pixel_coverage.hpp"

namespace ombrix_render::render {
namespace {

constexpr std::size_t kCellsX = 7, kCellsY = 6;
constexpr std::uint32_t kCanvasWidth = 24, kCanvasHeight = 20;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A grid and the frame it is drawn on. The small one is walked and filled as
// one band of rows; the large one is walked and filled band by band, the
// bands' edges cutting through cells, its height no multiple of the band's and
// its last rows left transparent.
struct Frame {
  std::size_t nx, ny;
  std::uint32_t width, height;
};
constexpr Frame kSmall{kCellsX, kCellsY, kCanvasWidth, kCanvasHeight};
constexpr Frame kBanded{257, 268, 800, 405};

// Cells three pixels wide whose corners sit on pixel centres, the rows sheared
// by a pixel so that the edges are not all axis-aligned; the lower half of the
// rows lies back over the upper half (in the small grid rows 4 and 5 lie on
// rows 2 and 1).
ProjectedPixelTable table(const Frame& f = kSmall) {
  ProjectedPixelTable px(f.nx * f.ny);
  for (std::size_t j = 0; j < f.ny; ++j) {
    const double row = double(std::min(j, f.ny - j));
    for (std::size_t i = 0; i < f.nx; ++i) px[j * f.nx + i] = {0.5 + 3.0 * double(i) + double(j % 2), 1.5 + 3.0 * row};
  }
  return px;
}

// Neighbouring points, and the points of rows folded onto each other, fall in
// different bins; -0.5 is below the first level (transparent).
std::vector<double> values(const Frame& f = kSmall) {
  std::vector<double> v(f.nx * f.ny);
  for (std::size_t k = 0; k < v.size(); ++k) v[k] = double((k % f.nx * 3 + k / f.nx * 5) % 4) - 0.5;
  return v;
}

colormap::LeveledColormap coverage_colours() {
  colormap::LeveledColormap c;
  c.levels = {0.0, 1.0, 2.0, 3.0};
  c.colors = {{200, 30, 30, 255}, {30, 200, 30, 255}, {30, 30, 200, 255}};
  return c;
}

image::RgbaImage triangle_by_triangle(const Frame& f, const ProjectedPixelTable& px, const SeamCells& seam,
                                      const std::vector<double>& v, const colormap::LeveledColormap& cmap) {
  auto out = image::RgbaImage::transparent(f.width, f.height);
  rasterize::for_each_grid_triangle(
      f.nx, f.ny, [&](std::size_t k) { return px[k].present(); }, [&](std::size_t k) { return crosses_seam(seam, k); },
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
  const auto cmap = coverage_colours();
  for (const Frame& f : {kSmall, kBanded}) {
    SCOPED_TRACE(::testing::Message() << f.width << " x " << f.height << " frame");
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      auto px = table(f);
      for (const std::size_t k : c.unplaced_points) px[k] = PixelPos{};
      auto v = values(f);
      for (const std::size_t k : c.missing_values) v[k] = kNaN;
      SeamCells seam;
      if (!c.seam_cells.empty()) {
        seam.assign(f.nx * f.ny, 0);
        for (const std::size_t k : c.seam_cells) seam[k] = 1;
      }
      const auto coverage = pixel_coverage(px, seam, f.ny, f.nx, f.width, f.height);
      ASSERT_TRUE(coverage.has_value());
      std::size_t shared = 0;
      for (std::size_t p = 0; p < coverage->pixel.size(); ++p) shared += coverage->triangles_of(p).size() > 1;
      EXPECT_GT(shared, 20u) << "the fixture must put several triangles on many pixels";

      auto from_coverage = image::RgbaImage::transparent(f.width, f.height);
      rasterize_covered_values(from_coverage, *coverage, px, v, f.nx, cmap);
      EXPECT_EQ(from_coverage.pixels, triangle_by_triangle(f, px, seam, v, cmap).pixels);
    }
  }
}

// Triangles whose corner values share one bin are filled without weighing
// their pixels; fields at, just under and just over a level, a mask edge, a
// ramp across levels and squashed (sliver) cells must give the colours the
// weighed values give.
TEST(PixelCoverage, FieldsNearALevelTakeTheColoursOfTheirWeighedValues) {
  struct Case {
    const char* name;
    double (*value)(std::size_t i, std::size_t j);
  };
  const Case cases[] = {
      {"flat inside a bin", [](std::size_t, std::size_t) { return 0.5; }},
      {"flat on a level", [](std::size_t, std::size_t) { return 1.0; }},
      {"flat just under a level", [](std::size_t, std::size_t) { return std::nextafter(1.0, 0.0); }},
      {"flat just over a level", [](std::size_t, std::size_t) { return std::nextafter(1.0, 2.0); }},
      {"ripples a hair either side of a level",
       [](std::size_t i, std::size_t j) { return 2.0 + 1e-12 * (double((i * 7 + j * 3) % 5) - 2.0); }},
      {"ripples on the mask's edge",
       [](std::size_t i, std::size_t j) { return 0.25 + 1e-13 * (double((i + j) % 3) - 1.0); }},
      {"ramp across the levels", [](std::size_t i, std::size_t j) { return 0.03 * double(i) + 0.01 * double(j); }},
  };
  auto cmap = coverage_colours();
  cmap.mask_below = 0.25;
  for (const Frame& f : {kSmall, kBanded}) {
    for (const bool squashed : {false, true}) {
      SCOPED_TRACE(::testing::Message() << f.width << " x " << f.height << (squashed ? " squashed" : ""));
      auto px = table(f);
      // Squashed: every other row sits a hair below the one above, so half the
      // cells are slivers.
      if (squashed) {
        for (std::size_t j = 1; j < f.ny; j += 2)
          for (std::size_t i = 0; i < f.nx; ++i) px[j * f.nx + i].y = px[(j - 1) * f.nx + i].y + 4e-10;
      }
      const auto coverage = pixel_coverage(px, {}, f.ny, f.nx, f.width, f.height);
      ASSERT_TRUE(coverage.has_value());
      for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> v(f.nx * f.ny);
        for (std::size_t j = 0; j < f.ny; ++j)
          for (std::size_t i = 0; i < f.nx; ++i) v[j * f.nx + i] = c.value(i, j);
        auto from_coverage = image::RgbaImage::transparent(f.width, f.height);
        rasterize_covered_values(from_coverage, *coverage, px, v, f.nx, cmap);
        EXPECT_EQ(from_coverage.pixels, triangle_by_triangle(f, px, {}, v, cmap).pixels);
      }
    }
  }
}

TEST(PixelCoverage, RasterOfAnotherSizeIsLeftAlone) {
  const auto coverage = pixel_coverage(table(), {}, kCellsY, kCellsX, kCanvasWidth, kCanvasHeight);
  ASSERT_TRUE(coverage.has_value());
  auto other = image::RgbaImage::transparent(kCanvasWidth + 1, kCanvasHeight);
  rasterize_covered_values(other, *coverage, table(), values(), kCellsX, coverage_colours());
  EXPECT_EQ(other.pixels, image::RgbaImage::transparent(kCanvasWidth + 1, kCanvasHeight).pixels);
}

}  // namespace
}  // namespace ombrix_render::render
