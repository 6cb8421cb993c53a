/*
 * Checks how draw_projected_polygons fills polygons on a small white canvas, by reading single
 * pixels or counting those that changed. Frame and extent map one projection unit to one pixel
 * while rows run downward, so the point (x, y) lands in column x, row 20 - y. Some tests draw
 * repeatedly on one image, so a check for an untouched canvas has to come before the draws that do
 * paint.
 */
#include <gtest/gtest.h>

#include "ombrix_render/overlay.hpp"

namespace ombrix_render::render {
namespace {

using color::Rgba;
using image::RgbaImage;
using overlay::ProjectedPolygon;
constexpr Rgba kWhite{255, 255, 255, 255};

// Frame covering a 21 x 21 canvas, projection units 0..20 on both axes (y up).
const MapFrame kFrame{0, 0, 21, 21};
const Extent kExtent{0, 20, 0, 20};

// The ring lists four corners and leaves its last edge implicit. Under the default style 3 the
// polygon's own colour is painted.
ProjectedPolygon square(double x0, double y0, double x1, double y1, Rgba c, std::uint8_t style = 3) {
  return ProjectedPolygon{{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}, c, style};
}

std::size_t painted(const RgbaImage& img) {
  std::size_t n = 0;
  for (std::uint32_t y = 0; y < img.height; ++y) {
    for (std::uint32_t x = 0; x < img.width; ++x) n += img.get(x, y) != kWhite;
  }
  return n;
}

TEST(ProjectedPolygons, StylesByMode) {
  auto img = RgbaImage::filled(21, 21, kWhite);
  const std::vector<ProjectedPolygon> polys = {square(0, 0, 20, 20, {1, 1, 1, 255}, 0),
                                               square(0, 0, 20, 20, {1, 1, 1, 255}, 1)};
  draw_projected_polygons(img, kFrame, kExtent, polys, 0, std::nullopt);
  EXPECT_EQ(painted(img), 0u);
  // Style 2 paints even in mode 0, where styles 0 and 1 have just left the canvas white, and it
  // ignores the polygon's own {1, 1, 1}. Pixel (4, 16) is the point (4, 4), the middle of this
  // square.
  draw_projected_polygons(img, kFrame, kExtent, {square(2, 2, 6, 6, {1, 1, 1, 255}, 2)}, 0, std::nullopt);
  EXPECT_EQ(img.get(4, 16), (Rgba{242, 247, 250, 255}));
  draw_projected_polygons(img, kFrame, kExtent, polys, 1, std::nullopt);
  EXPECT_EQ(img.get(10, 10), (Rgba{232, 228, 217, 255}));
  EXPECT_EQ(polygon_fill_color(3, {0, 0, 0, 0}, 1), std::nullopt);
}

TEST(ProjectedPolygons, EvenOddHoleAndClosingEdge) {
  auto img = RgbaImage::filled(21, 21, kWhite);
  ProjectedPolygon p{{{{0, 0}, {20, 0}, {20, 20}, {0, 20}, {0, 0}}, {{5, 5}, {15, 5}, {15, 15}, {5, 15}}},
                     {200, 0, 0, 255},
                     3};
  draw_projected_polygons(img, kFrame, kExtent, {p}, 0, std::nullopt);
  EXPECT_EQ(img.get(2, 2), (Rgba{200, 0, 0, 255}));
  EXPECT_EQ(img.get(10, 10), kWhite);
  // Rows 0..19 cross the outline (columns 0..20); rows 5..14 cross the hole,
  // whose span keeps columns 6..14 clear (both crossing columns are filled).
  EXPECT_EQ(painted(img), 20u * 21u - 10u * 9u);
}

TEST(ProjectedPolygons, ClipAndDegenerateExtent) {
  auto img = RgbaImage::filled(21, 21, kWhite);
  // Clip bounds are inclusive at both ends: columns and rows 5 to 9 make 5 x 5 = 25 pixels.
  draw_projected_polygons(img, kFrame, kExtent, {square(0, 0, 20, 20, {0, 0, 255, 255})}, 0, ClipRect{5, 5, 9, 9});
  EXPECT_EQ(painted(img), 25u);
  auto none = RgbaImage::filled(21, 21, kWhite);
  draw_projected_polygons(none, kFrame, kExtent, {square(0, 0, 20, 20, {0, 0, 255, 255})}, 0,
                          ClipRect{100, 100, 200, 200});
  draw_projected_polygons(none, kFrame, Extent{0, 0, 0, 20}, {square(0, 0, 20, 20, {0, 0, 255, 255})}, 0,
                          std::nullopt);
  // A flat ring (all points on one row) has only horizontal edges.
  draw_projected_polygons(none, kFrame, kExtent, {ProjectedPolygon{{{{1, 5}, {9, 5}, {15, 5}}}, {0, 0, 255, 255}, 3}},
                          0, std::nullopt);
  // Non-finite and huge coordinates are dropped or clipped.
  draw_projected_polygons(none, kFrame, kExtent,
                          {ProjectedPolygon{{{{NAN, 5}, {9, NAN}, {15, 5}}}, {0, 0, 255, 255}, 3}}, 0, std::nullopt);
  EXPECT_EQ(painted(none), 0u);
  // With its edges far outside the frame, the square also fills row 20, which a square ending at y
  // = 0 leaves empty.
  draw_projected_polygons(none, kFrame, kExtent, {square(-1e200, -1e200, 1e200, 1e200, {0, 0, 255, 255})}, 0,
                          std::nullopt);
  EXPECT_EQ(painted(none), 21u * 21u);
}

TEST(ProjectedPolygons, TranslucentFillBlends) {
  auto img = RgbaImage::filled(21, 21, kWhite);
  draw_projected_polygons(img, kFrame, kExtent, {square(0, 0, 20, 20, {0, 0, 0, 128})}, 2, std::nullopt);
  // Black at alpha 128 over white leaves 255 * (1 - 128/255) = 127 per channel, and the pixel
  // stays opaque.
  EXPECT_EQ(img.get(10, 10), (Rgba{127, 127, 127, 255}));
}

}  // namespace
}  // namespace ombrix_render::render
