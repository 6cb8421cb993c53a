// The sounding canvas: its worked cases, bitmap glyphs and the inputs that
// must draw nothing harmful.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>

#include "sondrix/render/canvas.hpp"

namespace {

using sondrix::render::canvas::Canvas;
using sondrix::render::canvas::char_bitmap;
using sondrix::render::canvas::Color;
using sondrix::render::canvas::kBackground;
using sondrix::render::canvas::rgba;

// Pixels that differ from the background.
std::set<std::pair<int, int>> inked(const Canvas& c) {
  // A set, so the tests compare exact pixel positions in any drawing order. A pixel painted in
  // exactly the background colour counts as untouched.
  std::set<std::pair<int, int>> out;
  for (std::uint32_t y = 0; y < c.height(); ++y) {
    for (std::uint32_t x = 0; x < c.width(); ++x) {
      if (c.pixel(int(x), int(y)) != kBackground) out.insert({int(x), int(y)});
    }
  }
  return out;
}

TEST(Canvas, NewCanvasIsOpaqueBackground) {
  const Canvas c(3, 2);
  // Four bytes a pixel: 3 * 2 * 4 = 24.
  ASSERT_EQ(c.pixels().size(), 24u);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) EXPECT_EQ(c.pixel(x, y), rgba(10, 10, 22, 255));
  }
}

TEST(Canvas, PixelWrites) {
  Canvas c(4, 4);
  // The first writes are out of bounds by one or fully transparent, and they share one canvas, so
  // a single check afterwards covers them together.
  c.put_pixel_blend(4, 0, rgba(255, 0, 0));   // x = width
  c.put_pixel_blend(0, -1, rgba(255, 0, 0));  // y = -1
  c.put_pixel_blend(1, 1, rgba(255, 0, 0, 0));
  EXPECT_TRUE(inked(c).empty());
  c.put_pixel_blend(2, 2, rgba(1, 2, 3, 255));
  EXPECT_EQ(c.pixel(2, 2), rgba(1, 2, 3, 255));
  // The worked blend: (200, 0, 0, 128) over the background.
  c.put_pixel_blend(0, 0, rgba(200, 0, 0, 128));
  // Red is (200 * 128 + 10 * 127) / 255 = 105.4 and blue is 22 * 127 / 255 = 10.96, stored as 10:
  // channels truncate rather than round. The canvas stays opaque although the source is not.
  EXPECT_EQ(c.pixel(0, 0), rgba(105, 4, 10, 255));
}

TEST(Canvas, AntiAliasedLineWorkedCases) {
  {
    Canvas c(20, 20);
    // A zero-length line still leaves one full-strength pixel, and it lands one row below the
    // given point.
    c.draw_line_aa(10, 10, 10, 10, rgba(255, 255, 255));
    EXPECT_EQ(inked(c), (std::set<std::pair<int, int>>{{10, 11}}));
    EXPECT_EQ(c.pixel(10, 11), rgba(255, 255, 255));
  }
  {
    Canvas c(10, 10);
    // At y = 5.5 the line lies midway between two rows, so rows 5 and 6 each get half the alpha.
    // Both end columns are included, which makes five columns.
    c.draw_line_aa(0, 5.5, 4, 5.5, rgba(255, 255, 255, 200));
    std::set<std::pair<int, int>> expected;
    for (int x = 0; x <= 4; ++x) {
      expected.insert({x, 5});
      expected.insert({x, 6});
      // Alpha trunc(0.5 * 200) = 100 over (10, 10, 22).
      Canvas ref(1, 1);
      ref.put_pixel_blend(0, 0, rgba(255, 255, 255, 100));
      EXPECT_EQ(c.pixel(x, 5), ref.pixel(0, 0));
      EXPECT_EQ(c.pixel(x, 6), ref.pixel(0, 0));
    }
    EXPECT_EQ(inked(c), expected);
  }
}

// Every refused call draws on the same canvas and is checked once at the end, so a stray pixel
// from one of them fails the test. Most use opaque red, which blending could not hide.
TEST(Canvas, LongAndNonFiniteLinesDrawNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  Canvas c(32, 32);
  c.draw_line_aa(0, 3, 10001, 3, rgba(255, 0, 0));  // 10002 columns
  c.draw_line_aa(nan, 1, 5, 5, rgba(255, 0, 0));
  c.draw_line_aa(0, 1, 5, inf, rgba(255, 0, 0));
  // Both ends are finite here, so a check for NaN and infinity alone would let this line through;
  // its span is what rules it out.
  c.draw_line_aa(-1e300, 1, 1e300, 2, rgba(255, 0, 0));
  c.draw_thick_line(0, 0, nan, 10, 3, rgba(255, 0, 0));
  c.draw_thick_line(0, 0, 10, 10, std::numeric_limits<std::int32_t>::max(), rgba(255, 0, 0));
  c.draw_thick_dashed_line(0, 0, 30, 30, 2, 4, 4, rgba(255, 0, 0, 0));
  c.draw_thick_dashed_line(nan, 0, 30, 30, 2, 4, 4, rgba(255, 0, 0));
  c.draw_thick_dashed_line(0, 0, 20000, 0, 2, 4, 4, rgba(255, 0, 0));
  c.draw_thick_dashed_line(0, 0, 30, 30, -2, 4, 4, rgba(255, 0, 0));
  c.draw_wind_barb(5, 5, nan, 10, 20, 2, rgba(255, 0, 0));
  c.draw_wind_barb(nan, 5, 30, 10, 20, 2, rgba(255, 0, 0));
  c.fill_triangle(nan, 0, 10, 10, 0, 10, rgba(255, 0, 0));
  c.draw_rect(0, 0, 10003, 10003, rgba(255, 0, 0));  // both spans > 10000
  // With this radius, 5 + radius no longer fits in 32 bits, so the limit has to act before the
  // extents are worked out in that type.
  c.draw_circle(5, 5, std::numeric_limits<std::int32_t>::max(), rgba(255, 0, 0));
  c.fill_circle(5, 5, 10001, rgba(255, 0, 0));
  EXPECT_TRUE(inked(c).empty());
  // Exactly 10000 columns apart (10001 columns) is drawn.
  c.draw_line_aa(-9990, 3, 10, 3, rgba(255, 0, 0));
  EXPECT_FALSE(inked(c).empty());
}

TEST(Canvas, DashPatternThatCannotAdvanceStillEnds) {
  Canvas c(40, 10);
  // A period of zero would never move along the line. The next call has a positive period, -3 + 4
  // = 1, but a negative dash, and must draw nothing as well.
  c.draw_thick_dashed_line(0, 5, 30, 5, 0, 0.0, 0.0, rgba(255, 0, 0));
  c.draw_thick_dashed_line(0, 5, 30, 5, 0, -3.0, 4.0, rgba(255, 0, 0));
  EXPECT_TRUE(inked(c).empty());
  // The dash is positive, yet adding 1e-300 to a position such as 1.0 leaves a double unchanged.
  // The call must still return, and must leave some ink.
  c.draw_thick_dashed_line(0, 5, 30, 5, 0, 1e-300, 0.0, rgba(255, 0, 0));
  EXPECT_FALSE(inked(c).empty());
}

TEST(Canvas, DashedOffsetsAndShapes) {
  auto rows_inked = [](std::int32_t thickness) {
    Canvas c(40, 20);
    // The dash of 100 is longer than the 28 px line, so no gap falls inside it and the rows depend
    // on the thickness alone.
    c.draw_thick_dashed_line(2, 10, 30, 10, thickness, 100, 1, rgba(255, 255, 255));
    std::set<int> rows;
    for (const auto& [x, y] : inked(c)) rows.insert(y);
    return rows;
  };
  // A horizontal line at y = 10 inks row 10 (row 11 at alpha 0); the
  // offsets move it by the unit normal (0, 1).
  EXPECT_EQ(rows_inked(2), (std::set<int>{9, 10, 11}));
  // Thickness 1 and 0 both come down to the single centre line.
  EXPECT_EQ(rows_inked(1), (std::set<int>{10}));
  EXPECT_EQ(rows_inked(0), (std::set<int>{10}));

  Canvas c(20, 20);
  // The three corners lie on one diagonal, so the triangle has no area to fill.
  c.fill_triangle(1, 1, 5, 5, 9, 9, rgba(255, 0, 0));  // collinear
  EXPECT_TRUE(inked(c).empty());
  c.draw_rect(3, 4, 1, 1, rgba(200, 0, 0, 128));  // one pixel, blended four times
  Canvas ref(1, 1);
  // All four edges of a 1 by 1 rectangle fall on the same pixel. Repeating the blend on a
  // reference pixel reproduces the truncation of each step, which one blend at a higher alpha
  // might not.
  for (int i = 0; i < 4; ++i) ref.put_pixel_blend(0, 0, rgba(200, 0, 0, 128));
  EXPECT_EQ(inked(c), (std::set<std::pair<int, int>>{{3, 4}}));
  EXPECT_EQ(c.pixel(3, 4), ref.pixel(0, 0));
}

TEST(Canvas, CanvasSizeIsBounded) {
  EXPECT_THROW(Canvas(1u << 16, 1u << 13), std::length_error);  // 2^29 pixels
  // In 32-bit arithmetic the product of these sides wraps to 1, so a size check done in that width
  // would take the canvas for a tiny one.
  EXPECT_THROW(Canvas(0xffffffffu, 0xffffffffu), std::length_error);
  // A zero side is allowed and gives an empty buffer, not an exception.
  EXPECT_EQ(Canvas(0, 5).pixels().size(), 0u);
}

// Expected barbs drawn from their geometry: shaft from the tip to the root,
// flags from the tip inwards every 0.16 length.
struct BarbCase {
  double speed;
  // Selects the reference drawing in the test below; a name other than "dot", "half" or "full"
  // falls through to the pennant.
  const char* shape;
};

// The reference is built from the canvas's own line, triangle and circle calls, so this test
// checks where the barb's parts go, not how they are rasterised.
TEST(Canvas, WindBarbWorkedCases) {
  const Color white = rgba(255, 255, 255);
  const double x = 30, y = 40, len = 25;
  // Wind from the north (u = 0, v = -s): the shaft points up the canvas.
  const double p = std::max(0.16 * len, 2.0), b = 0.4 * len, f = 0.25 * len, cflag = f / 2;
  auto point = [&](double pos) { return std::pair{x, y - pos}; };  // d = (0, -1), q = (1, 0)
  auto full = [&](Canvas& c, double pos) {
    const auto [ex, ey] = point(pos);
    c.draw_line_aa(ex, ey, ex + b, ey - cflag, white);
  };
  auto half = [&](Canvas& c, double pos) {
    const auto [ex, ey] = point(pos);
    // Half the run and half the rise of a full barb, since f / 4 = cflag / 2, so both kinds lie at
    // the same angle.
    c.draw_line_aa(ex, ey, ex + b / 2, ey - f / 4, white);
  };
  auto shaft = [&](Canvas& c) { c.draw_line_aa(x, y - len, x, y, white); };
  // The speeds sit on both sides of the steps in rounding to the nearest 5: 2.4 gives 0, 2.5 and
  // 7.4 give 5, 7.5 gives 10. 65 splits into 50 + 10 + 5, one flag of each kind.
  const BarbCase cases[] = {{2.4, "dot"}, {2.5, "half"}, {7.4, "half"}, {7.5, "full"}, {65, "pennant"}};
  for (const auto& bc : cases) {
    SCOPED_TRACE(bc.speed);
    Canvas got(80, 80), want(80, 80);
    got.draw_wind_barb(x, y, 0.0, -bc.speed, len, 1, white);
    const std::string shape = bc.shape;
    if (shape == "dot") {
      want.fill_circle(30, 40, 2, white);
    } else if (shape == "half") {
      shaft(want);
      // 25 - 1.5 * 4 = 19 along the shaft, so the flag starts at (30, 21).
      half(want, len - 1.5 * p);  // nothing else on the shaft: set in from the tip
    } else if (shape == "full") {
      shaft(want);
      full(want, len);
    } else {
      shaft(want);
      const auto [ex, ey] = point(len);
      // The pennant's corners are (30, 15), (40, 18.125) and (30, 21.25): its base takes up f of
      // the shaft from the tip.
      const double gx = ex + b, gy = ey + cflag, ix = ex, iy = ey + f;
      want.fill_triangle(ex, ey, gx, gy, ix, iy, white);
      // The outline is anti-aliased over the fill and changes pixels along its edges, so the
      // reference needs all three sides too.
      want.draw_thick_line(ex, ey, gx, gy, 1, white);
      want.draw_thick_line(gx, gy, ix, iy, 1, white);
      want.draw_thick_line(ix, iy, ex, ey, 1, white);
      // The next flags start one spacing below the pennant's base: 25 - 6.25 - 4 = 14.75, then
      // 10.75 for the half barb.
      full(want, len - f - p);
      half(want, len - f - 2 * p);
    }
    EXPECT_EQ(got.pixels(), want.pixels());
  }
}

TEST(Canvas, BitmapGlyphs) {
  using Rows = std::array<std::uint16_t, 10>;
  EXPECT_EQ(char_bitmap(U'0'), (Rows{0x1c, 0x22, 0x41, 0x45, 0x49, 0x51, 0x41, 0x22, 0x1c, 0x00}));
  EXPECT_EQ(char_bitmap(U'A'), (Rows{0x1c, 0x22, 0x41, 0x41, 0x7f, 0x41, 0x41, 0x41, 0x41, 0x00}));
  EXPECT_EQ(char_bitmap(U'L'), (Rows{0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x7e, 0x00}));
  EXPECT_EQ(char_bitmap(U'%'), (Rows{0x61, 0x62, 0x04, 0x08, 0x10, 0x20, 0x26, 0x46, 0x00, 0x00}));
  EXPECT_EQ(char_bitmap(U','), (Rows{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0c, 0x0c, 0x04, 0x08}));
  EXPECT_EQ(char_bitmap(U'~'), (Rows{0x00, 0x00, 0x30, 0x49, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(char_bitmap(U'k'), char_bitmap(U'K'));
  // Characters without a bitmap, inside ASCII or beyond it, give ten empty rows rather than a
  // substitute glyph.
  for (char32_t blank : {U'"', U'$', U'&', U'\'', U';', U'@', U'\\', U'`', U'{', U'|', U'}', U'\u00b0', U'\u4e2d'}) {
    EXPECT_EQ(char_bitmap(blank), Rows{}) << std::uint32_t(blank);
  }
  for (char32_t ch : {U'1', U'Z', U'?', U'[', U'^', U'_', U'#'}) EXPECT_NE(char_bitmap(ch), Rows{});
  // Only the seven columns of a cell are used.
  for (char32_t ch = 32; ch < 127; ++ch) {
    for (auto row : char_bitmap(ch)) EXPECT_EQ(row & ~0x7f, 0);
  }
  Canvas c(10, 12);
  c.draw_char(U'L', 1, 1, rgba(255, 255, 255));
  // Eight stem rows of one pixel plus a base of six. Bit 0x40 is the leftmost column, so the base
  // ends at x = 1 + 5 and, in row 8, at y = 1 + 8.
  EXPECT_EQ(inked(c).size(), 8u + 6u);
  EXPECT_EQ(c.pixel(1, 1), rgba(255, 255, 255));
  EXPECT_EQ(c.pixel(6, 9), rgba(255, 255, 255));
}

TEST(Canvas, BitmapTextWithoutFace) {
  EXPECT_EQ(Canvas::text_width_with(nullptr, "", 1), 0);
  // Each character advances 8 * scale and the last one drops its trailing gap of one scale: 3 * 16
  // - 2 = 46.
  EXPECT_EQ(Canvas::text_width_with(nullptr, "ABC", 2), 46);
  EXPECT_EQ(Canvas::text_width_with(nullptr, "\u00b0C", 1), 15);  // two characters, not three bytes
  // 2000 * 8 * scale is far beyond 32 bits; the width must stop at the largest value instead of
  // wrapping negative.
  EXPECT_EQ(Canvas::text_width_with(nullptr, std::string(2000, 'A'), std::numeric_limits<std::int32_t>::max()),
            std::numeric_limits<std::int32_t>::max());
  Canvas a(40, 12), b(40, 12);
  a.draw_text_with(nullptr, "kt", 1, 1, rgba(255, 255, 255), 1);
  b.draw_text_with(nullptr, "KT", 1, 1, rgba(255, 255, 255), 1);
  EXPECT_EQ(a.pixels(), b.pixels());
  // "{" is blank but still advances 8 * scale: "{A" draws A 16 px in at scale 2.
  Canvas c(40, 12), d(40, 12);
  c.draw_text_with(nullptr, "{A", 1, 1, rgba(255, 255, 255), 2);
  // draw_char takes no scale, so this match also shows that the scale widens the advance of a
  // bitmap glyph but not the glyph itself.
  d.draw_char(U'A', 17, 1, rgba(255, 255, 255));
  EXPECT_EQ(c.pixels(), d.pixels());
}

TEST(Canvas, TrueTypeTextMeasuresAndDraws) {
  // The measurements below need a loaded face, so the test stops here without one.
  ASSERT_NE(sondrix::render::canvas::text_font(), nullptr);
  EXPECT_EQ(Canvas::text_width_scaled("", 3), 0);
  const int w1 = Canvas::text_width_scaled("Hodograph", 1), w2 = Canvas::text_width_scaled("Hodograph", 2);
  EXPECT_GT(w1, 30);
  EXPECT_GT(w2, w1);
  EXPECT_EQ(Canvas::text_width_scaled("x", 0), Canvas::text_width_scaled("x", 1));
  // Huge scales stop growing instead of rasterising glyphs of billions of pixels.
  EXPECT_EQ(Canvas::text_width_scaled("W", std::numeric_limits<std::int32_t>::max()),
            Canvas::text_width_scaled("W", 100));
  Canvas big(64, 64);
  // Nothing is asserted about these pixels; the call only has to return.
  big.draw_text_scaled("W", -100, -100, rgba(255, 255, 255), std::numeric_limits<std::int32_t>::max());
  Canvas c(200, 40);
  c.draw_text_scaled("Hodograph", 2, 2, rgba(255, 255, 255), 2);
  const auto ink = inked(c);
  ASSERT_FALSE(ink.empty());
  int right = 0, bottom = 0;
  for (const auto& [x, y] : ink) {
    right = std::max(right, x);
    bottom = std::max(bottom, y);
  }
  // Drawing starts at x = 2, so the measured width has to cover the ink that is really drawn.
  EXPECT_LE(right, 2 + w2);
  EXPECT_LT(bottom, 2 + 22 + 2);  // within the 22 px line box (and its descender's edge)
}

}  // namespace
