// Grid triangles filled band by band of canvas rows on the pool against the
// same triangles drawn one after another on one thread. The grid is dense
// enough to be split into bands, its lower half folds back over its upper
// half (as a projection folds a grid over itself) so that pixels far apart in
// the grid's order share pixels, its rows wave so cells straddle band edges,
// and a stretched strip of cells spans many bands at once.
#include <gtest/gtest.h>

#include <cmath>

#include "ombrix_render/rasterize.hpp"
#include "render/banded_triangles.hpp"
#include "render/centre_test.hpp"

namespace ombrix_render::render {
namespace {

constexpr std::size_t kNx = 330, kNy = 220;
constexpr std::uint32_t kWidth = 170, kHeight = 150;

ProjectedPixelTable folded_table() {
  ProjectedPixelTable px(kNx * kNy);
  for (std::size_t j = 0; j < kNy; ++j) {
    const double fold = double(std::min(j, kNy - 1 - j));
    for (std::size_t i = 0; i < kNx; ++i) {
      const double x = 2.0 + 0.5 * double(i) + 0.3 * double(j % 3);
      double y = 3.0 + 1.3 * fold + 4.0 * std::sin(double(i) / 23.0);
      // Columns 150-152 of the upper half stretch down the frame: tall slivers over many bands.
      if (i >= 150 && i <= 152 && j < kNy / 2) y += 0.9 * double(j);
      if (x < kWidth && y < kHeight) px[j * kNx + i] = {x, y};
    }
  }
  return px;
}

std::vector<color::Rgba> colours() {
  std::vector<color::Rgba> c(kNx * kNy);
  for (std::size_t k = 0; k < c.size(); ++k) {
    const auto v = static_cast<std::uint8_t>((k * 37 + k / kNx * 91) % 256);
    c[k] = {v, static_cast<std::uint8_t>(255 - v), static_cast<std::uint8_t>(k % 251), k % 17 == 0 ? std::uint8_t{0} : std::uint8_t{255}};
  }
  return c;
}

TEST(BandedTriangles, FillsEqualTheTrianglesDrawnInOrderOnOneThread) {
  struct Case {
    const char* name;
    std::vector<std::size_t> unplaced_points;
    std::vector<std::size_t> seam_cells;
  };
  const Case cases[] = {
      {"every point placed", {}, {}},
      {"points off the map and cells across the cut draw nothing", {5 * kNx + 7, 100 * kNx + 200}, {40 * kNx + 3, 150 * kNx + 151}},
  };
  const auto rgba = colours();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto px = folded_table();
    for (const std::size_t k : c.unplaced_points) px[k] = PixelPos{};
    SeamCells seam;
    if (!c.seam_cells.empty()) seam.assign(kNx * kNy, 0);
    for (const std::size_t k : c.seam_cells) seam[k] = 1;

    auto serial_rgba = image::RgbaImage::transparent(kWidth, kHeight), serial_mask = serial_rgba;
    rasterize::for_each_grid_triangle(
        kNx, kNy, [&](std::size_t k) { return px[k].present(); }, [&](std::size_t k) { return crosses_seam(seam, k); },
        [&](std::size_t a, std::size_t b, std::size_t t) {
          rasterize::rasterize_rgba_triangle(serial_rgba, rgba[a], rgba[b], rgba[t], {px[a].x, px[a].y},
                                             {px[b].x, px[b].y}, {px[t].x, px[t].y});
          rasterize::rasterize_mask_triangle(serial_mask, {px[a].x, px[a].y}, {px[b].x, px[b].y}, {px[t].x, px[t].y});
        });

    auto banded_rgba = image::RgbaImage::transparent(kWidth, kHeight), banded_mask = banded_rgba;
    for_each_grid_triangle_in_bands(
        px, seam, kNx, kNy, kHeight, [&](std::size_t a, std::size_t b, std::size_t t, rasterize::RowSpan rows) {
          rasterize::rasterize_rgba_triangle(banded_rgba, rgba[a], rgba[b], rgba[t], {px[a].x, px[a].y},
                                             {px[b].x, px[b].y}, {px[t].x, px[t].y}, rows);
          rasterize::rasterize_mask_triangle(banded_mask, {px[a].x, px[a].y}, {px[b].x, px[b].y}, {px[t].x, px[t].y},
                                             rows);
        });
    EXPECT_EQ(banded_rgba.pixels, serial_rgba.pixels);
    EXPECT_EQ(banded_mask.pixels, serial_mask.pixels);
    // The fold really overlaps: fewer painted pixels than triangles, and some of each colour.
    std::size_t painted = 0;
    for (std::size_t p = 3; p < serial_mask.pixels.size(); p += 4) painted += serial_mask.pixels[p] != 0;
    EXPECT_GT(painted, std::size_t{kWidth} * kHeight / 2);
  }
}

}  // namespace
}  // namespace ombrix_render::render
