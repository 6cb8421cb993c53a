#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ombrix_render/draw.hpp"

namespace ombrix_render::draw {
namespace {

constexpr Rgba kWhite{255, 255, 255, 255};
constexpr Rgba kBlack{0, 0, 0, 255};

RgbaImage white(std::uint32_t w = 32, std::uint32_t h = 32) { return RgbaImage::filled(w, h, kWhite); }

// Count of pixels that differ from the fill.
std::size_t touched(const RgbaImage& img, Rgba fill) {
  std::size_t n = 0;
  for (std::uint32_t y = 0; y < img.height; ++y) {
    for (std::uint32_t x = 0; x < img.width; ++x) n += img.get(x, y) != fill;
  }
  return n;
}

TEST(Segment, HalfCoverageOnTheTwoRowsOfAThinLine) {
  auto img = white();
  draw_line_aa_width(img, kBlack, 1, 10, 10, 20, 10);
  for (std::uint32_t x = 10; x < 20; ++x) {
    // Weight 128 of black over white: round(255 x 127/255) = 127.
    EXPECT_EQ(img.get(x, 9), (Rgba{127, 127, 127, 255})) << x;
    EXPECT_EQ(img.get(x, 10), (Rgba{127, 127, 127, 255})) << x;
    EXPECT_EQ(img.get(x, 8), kWhite);
    EXPECT_EQ(img.get(x, 11), kWhite);
  }
}

TEST(Segment, OpaqueCoreAndRoundDot) {
  auto img = white();
  draw_line_aa_width(img, Rgba{200, 10, 20, 255}, 4, 5, 16.5, 25, 16.5);
  EXPECT_EQ(img.get(15, 16), (Rgba{200, 10, 20, 255}));
  EXPECT_EQ(img.get(15, 15), (Rgba{200, 10, 20, 255}));

  auto dot = white();
  draw_line_aa_width(dot, kBlack, 2, 16, 16, 16, 16);  // radius 1 + 0.5 ramp
  // Centre distance 0.707: coverage 0.793, weight 202, 255 - 202 = 53.
  EXPECT_EQ(dot.get(15, 15), (Rgba{53, 53, 53, 255}));
  EXPECT_EQ(dot.get(14, 15), kWhite);  // distance 1.58 is past the ramp
  EXPECT_EQ(touched(dot, kWhite), 4u);
}

TEST(Segment, GuardsAndClipping) {
  auto img = white();
  draw_line_aa_width(img, Rgba{0, 0, 0, 0}, 3, 1, 1, 30, 30);
  draw_line_aa_width(img, kBlack, 3, std::nan(""), 1, 30, 30);
  draw_line_aa_width(img, kBlack, 3, 1, 1, INFINITY, 30);
  draw_line_aa_width(img, kBlack, 3, -100, -50, -10, -40);
  EXPECT_EQ(touched(img, kWhite), 0u);
  // Far-away end points only visit the canvas.
  draw_line_aa_width(img, kBlack, 1, -1e9, 16, 1e9, 16);
  EXPECT_EQ(img.get(0, 15).r, 127);
  EXPECT_EQ(img.get(31, 16).r, 127);
  // Coordinates whose squared length overflows draw nothing rather than misbehave.
  auto untouched = white();
  draw_line_aa_width(untouched, kBlack, 1, -1e300, 16, 1e300, 16);
  EXPECT_EQ(touched(untouched, kWhite), 0u);
}

// Which pixels a thick line paints, against the distance of each pixel centre
// from the segment: every pixel nearer than half the width plus half a pixel
// (less a hundredth) is painted, and none beyond it (plus a hundredth).
// Steep, shallow and long diagonal segments, a point, and segments running off
// the canvas, at several widths.
TEST(Segment, PaintsExactlyThePixelsNearTheSegment) {
  struct Case {
    double x0, y0, x1, y1;
  };
  const Case cases[] = {
      {3.2, 4.7, 115.6, 83.1},  {110.3, 2.5, 7.9, 86.2}, {60.5, 1.2, 61.7, 88.4}, {2.1, 44.4, 117.3, 46.9},
      {20.0, 30.0, 20.0, 30.0}, {-40.0, -25.0, 150.0, 120.0}, {30.25, 80.5, 200.0, 60.75}, {5.5, 5.5, 90.5, 5.5},
  };
  const auto distance = [](double px, double py, const Case& c) {
    const double dx = c.x1 - c.x0, dy = c.y1 - c.y0, len2 = dx * dx + dy * dy;
    const double t = len2 == 0.0 ? 0.0 : std::clamp(((px - c.x0) * dx + (py - c.y0) * dy) / len2, 0.0, 1.0);
    return std::hypot(px - (c.x0 + t * dx), py - (c.y0 + t * dy));
  };
  for (const std::uint32_t width : {1u, 2u, 3u, 6u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "width " << width << " from " << c.x0 << "," << c.y0 << " to " << c.x1 << ","
                                        << c.y1);
      auto img = white(120, 90);
      draw_line_aa_width(img, kBlack, width, c.x0, c.y0, c.x1, c.y1);
      const double reach = width / 2.0 + 0.5;
      for (std::uint32_t y = 0; y < img.height; ++y) {
        for (std::uint32_t x = 0; x < img.width; ++x) {
          const double d = distance(x + 0.5, y + 0.5, c);
          const bool painted = img.get(x, y) != kWhite;
          if (d < reach - 0.01) ASSERT_TRUE(painted) << x << "," << y << " at " << d;
          if (d > reach + 0.01) ASSERT_FALSE(painted) << x << "," << y << " at " << d;
        }
      }
    }
  }
}

TEST(Segment, WidthZeroDrawsAsOne) {
  auto a = white(), b = white();
  draw_line_aa_width(a, kBlack, 0, 3, 3, 20, 9);
  draw_line_aa_width(b, kBlack, 1, 3, 3, 20, 9);
  EXPECT_EQ(a.pixels, b.pixels);
}

TEST(Blend, TransparentDestinationBecomesOpaqueMix) {
  auto img = RgbaImage::filled(4, 4, {100, 100, 100, 0});
  draw_circle_fill_aa(img, Rgba{200, 0, 0, 255}, 2.0, 2.0, 0.5);  // pixel (1,1) centre at distance 0.707
  const auto p = img.get(1, 1);
  EXPECT_EQ(p.a, 255);
  EXPECT_GT(p.r, 100);
  EXPECT_LT(p.g, 100);
}

TEST(Disc, SmallRadiusAndGuards) {
  auto img = white();
  draw_circle_fill_aa(img, kBlack, 10.5, 10.5, 0.3);
  EXPECT_EQ(img.get(10, 10), (Rgba{51, 51, 51, 255}));  // coverage 0.8: weight 204
  EXPECT_EQ(touched(img, kWhite), 1u);
  auto none = white();
  draw_circle_fill_aa(none, kBlack, 10, 10, 0);
  draw_circle_fill_aa(none, kBlack, 10, 10, -2);
  draw_circle_fill_aa(none, kBlack, NAN, 10, 3);
  draw_circle_stroke_aa(none, kBlack, 2, 10, 10, NAN);
  EXPECT_EQ(touched(none, kWhite), 0u);
}

TEST(Ring, ZeroWidthIsAHalfPixelRamp) {
  auto img = white();
  draw_circle_stroke_aa(img, kBlack, 0, 16, 16, 8);
  EXPECT_EQ(img.get(16, 16), kWhite);  // centre untouched
  EXPECT_NE(img.get(16, 8), kWhite);   // on the circle (centre 8.5 at distance 7.5 from 16): ramp
  // Pixel centre (16.5, 8.5) is 7.516 from the centre: coverage 0.5 - 0.484.
  auto wide = white();
  draw_circle_stroke_aa(wide, kBlack, 2, 16, 16, 8);
  EXPECT_GT(touched(wide, kWhite), touched(img, kWhite));
}

TEST(Polyline, SharedVerticesBlendTwice) {
  const std::vector<std::pair<double, double>> open = {{4, 4}, {20, 4}};
  const std::vector<std::pair<double, double>> twice = {{4, 4}, {20, 4}, {4, 4}};
  auto a = white(), b = white();
  const Rgba half{0, 0, 0, 128};
  draw_polyline_aa(a, open, half, 2);
  draw_polyline_aa(b, twice, half, 2);
  EXPECT_LT(b.get(10, 4).r, a.get(10, 4).r);
  auto single = white();
  draw_polyline_aa(single, std::vector<std::pair<double, double>>{{4, 4}}, kBlack, 2);
  EXPECT_EQ(touched(single, kWhite), 0u);
}

}  // namespace
}  // namespace ombrix_render::draw
