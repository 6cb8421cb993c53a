#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ombrix_render/rasterize.hpp"
#include "ombrix_render/weather.hpp"

namespace {

using ombrix_render::color::Rgba;
using ombrix_render::colormap::ColormapOptions;
using ombrix_render::colormap::LeveledColormap;
using ombrix_render::image::RgbaImage;
namespace rz = ombrix_render::rasterize;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr Rgba kClear{0, 0, 0, 0};
constexpr Rgba kRed{255, 0, 0, 255};
constexpr Rgba kBlue{0, 0, 255, 255};

std::size_t painted(const RgbaImage& canvas) {
  std::size_t n = 0;
  for (std::size_t i = 3; i < canvas.pixels.size(); i += 4) n += canvas.pixels[i] != 0;
  return n;
}

// Levels 0, 10, 20 with colours A, B; under, over and mask as the case sets.
LeveledColormap small_map() {
  LeveledColormap map;
  map.levels = {0, 10, 20};
  map.colors = {{10, 10, 10, 255}, {20, 20, 20, 255}};
  map.under = Rgba{1, 1, 1, 255};
  map.over = Rgba{2, 2, 2, 255};
  return map;
}

TEST(ColormapColor, LooksUpTheBinOfAValue) {
  const Rgba a{10, 10, 10, 255}, b{20, 20, 20, 255}, under{1, 1, 1, 255}, over{2, 2, 2, 255};
  LeveledColormap no_ends = small_map();
  no_ends.under.reset();
  no_ends.over.reset();
  LeveledColormap masked = small_map();
  masked.mask_below = 5.0;
  LeveledColormap empty = small_map();
  empty.colors.clear();
  struct Case {
    const LeveledColormap* map;
    double value;
    Rgba colour;
  };
  const LeveledColormap full = small_map();
  const std::vector<Case> cases = {
      {&full, kNaN, kClear},      {&full, -1, under},        {&full, 0, a},       {&full, 9.999, a},
      {&full, 10, b},             {&full, 19.999, b},        {&full, 20, over},   {&full, 1e300, over},
      {&no_ends, -1, kClear},     {&no_ends, 20, b},         {&masked, 4.9, kClear}, {&masked, 5, a},
      {&masked, -kInfinity, kClear},   {&empty, 5, kClear},
  };
  for (const Case& c : cases) EXPECT_EQ(rz::colormap_color(*c.map, c.value), c.colour) << c.value;

  // The Cape preset (81 levels, no splitting): 8000 and above take `over` with extend Max.
  const auto cape = ombrix_render::weather::preset_scale(ombrix_render::weather::WeatherPreset::Cape);
  const auto cape_map = LeveledColormap::from_palette_with_options(cape.colors, cape.levels, cape.extend,
                                                                   cape.mask_below, {1, 2, 1, 1, 2, false});
  ASSERT_TRUE(cape_map.over.has_value());
  EXPECT_EQ(rz::colormap_color(cape_map, 8000), *cape_map.over);
  EXPECT_EQ(rz::colormap_color(cape_map, 7999.9), cape_map.colors.back());
  EXPECT_EQ(rz::colormap_color(cape_map, 0), cape_map.colors.front());
  EXPECT_EQ(rz::colormap_color(cape_map, 150), cape_map.colors[1]);
}

TEST(RasterizeTriangle, ColoursPixelsByTheInterpolatedValue) {
  // value = x over the triangle: pixel centres left of x = 10 take colour A.
  auto canvas = RgbaImage::transparent(24, 24);
  rz::rasterize_triangle(canvas, small_map(), {0, 0, 0}, {20, 0, 20}, {0, 20, 0});
  EXPECT_EQ(canvas.get(3, 2), (Rgba{10, 10, 10, 255}));
  EXPECT_EQ(canvas.get(9, 5), (Rgba{10, 10, 10, 255}));
  EXPECT_EQ(canvas.get(10, 5), (Rgba{20, 20, 20, 255}));
  EXPECT_EQ(canvas.get(15, 15), kClear);  // outside the triangle
  EXPECT_EQ(canvas.get(19, 0), (Rgba{20, 20, 20, 255}));

  // A transparent colour leaves what was there; an opaque one replaces it.
  LeveledColormap clear_a = small_map();
  clear_a.colors[0] = {9, 9, 9, 0};
  const RgbaImage before = canvas;
  rz::rasterize_triangle(canvas, clear_a, {0, 0, 5}, {20, 0, 5}, {0, 20, 5});
  EXPECT_EQ(canvas.pixels, before.pixels);
  rz::rasterize_triangle(canvas, clear_a, {0, 0, 15}, {20, 0, 15}, {0, 20, 15});
  EXPECT_EQ(canvas.get(3, 2), (Rgba{20, 20, 20, 255}));
}

TEST(RasterizeTriangle, SkipsWhatCannotBeDrawn) {
  struct Case {
    const char* name;
    rz::ValueVertex a, b, c;
  };
  const std::vector<Case> cases = {
      {"collinear", {0, 0, 1}, {5, 5, 1}, {10, 10, 1}},
      {"twice the area below 1e-9", {0, 0, 1}, {10, 0, 1}, {20, 1e-11, 1}},
      {"NaN value", {0, 0, kNaN}, {10, 0, 1}, {0, 10, 1}},
      {"infinite value", {0, 0, 1}, {10, 0, kInfinity}, {0, 10, 1}},
      {"NaN position", {kNaN, 0, 1}, {10, 0, 1}, {0, 10, 1}},
      {"infinite position", {0, -kInfinity, 1}, {10, 0, 1}, {0, 10, 1}},
      {"overflowing area", {-1e300, -1e300, 1}, {1e300, -1e300, 1}, {0, 1e300, 1}},
      {"off the canvas", {-50, -50, 1}, {-40, -50, 1}, {-50, -40, 1}},
      {"beyond the far edge", {1e12, 1e12, 1}, {2e12, 1e12, 1}, {1e12, 2e12, 1}},
  };
  for (const Case& c : cases) {
    auto canvas = RgbaImage::transparent(8, 8);
    rz::rasterize_triangle(canvas, small_map(), c.a, c.b, c.c);
    rz::rasterize_mask_triangle(canvas, {c.a.x, c.a.y}, {c.b.x, c.b.y}, {c.c.x, c.c.y});
    EXPECT_EQ(painted(canvas), c.name == std::string("NaN value") || c.name == std::string("infinite value")
                                   ? 49u  // the mask ignores values: centres with x + y <= 9
                                   : 0u)
        << c.name;
  }
  // Huge but finite corners are clamped to the canvas before any integer cast.
  auto canvas = RgbaImage::transparent(8, 8);
  rz::rasterize_mask_triangle(canvas, {-1e15, -1e15}, {1e15, -1e15}, {0, 1e15});
  EXPECT_EQ(painted(canvas), 64u);
  auto empty = RgbaImage::transparent(0, 0);
  rz::rasterize_mask_triangle(empty, {0, 0}, {1, 0}, {0, 1});
}

TEST(RasterizeTriangle, CellTrianglesShareTheirDiagonalAndLeaveNoGap) {
  // One 4 x 4 pixel cell split along its diagonal; the pixel centres (i + 0.5, i + 0.5)
  // lie on the diagonal and are painted by both triangles, the second one winning.
  const rz::Vertex pos[4] = {{0, 0}, {4, 0}, {0, 4}, {4, 4}};  // row-major 2 x 2 grid
  const Rgba colour[2] = {kRed, kBlue};
  auto canvas = RgbaImage::transparent(6, 6);
  int triangle = 0;
  rz::for_each_grid_triangle(
      2, 2, [](std::size_t) { return true; },
      [&](std::size_t a, std::size_t b, std::size_t c) {
        const Rgba k = colour[triangle++];
        rz::rasterize_rgba_triangle(canvas, k, k, k, pos[a], pos[b], pos[c]);
      });
  ASSERT_EQ(triangle, 2);
  for (std::uint32_t y = 0; y < 6; ++y) {
    for (std::uint32_t x = 0; x < 6; ++x) {
      const Rgba expected = x >= 4 || y >= 4 ? kClear : x > y ? kRed : kBlue;
      EXPECT_EQ(canvas.get(x, y), expected) << x << "," << y;
    }
  }
  // Alone, the first triangle paints the diagonal too.
  auto first_only = RgbaImage::transparent(6, 6);
  rz::rasterize_rgba_triangle(first_only, kRed, kRed, kRed, pos[0], pos[1], pos[3]);
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(first_only.get(i, i), kRed);
}

TEST(RasterizeTriangle, IrregularGridIsCoveredWithoutGaps) {
  // A 4 x 3 grid with jittered interior points: every pixel whose centre lies
  // well inside the outer rectangle is painted, none well outside.
  const std::size_t nx = 4, ny = 3;
  std::vector<rz::Vertex> pos;
  for (std::size_t r = 0; r < ny; ++r)
    for (std::size_t c = 0; c < nx; ++c) {
      const bool interior = c > 0 && c + 1 < nx && r > 0 && r + 1 < ny;
      pos.push_back({2.0 + c * 7.3 + (interior ? 2.1 * (c % 2 ? 1 : -1) : 0), 1.0 + r * 9.1 + (interior ? 3.3 : 0)});
    }
  auto canvas = RgbaImage::transparent(30, 24);
  rz::for_each_grid_triangle(
      nx, ny, [](std::size_t) { return true; },
      [&](std::size_t a, std::size_t b, std::size_t c) { rz::rasterize_mask_triangle(canvas, pos[a], pos[b], pos[c]); });
  const double x0 = 2.0, x1 = 2.0 + 3 * 7.3, y0 = 1.0, y1 = 1.0 + 2 * 9.1;
  for (std::uint32_t y = 0; y < canvas.height; ++y) {
    for (std::uint32_t x = 0; x < canvas.width; ++x) {
      const double px = x + 0.5, py = y + 0.5;
      const bool inside = px > x0 + 1e-3 && px < x1 - 1e-3 && py > y0 + 1e-3 && py < y1 - 1e-3;
      const bool outside = px < x0 - 1e-3 || px > x1 + 1e-3 || py < y0 - 1e-3 || py > y1 + 1e-3;
      if (inside) EXPECT_EQ(canvas.get(x, y), (Rgba{255, 255, 255, 255})) << x << "," << y;
      if (outside) EXPECT_EQ(canvas.get(x, y), kClear) << x << "," << y;
    }
  }
  // A corner without a position removes the cells around it.
  int drawn = 0;
  rz::for_each_grid_triangle(
      nx, ny, [](std::size_t i) { return i != 5; }, [&](std::size_t, std::size_t, std::size_t) { ++drawn; });
  EXPECT_EQ(drawn, 2 * (3 * 2 - 4));
}

TEST(RasterizeRgbaTriangle, InterpolatesChannelsAndSkipsTransparentPixels) {
  auto canvas = RgbaImage::transparent(40, 4);
  // Alpha runs 0 at x = 0 to 255 at x = 40 (the other two corners share x).
  const Rgba clear_white{255, 255, 255, 0};
  const Rgba solid_white{255, 255, 255, 255};
  rz::rasterize_rgba_triangle(canvas, clear_white, clear_white, solid_white, {0, -40}, {0, 40}, {40, 0});
  EXPECT_EQ(canvas.get(0, 1).a, 3);   // x = 0.5: alpha 255 * 0.5 / 40 = 3.19
  EXPECT_EQ(canvas.get(20, 1).a, 131);  // x = 20.5
  EXPECT_EQ(canvas.get(20, 1).r, 255);
  // Where alpha rounds to 0 nothing is drawn.
  auto faint = RgbaImage::transparent(400, 2);
  rz::rasterize_rgba_triangle(faint, clear_white, clear_white, solid_white, {0, -400}, {0, 400}, {400, 0});
  EXPECT_EQ(faint.get(0, 0), kClear);  // x = 0.5: alpha 0.32 rounds to 0
  EXPECT_EQ(faint.get(1, 0).a, 1);     // x = 1.5: alpha 0.96 rounds to 1
  // Three transparent corners draw nothing at all.
  auto none = RgbaImage::transparent(8, 8);
  rz::rasterize_rgba_triangle(none, clear_white, clear_white, clear_white, {0, 0}, {8, 0}, {0, 8});
  EXPECT_EQ(painted(none), 0u);
}

TEST(FeatherEdges, CapsAlphaOnTheRasterEdgeOnly) {
  auto canvas = RgbaImage::transparent(7, 7);
  for (std::uint32_t y = 2; y < 5; ++y)
    for (std::uint32_t x = 2; x < 5; ++x) canvas.put(x, y, kRed);
  canvas.put(0, 6, Rgba{9, 9, 9, 100});
  rz::feather_projected_raster_edges(canvas);
  for (std::uint32_t y = 2; y < 5; ++y)
    for (std::uint32_t x = 2; x < 5; ++x)
      EXPECT_EQ(canvas.get(x, y), (x == 3 && y == 3 ? kRed : Rgba{255, 0, 0, 216})) << x << "," << y;
  EXPECT_EQ(canvas.get(0, 6), (Rgba{9, 9, 9, 100}));  // already below the cap
  EXPECT_EQ(canvas.get(0, 0), kClear);

  // A full canvas is feathered along the canvas border; decisions use the
  // snapshot, so the inner pixels keep 255.
  auto full = RgbaImage::filled(4, 3, kBlue);
  rz::feather_projected_raster_edges(full);
  for (std::uint32_t y = 0; y < 3; ++y)
    for (std::uint32_t x = 0; x < 4; ++x)
      EXPECT_EQ(full.get(x, y).a, (y == 1 && (x == 1 || x == 2)) ? 255 : 216) << x << "," << y;

  auto thin = RgbaImage::filled(5, 1, kBlue);
  rz::feather_projected_raster_edges(thin);
  EXPECT_EQ(thin.get(2, 0), kBlue);
}

// On a raster riddled with transparent holes, of sizes from 2 x 2 up, every
// drawn pixel with the border or a hole among its eight neighbours is capped
// and no other pixel changes. The largest is feathered in bands of rows on the
// pool, its height no multiple of the band's.
TEST(FeatherEdges, HolesAnywhereCapExactlyTheirNeighbours) {
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{23, 17}, {2, 2}, {2, 9}, {9, 2}, {3, 3}, {301, 467}};
  for (const auto& [w, h] : sizes) {
    SCOPED_TRACE(::testing::Message() << w << " x " << h);
    auto canvas = RgbaImage::transparent(w, h);
    std::uint32_t seed = 2024;
    for (auto& px : canvas.pixels) {
      seed = seed * 1664525u + 1013904223u;
      px = static_cast<std::uint8_t>(seed >> 24);
    }
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x)
        if ((x * 7 + y * 11) % 13 == 0) canvas.at(x, y)[3] = 0;
    const RgbaImage before = canvas;
    rz::feather_projected_raster_edges(canvas);
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        bool edge = x == 0 || y == 0 || x + 1 == w || y + 1 == h;
        for (std::uint32_t ny = y > 0 ? y - 1 : 0; ny <= std::min(y + 1, h - 1); ++ny)
          for (std::uint32_t nx = x > 0 ? x - 1 : 0; nx <= std::min(x + 1, w - 1); ++nx)
            edge = edge || before.get(nx, ny).a == 0;
        Rgba want = before.get(x, y);
        if (edge && want.a != 0) want.a = std::min<std::uint8_t>(want.a, 216);
        ASSERT_EQ(canvas.get(x, y), want) << x << "," << y;
      }
  }
}

}  // namespace
