#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <thread>
#include <tuple>
#include <atomic>
#include <vector>

#include "ombrix_render/overlay.hpp"
#include "ombrix_render/text.hpp"

namespace ombrix_render::text {
namespace {

using image::RgbaImage;
constexpr Rgba kWhite{255, 255, 255, 255};

TEST(TextSizes, PixelSizeTableAndScaleClamp) {
  struct Case {
    std::uint32_t size_class;
    double regular, bold;
  };
  for (const auto& c : {Case{0, 12, 15}, Case{1, 12, 15}, Case{2, 16, 19}, Case{5, 28, 31}, Case{12, 56, 59}}) {
    EXPECT_EQ(base_pixel_size(c.size_class, false), c.regular) << c.size_class;
    EXPECT_EQ(base_pixel_size(c.size_class, true), c.bold) << c.size_class;
  }
  EXPECT_EQ(pixel_size(2, false, 3.0f), 32.0);
  EXPECT_NEAR(pixel_size(2, false, 0.1f), 16 * 0.65, 1e-12);
}

// Whole numbers print in full while a 64-bit integer holds them; past that
// they print in exponent form, never as the integer limit, and NaN and the
// infinities print as words.
TEST(TickFormat, IntegersOneDecimalAndValuesPastTheIntegers) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {500.0, "500"}, {-2.0, "-2"}, {0.25, "0.2"}, {2.5, "2.5"}, {0.04, "0"}, {-0.04, "-0"},
      {123456.0, "123456"}, {-0.0, "0"}, {NAN, "NaN"}, {0.35, "0.3"}, {1.96, "2"},
      {INFINITY, "inf"}, {-INFINITY, "-inf"},
      {1e20, "1e+20"}, {1e300, "1e+300"}, {-1e300, "-1e+300"},
      {9223372036854774784.0, "9223372036854774784"},    // the largest double below 2^63
      {-9223372036854775808.0, "-9223372036854775808"},  // -2^63, the smallest 64-bit integer
      {9223372036854775808.0, "9.223372036854776e+18"},  // 2^63, one past the largest
  };
  for (const auto& c : cases) EXPECT_EQ(format_tick(c.value), c.text) << c.value;
}

// A field value shown beside its levels (a high's or low's value) reads to the
// precision of the finest level label, and never as zero or a number of
// another order of magnitude.
TEST(ValueLabel, KeepsLevelPrecisionAndMagnitude) {
  const std::vector<std::string> whole = {"1000", "1004"}, hundredths = {"0.01", "0.05", "0.1"};
  struct Case {
    double value;
    const std::vector<std::string>* levels;
    const char* text;
  };
  const std::vector<std::string> none;
  const Case cases[] = {
      {1026.63, &whole, "1026.6"},   // one decimal as before for whole-number levels
      {1026.0, &whole, "1026"},
      {987.04, &whole, "987"},
      {0.0437, &hundredths, "0.04"},  // one decimal would print "0"
      {-0.0437, &hundredths, "-0.04"},
      {0.25, &hundredths, "0.25"},
      {0.0437, &none, "0.04"},        // no level to follow: enough to keep the magnitude
      {0.0043, &hundredths, "0.004"},
      {-0.04, &none, "-0.04"},
      {0.96, &none, "0.96"},          // "1" would be another order of magnitude
      {0.0, &hundredths, "0"},
      {-0.0, &none, "0"},
      {3e-12, &none, "3e-12"},
      {NAN, &none, "NaN"},
      {INFINITY, &whole, "inf"},
      {-INFINITY, &hundredths, "-inf"},
      {1e300, &whole, "1e+300"},  // not three hundred digits
      {-1e300, &hundredths, "-1e+300"},
      {9223372036854774784.0, &whole, "9223372036854774784"},
      {-9223372036854775808.0, &whole, "-9223372036854775808"},
      {9223372036854775808.0, &none, "9.223372036854776e+18"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_label(c.value, *c.levels), c.text) << c.value;
}

TEST(BitmapText, MeasuresBytesAndDrawsBlocks) {
  EXPECT_EQ(measure_text_with(nullptr, "Hi", 2, false, 1.0f), 32u);
  EXPECT_EQ(measure_text_with(nullptr, "\xc3\xa9", 1, false, 1.0f), 16u);  // two bytes, one character
  EXPECT_EQ(measure_text_with(nullptr, "Hi", 2, false, NAN), 16u);         // NaN scale gives blocks of 1
  auto img = RgbaImage::filled(40, 40, kWhite);
  const Rgba ink{10, 20, 30, 200};
  // '!' inks column 2 on rows 0-4 and 6; at size class 2 each block is 2 x 2 pixels.
  draw_text_with(nullptr, img, "!", 3, 5, ink, 2, false, 1.0f);
  EXPECT_EQ(img.get(3 + 4, 5), ink);
  EXPECT_EQ(img.get(3 + 5, 5 + 9), ink);
  EXPECT_EQ(img.get(3 + 4, 5 + 10), kWhite);  // row 5 is empty
  EXPECT_EQ(img.get(3 + 4, 5 + 12), ink);
  EXPECT_EQ(img.get(3 + 3, 5), kWhite);
  // A character outside the basic Latin range leaves its cell empty; the next one moves on.
  auto accent = RgbaImage::filled(40, 16, kWhite);
  draw_text_with(nullptr, accent, "\xc3\xa9!", 0, 0, ink, 1, false, 1.0f);
  for (std::uint32_t x = 0; x < 8; ++x) EXPECT_EQ(accent.get(x, 0), kWhite);
  EXPECT_EQ(accent.get(8 + 2, 0), ink);
  // Transparent ink overwrites with transparent pixels on the bitmap path.
  auto clear = RgbaImage::filled(16, 16, kWhite);
  draw_text_with(nullptr, clear, "!", 0, 0, Rgba{0, 0, 0, 0}, 1, false, 1.0f);
  EXPECT_EQ(clear.get(2, 0), (Rgba{0, 0, 0, 0}));
  // Off-canvas text is clipped per pixel.
  draw_text_with(nullptr, clear, "Hello", -30000, 2000000000, Rgba{0, 0, 0, 255}, 12, false, 2.0f);
}

TEST(TrueTypeText, BuiltInFacesLoadAndMeasure) {
  const auto regular = builtin_font(false);
  const auto bold = builtin_font(true);
  ASSERT_TRUE(regular);
  ASSERT_TRUE(bold);
  EXPECT_EQ(fonts().regular != nullptr, true);
  const auto a = measure_text_with(regular.get(), "A", 3, false, 1.0f);
  EXPECT_GT(a, 5u);
  EXPECT_EQ(measure_text_with(regular.get(), "A ", 3, false, 1.0f), a);
  EXPECT_EQ(measure_text_with(regular.get(), "", 3, false, 1.0f), 0u);
  const auto space = measure_text_with(regular.get(), " ", 3, false, 1.0f);
  EXPECT_GT(space, 0u);
  EXPECT_LT(space, a);
  EXPECT_GT(measure_text_with(bold.get(), "Weather", 3, true, 1.0f),
            measure_text_with(regular.get(), "Weather", 3, false, 1.0f));
  EXPECT_GT(measure_text_with(regular.get(), "Weather", 3, false, 2.0f),
            measure_text_with(regular.get(), "Weather", 3, false, 1.0f));
}

TEST(TrueTypeText, DrawnInkStaysInsideTheMeasuredWidth) {
  const auto font = builtin_font(false);
  auto img = RgbaImage::filled(200, 60, kWhite);
  const std::string text = "Temp 72F";
  const std::int32_t x = 10, y = 8;
  draw_text_with(font.get(), img, text, x, y, Rgba{0, 0, 0, 255}, 4, false, 1.0f);
  const auto w = measure_text_with(font.get(), text, 4, false, 1.0f);
  std::int64_t min_x = 1 << 30, max_x = -1, min_y = 1 << 30, max_y = -1;
  std::size_t dark = 0;
  for (std::uint32_t py = 0; py < img.height; ++py) {
    for (std::uint32_t px = 0; px < img.width; ++px) {
      if (img.get(px, py) == kWhite) continue;
      ++dark;
      min_x = std::min<std::int64_t>(min_x, px);
      max_x = std::max<std::int64_t>(max_x, px);
      min_y = std::min<std::int64_t>(min_y, py);
      max_y = std::max<std::int64_t>(max_y, py);
    }
  }
  ASSERT_GT(dark, 50u);
  EXPECT_GE(min_x, x);
  EXPECT_LE(max_x, x + std::int64_t{w} - 1);
  EXPECT_GE(max_x, x + std::int64_t{w} - 2);
  EXPECT_GE(min_y, y);
  EXPECT_LE(max_y, y + 24);  // size class 4: 24 px from ascent to descent

  auto untouched = RgbaImage::filled(200, 60, kWhite);
  draw_text_with(font.get(), untouched, text, x, y, Rgba{0, 0, 0, 0}, 4, false, 1.0f);
  // Far off the canvas (a long line whose glyphs would overflow 32-bit outline
  // coordinates) nothing is drawn and nothing is rasterised.
  draw_text_with(font.get(), untouched, std::string(400, 'W'), 2'000'000'000, -2'000'000'000, Rgba{0, 0, 0, 255}, 12,
                 true, 2.0f);
  draw_text_with(font.get(), untouched, std::string(400, 'W'), -2'000'000'000, 10, Rgba{0, 0, 0, 255}, 12, true, 2.0f);
  EXPECT_EQ(untouched.pixels, RgbaImage::filled(200, 60, kWhite).pixels);
}

TEST(FontSearch, UnusableOverrideFallsToTheBuiltInFace) {
  const auto builtin = builtin_font(false);
  setenv("OMBRIX_RENDER_FONT_REGULAR", "/nonexistent/font.ttf", 1);
  setenv("WRF_RENDER_FONT_REGULAR", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 1);
  const auto chosen = load_font(false);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(font_metrics(*chosen).units_per_em, font_metrics(*builtin).units_per_em);
  // With the first override unset, the second one is used.
  unsetenv("OMBRIX_RENDER_FONT_REGULAR");
  const auto wrf = load_font(false);
  ASSERT_TRUE(wrf);
  EXPECT_EQ(font_metrics(*wrf).units_per_em, 2048.0);  // DejaVu Sans
  unsetenv("WRF_RENDER_FONT_REGULAR");
  EXPECT_FALSE(load_font_from_path("/nonexistent/font.ttf"));
  // A folder (the standard library throws when reading one) and a device are unusable too.
  EXPECT_FALSE(load_font_from_path(OMBRIX_TEST_DIR));
  EXPECT_FALSE(load_font_from_path("/dev/null"));
  setenv("OMBRIX_RENDER_FONT_REGULAR", OMBRIX_TEST_DIR, 1);
  const auto from_folder = load_font(false);
  ASSERT_TRUE(from_folder);
  EXPECT_EQ(font_metrics(*from_folder).units_per_em, font_metrics(*builtin).units_per_em);
  unsetenv("OMBRIX_RENDER_FONT_REGULAR");
}

}  // namespace
}  // namespace ombrix_render::text

namespace ombrix_render::render {
namespace {

TEST(Ellipsis, ShortensToTheWidth) {
  const std::string title = "850 MB TEMPERATURE ADVECTION";
  const auto full = text::measure_text(title, 4, true, 1.0f);
  EXPECT_EQ(ellipsize_text_to_width(title, full, 4, true), title);
  EXPECT_EQ(ellipsize_text_to_width(title, 0, 4, true), "...");
  const auto cut = ellipsize_text_to_width(title, full / 2, 4, true);
  ASSERT_GT(cut.size(), 3u);
  EXPECT_EQ(cut.substr(cut.size() - 3), "...");
  EXPECT_LE(text::measure_text(cut, 4, true, 1.0f), full / 2);
  EXPECT_EQ(title.rfind(cut.substr(0, cut.size() - 3), 0), 0u);
}

}  // namespace
}  // namespace ombrix_render::render

namespace ombrix_render::text {
namespace {

// The process-wide faces are shared: text drawn on several threads at once must
// come out exactly as when drawn alone.
// Glyphs placed by one face over and over (its rasterised glyphs reused) land
// exactly as a fresh face places them, at every sub-pixel origin: a glyph drawn
// at one fraction of a pixel is never handed out for another.
TEST(TrueTypeText, ReusedGlyphsMatchAFreshFaceAtEveryPixelFraction) {
  struct Origin {
    double x, baseline, px;
  };
  const std::vector<Origin> origins = {
      {10.0, 30.0, 24.0},    {10.25, 30.0, 24.0},  {10.0, 30.5, 24.0},  {10.49, 30.51, 24.0}, {10.51, 30.49, 24.0},
      {-3.999, 17.002, 24.0}, {99.75, 30.25, 24.0}, {10.25, 30.0, 36.0}, {10.25, 30.0, 24.5},
  };
  const Visible visible{200, 60};
  const auto placed = [&](const Font& font, const Origin& o) {
    std::vector<PlacedGlyph> glyphs;
    std::vector<double> advances;
    layout_line(font, "Wg 9.5%", o.px, o.x, o.baseline, &visible, [&](const PlacedGlyph& g, double, double advance) {
      glyphs.push_back(g);
      advances.push_back(advance);
    });
    return std::pair{glyphs, advances};
  };
  const auto reused = builtin_font(false);
  for (const auto& o : origins) placed(*reused, o);
  for (auto it = origins.rbegin(); it != origins.rend(); ++it) {
    const auto fresh = builtin_font(false);
    const auto [want, want_advances] = placed(*fresh, *it);
    const auto [got, got_advances] = placed(*reused, *it);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(got_advances, want_advances);
    for (std::size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "origin " << it->x << ", " << it->baseline << " at " << it->px << " px, glyph " << i);
      EXPECT_EQ(got[i].has_outline, want[i].has_outline);
      EXPECT_EQ(std::tie(got[i].left, got[i].top, got[i].width, got[i].rows, got[i].right_edge),
                std::tie(want[i].left, want[i].top, want[i].width, want[i].rows, want[i].right_edge));
      EXPECT_EQ(got[i].coverage, want[i].coverage);
    }
  }
  // A whole pixel moves the same ink; half a pixel across or down draws other ink.
  const auto ink = [&](const Origin& o) { return placed(*reused, o).first.front(); };
  const PlacedGlyph at = ink({10.25, 30.0, 24.0});
  for (const Origin& o : {Origin{11.25, 30.0, 24.0}, Origin{10.25, 31.0, 24.0}}) {
    const PlacedGlyph moved = ink(o);
    EXPECT_EQ(moved.coverage, at.coverage);
    EXPECT_EQ(moved.left - at.left + moved.top - at.top, 1);
  }
  for (const Origin& o : {Origin{10.75, 30.0, 24.0}, Origin{10.25, 30.5, 24.0}}) {
    EXPECT_NE(ink(o).coverage, at.coverage) << o.x << ", " << o.baseline;
  }
}

TEST(TrueTypeText, ConcurrentDrawingMatchesSerial) {
  const std::string text = "0-6 KM BULK SHEAR (KT)";
  auto reference = RgbaImage::filled(320, 40, kWhite);
  draw_text_inner(reference, text, 4, 4, Rgba{10, 20, 30, 255}, 5, true, 1.0f);
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        auto c = RgbaImage::filled(320, 40, kWhite);
        draw_text_inner(c, text, 4, 4, Rgba{10, 20, 30, 255}, 5, true, 1.0f);
        if (c.pixels != reference.pixels) ++mismatches;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace ombrix_render::text
