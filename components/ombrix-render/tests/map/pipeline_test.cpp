// The pipeline's numeric rules: trimming and centring, colour-bar ticks and
// body, supersampling, the data raster and blit, barbs, panel grids, the
// projected map frame and the entry points.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <thread>

#include "image/pixel_pool.hpp"
#include "ombrix_render/error.hpp"
#include "ombrix_render/panel.hpp"
#include "ombrix_render/projected_map.hpp"
#include "ombrix_render/renderer.hpp"
#include "ombrix_render/text.hpp"
#include "../test_support.hpp"

namespace ombrix_render::render {
namespace {

constexpr Rgba kCanvas{247, 248, 250, 255};
constexpr Rgba kDarkInk{10, 20, 30, 255};
constexpr Rgba kTransparent{0, 0, 0, 0};

RgbaImage rows_of_content(std::uint32_t w, std::uint32_t h, std::uint32_t y0, std::uint32_t y1) {
  auto img = RgbaImage::filled(w, h, kCanvas);
  for (std::uint32_t y = y0; y <= y1; ++y) img.put(w / 2, y, kDarkInk);
  return img;
}

TEST(Trim, KeepsTwoRowMarginAndLeavesFullCanvases) {
  auto t = trim_vertical_canvas_whitespace(rows_of_content(20, 850, 40, 700), kCanvas);
  EXPECT_EQ(t.height, 665u);
  EXPECT_EQ(t.get(10, 2), kDarkInk);
  EXPECT_EQ(t.get(10, 1), kCanvas);
  EXPECT_EQ(trim_vertical_canvas_whitespace(rows_of_content(20, 850, 1, 849), kCanvas).height, 850u);
  EXPECT_EQ(trim_vertical_canvas_whitespace(rows_of_content(20, 2, 1, 1), kCanvas).height, 2u);
  EXPECT_EQ(trim_vertical_canvas_whitespace(RgbaImage::filled(20, 30, kCanvas), kCanvas).height, 30u);
  // The transparent border of a supersampled render is no content: the rows inside it are cut
  // as on a bare canvas, or a wide map would keep the empty band above its title.
  auto bordered = rows_of_content(20, 100, 50, 50);
  for (std::uint32_t x = 0; x < 20; ++x) bordered.put(x, 0, kTransparent), bordered.put(x, 99, kTransparent);
  for (std::uint32_t y = 0; y < 100; ++y) bordered.put(0, y, kTransparent), bordered.put(19, y, kTransparent);
  const auto cut = trim_vertical_canvas_whitespace(bordered, kCanvas);
  EXPECT_EQ(cut.height, 5u);
  EXPECT_EQ(cut.get(10, 2), kDarkInk);
  // Distance 8 is content, distance 2 matches the background.
  auto near = RgbaImage::filled(4, 50, kCanvas);
  near.put(1, 10, {247, 249, 251, 255});
  EXPECT_TRUE(row_is_canvas_background(near, 10, kCanvas));
  near.put(1, 20, {250, 250, 247, 255});
  EXPECT_FALSE(row_is_canvas_background(near, 20, kCanvas));
}

// A title's top margin survives the trim: the rows kept above the first content row.
TEST(Trim, KeepsTheTopMarginAskedFor) {
  struct Case {
    std::uint32_t margin, first_content, kept_above;
  };
  for (const Case& c : {Case{0, 40, 2}, Case{2, 40, 2}, Case{12, 40, 12}, Case{12, 5, 5}, Case{40, 40, 40}}) {
    SCOPED_TRACE(c.margin);
    const auto t = trim_vertical_canvas_whitespace(rows_of_content(20, 300, c.first_content, 200), kCanvas, c.margin);
    EXPECT_EQ(t.get(10, c.kept_above), kDarkInk);
    EXPECT_EQ(t.get(10, c.kept_above - 1), kCanvas);
    EXPECT_EQ(t.height, c.kept_above + (200 - c.first_content + 1) + 2);
  }
}

TEST(Centre, ShiftsByHalfTheMarginDifference) {
  struct Case {
    std::uint32_t first, last;
    std::int32_t shift;
  };
  for (const Case c : {Case{10, 1079, 5}, Case{11, 1087, 0}, Case{30, 1089, -10}}) {
    auto img = RgbaImage::filled(1100, 3, kCanvas);
    for (std::uint32_t x = c.first; x <= c.last; ++x) img.put(x, 1, kDarkInk);
    img.put(c.first, 2, {1, 2, 3, 6});  // alpha 6 is never content
    const auto out = center_horizontal_canvas_content(img, kCanvas);
    EXPECT_EQ(out.get(std::uint32_t(std::int32_t(c.first) + c.shift), 1), kDarkInk) << c.first;
    EXPECT_EQ(out.get(std::uint32_t(std::int32_t(c.last) + c.shift), 1), kDarkInk) << c.first;
    if (c.shift != 0) {
      EXPECT_EQ(out.get(std::uint32_t(std::int32_t(c.first) + c.shift), 2), kCanvas);
    }
  }
}

TEST(ColourBar, TickRules) {
  const auto ticks = colorbar_ticks(0, 8000, std::nullopt);
  ASSERT_EQ(ticks.size(), 9u);
  EXPECT_DOUBLE_EQ(ticks[1], 1000);
  EXPECT_EQ(colorbar_ticks(0, 1, 0.25), (std::vector<double>{0, 0.25, 0.5, 0.75, 1}));
  const auto k = colorbar_ticks(250, 330, std::nullopt);
  EXPECT_EQ(k.size(), 9u);
  EXPECT_DOUBLE_EQ(k.back(), 330);
  EXPECT_EQ(colorbar_ticks(5, 5, std::nullopt), std::vector<double>{5});
  // Unusable steps fall back to automatic ticks.
  for (double bad : {0.0, -1.0, double(NAN), 1e-12}) EXPECT_EQ(colorbar_ticks(0, 8000, bad).size(), 9u);
}

// A label must name its tick: one decimal serves while it keeps ticks apart
// and each value in its order of magnitude; otherwise every tick of the bar
// prints the decimals its own value needs.
TEST(ColourBar, TickLabelsNameTheirValues) {
  using Texts = std::vector<std::string>;
  // The precipitation levels above 0.1 as the products build them, by addition.
  std::vector<double> qpf_direct = {0, 0.01, 0.03, 0.05, 0.075};
  for (int i = 0; i <= 3; ++i) qpf_direct.push_back(0.1 + 0.05 * i);
  struct Case {
    const char* name;
    std::vector<double> values;
    Texts texts;
  };
  const Case cases[] = {
      {"windowed precipitation: 0.05 and 0.1 would both read 0.1, 0.01 would read 0",
       {0.01, 0.05, 0.1, 0.25, 0.5, 0.75, 1, 1.5, 2, 3, 4, 6, 8, 10},
       {"0.01", "0.05", "0.1", "0.25", "0.5", "0.75", "1", "1.5", "2", "3", "4", "6", "8", "10"}},
      {"direct precipitation, last-bit noise of the additions hidden",
       qpf_direct,
       {"0", "0.01", "0.03", "0.05", "0.075", "0.1", "0.15", "0.2", "0.25"}},
      {"automatic ticks every 0.02", colorbar_ticks(0, 0.1, 0.02), {"0", "0.02", "0.04", "0.06", "0.08", "0.1"}},
      {"a negative value rounded to -0", {-0.04, 0, 0.5}, {"-0.04", "0", "0.5"}},
      {"0.96 rounded up to another magnitude", {0.96, 2, 3}, {"0.96", "2", "3"}},
      // Where one decimal names every tick apart, it stays.
      {"integers", {280, 288, 296}, {"280", "288", "296"}},
      {"quarters, each distinct at one decimal", {0, 0.25, 0.5, 0.75, 1}, {"0", "0.2", "0.5", "0.8", "1"}},
      {"tenths by repeated addition", colorbar_ticks(0, 1, 0.1),
       {"0", "0.1", "0.2", "0.3", "0.4", "0.5", "0.6", "0.7", "0.8", "0.9", "1"}},
      {"halves below zero", {-2.5, -1.5, 0, 1.5}, {"-2.5", "-1.5", "0", "1.5"}},
      {"levels out of order still merge", {0.1, 1, 0.05}, {"0.1", "1", "0.05"}},
      {"infinite ends name themselves", {-INFINITY, 0, 2.5, INFINITY}, {"-inf", "0", "2.5", "inf"}},
      {"huge levels one step apart stay apart", {1e300, std::nextafter(1e300, INFINITY)},
       {"1e+300", "1.0000000000000002e+300"}},
  };
  for (const auto& c : cases) EXPECT_EQ(text::level_labels(c.values), c.texts) << c.name;
  EXPECT_TRUE(text::level_labels({}).empty());
}

RenderOpts bar_opts(std::vector<double> levels, std::vector<Rgba> colours) {
  RenderOpts o;
  o.colormap.levels = std::move(levels);
  o.colormap.colors = std::move(colours);
  return o;
}

TEST(ColourBar, BinsSeparatorsBorderAndMissingColours) {
  auto canvas = RgbaImage::filled(120, 40, kCanvas);
  RenderLayout layout;
  layout.colorbar_label_height = 14;
  layout.text_size_class = 1;
  const Rgba a{200, 0, 0, 255}, b{0, 0, 200, 255};
  const auto o = bar_opts({0, 1, 2, 3}, {a, b});  // three bins, two colours
  draw_colorbar(canvas, BarRect{10, 20, 90, 10}, o, layout);
  EXPECT_EQ(canvas.get(20, 25), a);
  EXPECT_EQ(canvas.get(50, 25), b);
  EXPECT_EQ(canvas.get(80, 25), kTransparent);  // more bins than colours
  EXPECT_EQ(canvas.get(50, 20), o.presentation.colorbar_border_color);
  EXPECT_EQ(canvas.get(99, 25), o.presentation.colorbar_border_color);
  // Separator at 10 + 90 / 3 = 40 (the first column of the blue bin): white at alpha 70.
  const double t = 70.0 / 255.0;
  EXPECT_EQ(canvas.get(40, 25), (Rgba{std::uint8_t(std::round(255 * t)), std::uint8_t(std::round(255 * t)), std::uint8_t(std::round(255 * t + 200 * (1 - t))), 255}));
  EXPECT_EQ(canvas.get(40, 17), o.presentation.tick_color);  // tick mark for 1 at 10 + round(90 / 3)
}

// Precipitation-like levels: seven bins of 100 px whose edges are not evenly
// spaced in value. Each edge carries its own tick mark and label; by value,
// "1" would stand at a quarter of the bar, inside the 0.01-0.1 bin.
TEST(ColourBar, UnevenLevelsAreLabelledAtTheirBinEdges) {
  const std::vector<double> levels = {0, 0.01, 0.1, 0.25, 0.5, 1, 2, 4};
  RenderLayout layout;
  layout.colorbar_label_height = 16;
  layout.text_size_class = 1;
  const BarRect bar{20, 30, 700, 10};
  const auto draw = [&](std::optional<double> step) {
    auto canvas = RgbaImage::filled(740, 50, kCanvas);
    auto o = bar_opts(levels, std::vector<Rgba>(7, Rgba{0, 90, 200, 255}));
    o.colorbar_tick_step = step;
    draw_colorbar(canvas, bar, o, layout);
    return canvas;
  };
  const auto ink = [](const RgbaImage& img, std::uint32_t x0, std::uint32_t x1) {
    std::size_t n = 0;
    for (std::uint32_t y = 14; y < 27; ++y)
      for (std::uint32_t x = x0; x <= x1; ++x) n += img.get(x, y) != kCanvas;
    return n;
  };
  for (const auto step : {std::optional<double>{}, std::optional<double>{0.5}}) {
    const auto canvas = draw(step);
    for (std::uint32_t j = 0; j <= 7; ++j) {
      EXPECT_EQ(canvas.get(bar.x + 100 * j, bar.y - 1), RenderOpts{}.presentation.tick_color) << j;
      if (j < 7) EXPECT_EQ(canvas.get(bar.x + 100 * j + 50, bar.y - 1), kCanvas) << j;
    }
    EXPECT_GT(ink(canvas, 512, 528), 0u);  // "1" over its edge at x = 520
    EXPECT_EQ(ink(canvas, 180, 200), 0u);  // nothing at a quarter of the value range
  }
}

// The bar draws the labels the formatter gives: over the left end of a
// precipitation bar stands "0.01", not the "0" one decimal would print.
TEST(ColourBar, PrecipitationBarDrawsItsSmallestLevelInFull) {
  const std::vector<double> levels = {0.01, 0.05, 0.1, 0.25, 0.5, 0.75, 1, 1.5, 2, 3, 4, 6, 8, 10};
  RenderLayout layout;
  layout.colorbar_label_height = 16;
  layout.text_size_class = 1;
  const BarRect bar{20, 30, 1300, 10};  // 100 px a bin
  auto canvas = RgbaImage::filled(1340, 50, kCanvas);
  draw_colorbar(canvas, bar, bar_opts(levels, std::vector<Rgba>(13, Rgba{0, 90, 200, 255})), layout);
  std::uint32_t right = 0;  // right end of the ink of the first label
  for (std::uint32_t y = 14; y < 27; ++y)
    for (std::uint32_t x = bar.x; x < bar.x + 60; ++x)
      if (canvas.get(x, y) != kCanvas) right = std::max(right, x);
  const auto width = [](const char* t) { return text::measure_text(t, 1, false, 1.0f); };
  EXPECT_GT(right, bar.x + width("0.1"));
  EXPECT_LT(right, bar.x + width("0.01"));
}

// A bar whose lower end is minus infinity: on an even bar the end tick has no
// place and stands unlabelled (no integer limit printed at the left end); on
// a bar of bins each edge is labelled, the open end "-inf".
TEST(ColourBar, InfiniteEndLevel) {
  RenderLayout layout;
  layout.colorbar_label_height = 16;
  layout.text_size_class = 1;
  const BarRect bar{20, 30, 300, 10};
  // The columns of label ink over the left half of the bar, first and last.
  const auto left_half_ink = [&](const std::vector<double>& levels) {
    auto canvas = RgbaImage::filled(340, 50, kCanvas);
    draw_colorbar(canvas, bar, bar_opts(levels, std::vector<Rgba>(levels.size() - 1, Rgba{0, 90, 200, 255})), layout);
    std::uint32_t first = canvas.width, last = 0;
    for (std::uint32_t y = 14; y < 27; ++y)
      for (std::uint32_t x = 0; x < bar.x + 100; ++x)
        if (canvas.get(x, y) != kCanvas) first = std::min(first, x), last = std::max(last, x);
    return std::pair{first, last};
  };
  const auto [none_first, none_last] = left_half_ink({-INFINITY, 10});
  EXPECT_GT(none_first, none_last) << "ink from " << none_first << " to " << none_last;
  const auto [first, last] = left_half_ink({-INFINITY, 0, 10});
  EXPECT_EQ(first, bar.x);  // held inside the bar at its left end
  EXPECT_LT(last, bar.x + text::measure_text("-inf", 1, false, 1.0f));
  EXPECT_GT(last, bar.x + text::measure_text("-", 1, false, 1.0f));
}

TEST(ColourBar, ContinuousGradient) {
  auto canvas = RgbaImage::filled(110, 20, kCanvas);
  RenderLayout layout;
  auto o = bar_opts({0, 10}, {{0, 0, 0, 255}, {200, 100, 50, 255}});
  o.continuous_colorbar = true;
  draw_colorbar(canvas, BarRect{5, 2, 100, 10}, o, layout);
  EXPECT_EQ(canvas.get(55, 6), (Rgba{100, 50, 25, 255}));
}

// A scale's open ends stand beyond the bar, a triangle as long as the bar is
// high in the end's colour: the bins, border, ticks and labels are drawn as
// without them, and an end with no room left on the canvas is left out.
TEST(ColourBar, OpenEndsStandBeyondTheBarAndLeaveItAsItIs) {
  RenderLayout layout;
  layout.colorbar_label_height = 16;
  layout.text_size_class = 1;
  const Rgba red{200, 0, 0, 255}, green{0, 200, 0, 255}, blue{0, 0, 200, 255};
  const auto draw = [&](const BarRect& bar, request::ExtendMode extend) {
    auto canvas = RgbaImage::filled(200, 50, kCanvas);
    RenderOpts o;
    o.colormap = colormap::LeveledColormap::from_palette_with_options(
        {red, green, blue}, {0, 1, 2, 3}, extend, std::nullopt, {1, request::kNeverSplit, 1, 1, request::kNeverSplit, false});
    draw_colorbar(canvas, bar, o, layout);
    return canvas;
  };
  const auto beyond_end = [](const BarRect& bar, std::uint32_t x, std::uint32_t y) {
    const bool rows = y >= bar.y && y < bar.y + bar.height;
    return rows && ((x < bar.x && x + bar.height >= bar.x) || (x >= bar.x + bar.width && x < bar.x + bar.width + bar.height));
  };
  const BarRect bar{40, 30, 120, 12};
  const auto closed = draw(bar, request::ExtendMode::Neither), open = draw(bar, request::ExtendMode::Both);
  for (std::uint32_t y = 0; y < closed.height; ++y) {
    for (std::uint32_t x = 0; x < closed.width; ++x) {
      if (!beyond_end(bar, x, y)) ASSERT_EQ(open.get(x, y), closed.get(x, y)) << x << "," << y;
    }
  }
  // Full height next to the bar, narrowing to the tip at mid-height a bar's height out.
  EXPECT_EQ(open.get(bar.x - 2, bar.y + 3), red);
  EXPECT_EQ(open.get(bar.x - 2, bar.y + 8), red);
  EXPECT_EQ(open.get(bar.x - 7, bar.y + 6), red);
  EXPECT_EQ(open.get(bar.x - 9, bar.y + 1), kCanvas);
  EXPECT_EQ(open.get(bar.x + bar.width + 1, bar.y + 6), blue);
  EXPECT_EQ(open.get(bar.x + bar.width + 6, bar.y + 6), blue);
  EXPECT_EQ(open.get(bar.x + bar.width + 9, bar.y + 10), kCanvas);
  // A bar against the canvas's left edge: its left end has no room.
  const BarRect at_edge{0, 30, 120, 12};
  const auto edge_closed = draw(at_edge, request::ExtendMode::Neither), edge_open = draw(at_edge, request::ExtendMode::Both);
  for (std::uint32_t y = 0; y < edge_closed.height; ++y) {
    for (std::uint32_t x = 0; x < at_edge.width; ++x) ASSERT_EQ(edge_open.get(x, y), edge_closed.get(x, y)) << x << "," << y;
  }
  EXPECT_EQ(edge_open.get(at_edge.width + 2, at_edge.y + 6), blue);
}

TEST(Supersample, ScalesPixelQuantitiesOnly) {
  RenderOpts o;
  o.width = 1100;
  o.height = 850;
  o.domain_frame = DomainFrame{5, {0, 0, 0, 255}, 0, true, true, true};
  o.line_overlays.push_back({{{1, 2}}, kDarkInk, 0, 2});
  o.barb_overlays.push_back({});
  o.barb_overlays[0].length_px = 22.5;
  overlay::ProjectedPlaceLabelOverlay label;
  label.size_class = 0;
  label.offset_x = -3;
  o.place_labels.push_back(label);
  o.contour_overlays.push_back({});
  o.chrome_scale = request::ChromeScale::fixed(1.5f);
  o.supersample = 2;
  const auto s = supersampled_opts(o, 2);
  EXPECT_EQ(s.width, 2200u);
  EXPECT_EQ(s.domain_frame->padding_px, 10u);
  EXPECT_EQ(s.domain_frame->line_width_px, 2u);
  EXPECT_EQ(s.line_overlays[0].width, 2u);
  EXPECT_EQ(s.line_overlays[0].points, o.line_overlays[0].points);
  EXPECT_DOUBLE_EQ(s.barb_overlays[0].length_px, 45.0);
  EXPECT_EQ(s.place_labels[0].size_class, 2u);
  EXPECT_EQ(s.place_labels[0].offset_x, -6);
  EXPECT_EQ(s.contour_overlays[0].text_scale, 2.0f);  // level labels and H/L marks
  EXPECT_FLOAT_EQ(std::get<request::ChromeScale::Fixed>(s.chrome_scale.value).value, 3.0f);
  EXPECT_EQ(s.supersample, 1u);
}

TEST(Supersample, LanczosKeepsFlatColourAndSharpenZeroesTheBorder) {
  const Rgba c{120, 60, 30, 255};
  const auto small = lanczos3_resize(RgbaImage::filled(40, 30, c), 20, 15);
  EXPECT_EQ(small.get(10, 7), c);
  const auto sharp = sharpen_image(small);
  EXPECT_EQ(sharp.get(0, 5), kTransparent);
  EXPECT_EQ(sharp.get(19, 14), kTransparent);
  // 1.88 c - 4 x 0.22 c = c on a flat image.
  EXPECT_EQ(sharp.get(10, 7), c);
  EXPECT_EQ(sharpen_image(RgbaImage::filled(2, 9, c)).get(1, 4), kTransparent);
  EXPECT_EQ(lanczos3_resize(RgbaImage::filled(0, 0, c), 3, 3).get(1, 1), kTransparent);
}

// Resampled down the columns only, every column of an image is its own: so
// mirroring the columns before or after gives the same bytes. 37 pixels make
// rows of 148 bytes, which the column pass takes 32 bytes at a time and then
// byte by byte, and the row pass two pixels at a time and the last alone: a
// column moved from one part of the row to the other must come out the same.
TEST(Supersample, ColumnsResampleAloneWhereverTheyLieInTheRow) {
  constexpr std::uint32_t kWidth = 37, kHeight = 46;
  const auto mirrored = [](const RgbaImage& img) {
    RgbaImage out = img;
    for (std::uint32_t y = 0; y < img.height; ++y) {
      for (std::uint32_t x = 0; x < img.width; ++x) out.put(img.width - 1 - x, y, img.get(x, y));
    }
    return out;
  };
  RgbaImage noisy = RgbaImage::transparent(kWidth, kHeight);
  std::uint32_t state = 12345;
  for (auto& byte : noisy.pixels) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  const auto down = lanczos3_resize(noisy, kWidth, kHeight / 2);
  EXPECT_EQ(lanczos3_resize(mirrored(noisy), kWidth, kHeight / 2).pixels, mirrored(down).pixels);
  // Not flat: the columns were really resampled, not copied or cleared.
  EXPECT_NE(down.get(3, 5), down.get(30, 5));
  EXPECT_NE(down.get(34, 5), down.get(35, 7));
}

TEST(DataRaster, BilinearFillBlendAndOutsideClear) {
  RenderOpts o;
  o.colormap.levels = {0, 10, 20};
  o.colormap.colors = {{255, 0, 0, 255}, {0, 0, 255, 128}};
  const MapFrame f{5, 5, 20, 10};
  auto canvas = RgbaImage::filled(30, 20, {255, 255, 255, 255});
  // Two rows: bottom grid row (row 0) 5, top grid row (row 1) 15; columns alike.
  const std::vector<double> values = {5, 5, 15, 15};
  draw_variable_layers(canvas, values, 2, 2, o, f, nullptr, std::nullopt, ClipRect{5, 5, 24, 14}, kCanvas);
  EXPECT_EQ(canvas.get(10, 14), (Rgba{255, 0, 0, 255}));   // bottom row of the frame shows grid row 0
  EXPECT_EQ(canvas.get(10, 5), (Rgba{127, 127, 255, 255}));  // alpha 128 blends to the rounded mean
  EXPECT_EQ(canvas.get(2, 2), (Rgba{255, 255, 255, 255}));

  // NaN everywhere leaves the background; a data clip with a domain frame clears outside it.
  o.domain_frame = DomainFrame{};
  auto c2 = RgbaImage::filled(30, 20, {255, 255, 255, 255});
  const std::vector<double> nan4(4, NAN);
  const auto report = draw_variable_layers(c2, nan4, 2, 2, o, f, nullptr, DataRect{2, 17, 1, 8},
                                           ClipRect{7, 6, 22, 13}, kCanvas);
  // Frame columns 2..17 and rows 1..8 are the data's; the rest of the frame is cleared, and
  // the canvas beyond the frame is left alone.
  for (std::uint32_t y = 0; y < c2.height; ++y) {
    for (std::uint32_t x = 0; x < c2.width; ++x) {
      const bool in_frame = x >= 5 && x < 25 && y >= 5 && y < 15;
      const bool in_data = x >= 7 && x <= 22 && y >= 6 && y <= 13;
      const Rgba expected = in_frame && !in_data ? kCanvas : Rgba{255, 255, 255, 255};
      EXPECT_EQ(c2.get(x, y), expected) << x << "," << y;
    }
  }
  ASSERT_TRUE(report.data_clip);
  EXPECT_EQ(report.data_clip->max_x, 17u);
}

TEST(DataRaster, LineOverlayLeavingTheWindowSplitsIntoRuns) {
  RenderOpts o;
  o.projected_extent = Extent{0, 100, 0, 100};
  o.line_overlays.push_back({{{10, 50}, {30, 50}, {500, 50}, {70, 50}, {90, 50}}, kDarkInk, 1, 9});
  const MapFrame f{0, 0, 101, 101};
  auto canvas = RgbaImage::filled(101, 101, {255, 255, 255, 255});
  draw_variable_layers(canvas, {}, 0, 0, o, f, nullptr, std::nullopt, ClipRect{0, 0, 100, 100}, kCanvas);
  EXPECT_NE(canvas.get(20, 50), (Rgba{255, 255, 255, 255}));
  EXPECT_NE(canvas.get(80, 50), (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(canvas.get(50, 50), (Rgba{255, 255, 255, 255}));
}

std::size_t ink_in(const RgbaImage& img, std::uint32_t x0, std::uint32_t x1, std::uint32_t y0, std::uint32_t y1) {
  std::size_t n = 0;
  for (std::uint32_t y = y0; y <= y1; ++y)
    for (std::uint32_t x = x0; x <= x1; ++x) n += img.get(x, y) != Rgba{255, 255, 255, 255};
  return n;
}

TEST(WindBarbs, CalmDotsStaffDirectionAndFlags) {
  const auto draw = [](double u, double v) {
    auto c = RgbaImage::filled(81, 81, {255, 255, 255, 255});
    draw_wind_barb(c, 40, 40, u, v, 30, kDarkInk, 1);
    return c;
  };
  for (double calm : {0.0, 2.0}) {
    const auto c = draw(calm, 0);
    EXPECT_EQ(ink_in(c, 0, 80, 0, 80), ink_in(c, 37, 43, 37, 43)) << calm;
  }
  const auto west = draw(10, 0);  // from the west: the staff goes left
  EXPECT_GT(ink_in(west, 10, 35, 38, 42), 10u);
  EXPECT_EQ(ink_in(west, 45, 80, 0, 80), 0u);
  const auto south = draw(0, 10);  // from the south: the staff goes down the canvas
  EXPECT_GT(ink_in(south, 38, 42, 45, 70), 10u);
  EXPECT_EQ(ink_in(south, 0, 80, 0, 35), 0u);
  // 47.5 kt rounds to one pennant; 65 kt adds a barb and a half barb further in.
  const auto fifty = draw(47.5, 0), sixty_five = draw(65, 0);
  EXPECT_GT(ink_in(sixty_five, 0, 80, 0, 80), ink_in(fifty, 0, 80, 0, 80));
  // Missing-value markers and speeds no wind reaches draw nothing (and return at once).
  for (const auto& [u, v] : {std::pair{9.999e20, 0.0}, {0.0, -9.999e20}, {1e300, 1e300}, {401.0, 0.0}}) {
    EXPECT_EQ(ink_in(draw(u, v), 0, 80, 0, 80), 0u) << u << " " << v;
  }
  EXPECT_GT(ink_in(draw(0, 395), 0, 80, 0, 80), ink_in(sixty_five, 0, 80, 0, 80));
}

// A 30 kt west wind on a 5 x 5 grid over a 120 x 80 frame at (30, 20): the
// staffs of the left column and the flags of the top row would reach past the
// frame (or past the clip rectangle); such barbs are left out whole, the rest
// are drawn.
TEST(WindBarbs, StayInsideTheFrameAndTheClip) {
  overlay::BarbOverlay b;
  b.nx = b.ny = 5;
  b.u.assign(25, 30.0);
  b.v.assign(25, 0.0);
  b.length_px = 18;
  b.color = kDarkInk;
  b.width = 1;
  const MapFrame f{30, 20, 120, 80};
  const auto draw = [&](const ClipMask* mask) {
    auto c = RgbaImage::filled(180, 120, {255, 255, 255, 255});
    draw_wind_barbs(c, LayerContext{f, nullptr, mask}, {b});
    return c;
  };
  const auto plain = draw(nullptr);
  EXPECT_EQ(ink_in(plain, 0, 179, 0, 19), 0u);
  EXPECT_EQ(ink_in(plain, 0, 29, 0, 119), 0u);
  EXPECT_EQ(ink_in(plain, 150, 179, 0, 119), 0u);
  EXPECT_EQ(ink_in(plain, 0, 179, 100, 119), 0u);
  // Stations in the second column (x = 30 + 29.75) keep their whole staff and flags,
  // which reach x = 39.5; the first column's would start left of the frame.
  EXPECT_GT(ink_in(plain, 37, 60, 20, 99), 40u);
  EXPECT_EQ(ink_in(plain, 30, 36, 20, 99), 0u);

  // Clip to local x 40..110, y 10..70: the column at local x 59.75 would ink from x = 38,
  // the one at 89.25 fits, the one at 119 lies off the clip.
  const ClipMask mask{120, 80, DataRect{40, 110, 10, 70}};
  const auto clipped = draw(&mask);
  std::size_t outside = 0;
  for (std::uint32_t y = 0; y < 120; ++y)
    for (std::uint32_t x = 0; x < 180; ++x) {
      const bool inside = x >= 70 && x <= 140 && y >= 30 && y <= 90;
      outside += !inside && clipped.get(x, y) != Rgba{255, 255, 255, 255};
    }
  EXPECT_EQ(outside, 0u);
  EXPECT_GT(ink_in(clipped, 70, 140, 30, 90), 20u);
}

TEST(PanelGrid, SizesOriginsAndErrors) {
  using panel::PanelGridLayout;
  PanelGridLayout a{40, 0, 0, 0, 2, 3, 600, 450, 0, 0, {255, 255, 255, 255}};
  EXPECT_EQ(a.canvas_size(), std::make_pair(1800u, 940u));
  EXPECT_EQ(a.panel_origin(4), std::make_pair(600u, 490u));
  PanelGridLayout b{5, 5, 5, 5, 2, 2, 100, 80, 10, 6, {1, 2, 3, 255}};
  EXPECT_EQ(b.canvas_size(), std::make_pair(220u, 176u));
  EXPECT_EQ(b.panel_origin(3), std::make_pair(115u, 91u));
  try {
    b.panel_origin(4);
    FAIL();
  } catch (const OmbrixRenderError& e) {
    EXPECT_STREQ(e.what(), "panel count 5 exceeds layout capacity 4");
  }
  PanelGridLayout zero = b;
  zero.columns = 0;
  EXPECT_THROW(zero.canvas_size(), OmbrixRenderError);
  PanelGridLayout huge = b;
  huge.panel_width = 0x80000000u;
  EXPECT_THROW(huge.canvas_size(), OmbrixRenderError);

  const std::vector<RgbaImage> three(3, RgbaImage::filled(100, 80, kDarkInk));
  const auto composed = panel::compose_panel_images(b, three);
  EXPECT_EQ(composed.get(5, 5), kDarkInk);
  EXPECT_EQ(composed.get(120, 100), (Rgba{1, 2, 3, 255}));  // fourth cell stays background
  EXPECT_EQ(composed.get(108, 50), (Rgba{1, 2, 3, 255}));   // the gap
  std::vector<RgbaImage> wrong = three;
  wrong[2] = RgbaImage::filled(1100, 850, kDarkInk);
  try {
    panel::compose_panel_images(b, wrong);
    FAIL();
  } catch (const OmbrixRenderError& e) {
    EXPECT_STREQ(e.what(), "panel 2 had size 1100x850, expected 100x80");
  }
  const std::vector<RgbaImage> five(5, RgbaImage::filled(100, 80, kDarkInk));
  EXPECT_THROW(panel::compose_panel_images(b, five), OmbrixRenderError);
}

TEST(ProjectedMap, AspectFitMarginsBoundsAndBasemapTrimming) {
  using namespace projected_map;
  const projection::ResolvedProjector geo{projection::GeographicProjector{0.0}};
  // An 80 x 80 degree box.
  const std::vector<float> la = {0, 0, 80, 80}, lo = {0, 80, 0, 80};
  auto d = project_domain(la, lo, geo, std::nullopt, 0.0, 2.0);
  EXPECT_DOUBLE_EQ(d.x_max - d.x_min, 160.0);
  EXPECT_DOUBLE_EQ(d.y_max - d.y_min, 80.0);
  EXPECT_DOUBLE_EQ(d.x_min, -40.0);
  d = project_domain(la, lo, geo, std::nullopt, -1.0, 0.5);
  EXPECT_DOUBLE_EQ(d.y_max - d.y_min, 160.0);
  // No point inside the bounds: the extent of all points is used.
  d = project_domain(la, lo, geo, Bounds{120, 130, -10, -5}, 0.0, 1.0);
  EXPECT_DOUBLE_EQ(d.x_max - d.x_min, 80.0);
  // A box across the date line accepts 175 and -175 but not 0.
  const std::vector<float> la3 = {10, 12, 18}, lo3 = {175, -175, 0};
  d = project_domain(la3, lo3, geo, Bounds{170, -170, 0, 20}, 0.0, 1.0);
  EXPECT_DOUBLE_EQ(d.x_min, -175.0);
  EXPECT_DOUBLE_EQ((d.y_min + d.y_max) / 2, 11.0);  // the point at longitude 0 is outside
  const std::vector<float> two = {1, 2}, one = {1};
  EXPECT_THROW(build_projected_domain(two, one, ProjectedMapOptions{}), projection::ProjectionError);
  EXPECT_THROW(build_projected_domain({}, {}, ProjectedMapOptions{}), projection::ProjectionError);
  ProjectedMapOptions none;
  none.basemap = std::nullopt;
  const std::vector<float> lat = {30, 30, 40, 40}, lon = {-100, -90, -100, -90};
  const auto m = build_projected_map_with_options(lat, lon, none);
  EXPECT_TRUE(m.lines.empty());
  EXPECT_TRUE(m.polygons.empty());
}

// The next map's grid values go into a grid-sized buffer the last map gave back,
// not into its short list of contour levels (given back last) grown again.
TEST(EntryPoints, ScratchGivesTheGridAGridSizedBuffer) {
  using namespace request;
  constexpr std::size_t nx = 40, ny = 30;
  std::vector<float> lat(nx * ny), lon(nx * ny), values(nx * ny);
  for (std::size_t k = 0; k < nx * ny; ++k) {
    lat[k] = float(30 + k / nx), lon[k] = float(-100 + k % nx), values[k] = float(k % 7);
  }
  const auto grid = LatLonGrid::create(nx, ny, lat, lon);
  auto req = MapRenderRequest(Field2D::create("t", "K", grid, values),
                              ColorScale::discrete(DiscreteColorScale{{0, 4, 8}, {Color{1, 2, 3, 255}, Color{4, 5, 6, 255}},
                                                                      ExtendMode::Neither, 0.0}));
  req.contours.push_back(ContourLayer{values, {2.5, 4.5}, Color{0, 0, 0, 255}, 1, false, false});
  RenderScratch scratch;
  auto first = prepare_render_state(req, scratch, monotonic_ns());
  const double* grid_buffers[] = {first.data.data(), first.opts.contour_overlays.at(0).values.data()};
  scratch.reclaim_render_opts(std::move(first.opts), std::move(first.data));
  const auto second = prepare_render_state(req, scratch, monotonic_ns());
  ASSERT_EQ(second.data.size(), nx * ny);
  EXPECT_TRUE(second.data.data() == grid_buffers[0] || second.data.data() == grid_buffers[1]);
}

TEST(EntryPoints, ContourOnlyStateModeColoursAndWriteErrors) {
  using namespace request;
  const auto grid = LatLonGrid::create(3, 2, {1, 1, 1, 0, 0, 0}, {0, 1, 2, 0, 1, 2});
  auto field = Field2D::create("", "", grid, {1, 2, 3, 4, 5, 6});
  auto req = MapRenderRequest::contour_only(field);
  req.visual_mode = ProductVisualMode::PanelMember;
  req.contours.push_back(ContourLayer{{1, 2, 3, 4, 5, 6}, {2.5}, Color{0, 0, 0, 255}, 1, false, false});
  req.wind_barbs.push_back(WindBarbLayer{{1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0}, 0, 0, Color{9, 9, 9, 255}, 1, 10});
  req.supersample_factor = 0;
  RenderScratch scratch;
  auto p = prepare_render_state(req, scratch, monotonic_ns());
  EXPECT_EQ(p.opts.presentation.mode, ProductVisualMode::OverlayAnalysis);
  EXPECT_EQ(p.data, std::vector<double>(6, 0.5));
  EXPECT_FALSE(p.opts.title);  // empty field name, no title
  EXPECT_EQ(p.opts.contour_overlays[0].color, (Rgba{30, 36, 44, 255}));
  EXPECT_EQ(p.opts.barb_overlays[0].color, (Rgba{28, 34, 42, 255}));
  EXPECT_EQ(p.opts.supersample, 1u);
  scratch.reclaim_render_opts(std::move(p.opts), std::move(p.data));
  EXPECT_EQ(scratch.f64_pool_size(), 5u);  // data, contour values and levels, barb u and v

  req.scale = ColorScale::discrete(DiscreteColorScale{{0, 1}, {Color{0, 0, 0, 0}}, ExtendMode::Neither, 0.0});
  auto q = prepare_render_state(req, scratch, monotonic_ns());
  EXPECT_EQ(q.opts.presentation.mode, ProductVisualMode::PanelMember);  // a mask-below value: ordinary request
  EXPECT_EQ(q.opts.contour_overlays[0].color, (Rgba{42, 48, 56, 255}));
  EXPECT_EQ(q.opts.barb_overlays[0].color, (Rgba{44, 50, 58, 255}));
  EXPECT_EQ(q.data[5], 6.0);

  const QuillRenderer renderer;
  try {
    renderer.save_png_profile_with_options(req, "/nonexistent-folder/x.png", PngWriteOptions{});
    FAIL();
  } catch (const OmbrixRenderError& e) {
    EXPECT_EQ(e.kind(), error::RenderErrorKind::WriteFile);
    EXPECT_NE(std::string(e.what()).find("failed to write rendered PNG to /nonexistent-folder/x.png"), std::string::npos);
  }
  // The file appears whole, with no temporary left beside it.
  const auto dir = testing::scratch_dir("entry_points");
  const auto timing = save_rgba_png_profile_with_options(RgbaImage::filled(4, 3, kDarkInk), dir / "x.png", PngWriteOptions{});
  EXPECT_EQ(timing.state_timing.state_prep_ms, 0u);
  EXPECT_EQ(timing.image_timing.total_ms, 0u);
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) files += e.path().filename() == "x.png" ? 1 : 100;
  EXPECT_EQ(files, 1u);
  // A nested render on one thread is refused.
  EXPECT_THROW(with_render_state([&](RenderScratch&) { return renderer.render_image(req); }), std::logic_error);
  EXPECT_EQ(renderer.render_image(req).width, 1100u);
}

// Between two batches no map is being drawn. Held by a session, what the first
// batch's maps kept for the next map (here the pool's canvas buffers) stays for
// the second batch; it goes with the session, and without one with the map.
TEST(DrawingSession, KeepsWhatMapsLeaveForTheNextBatchUntilItEnds) {
  using namespace request;
  const auto grid = LatLonGrid::create(3, 2, {1, 1, 1, 0, 0, 0}, {0, 1, 2, 0, 1, 2});
  auto req = MapRenderRequest::contour_only(Field2D::create("", "", grid, {1, 2, 3, 4, 5, 6}));
  req.supersample_factor = 2;
  const QuillRenderer renderer;
  {
    const DrawingSession session;
    const auto first = renderer.render_image(req);
    EXPECT_GE(image::pixel_pool_holding().buffers, 1u) << "the supersampled canvas is kept for the next batch";
    EXPECT_EQ(renderer.render_image(req).pixels, first.pixels);
  }
  EXPECT_EQ(image::pixel_pool_holding().buffers, 0u);
  EXPECT_EQ(renderer.render_image(req).width, 1100u);
  EXPECT_EQ(image::pixel_pool_holding().buffers, 0u);
}

// The renderer scales its own options in place for the supersampled canvas; the pixels are
// those of the pipeline drawing from a scaled copy: contours with labels, barbs, a title and
// subtitles, a colour bar, at a supersampling of 2 and 3.
TEST(EntryPoints, SupersampledInPlaceDrawsTheCopysPixels) {
  using namespace request;
  constexpr std::size_t nx = 8, ny = 6;
  std::vector<float> lat, lon, values, u, v;
  for (std::size_t j = 0; j < ny; ++j) {
    for (std::size_t i = 0; i < nx; ++i) {
      lat.push_back(float(30 + j));
      lon.push_back(float(-100 + double(i)));
      values.push_back(float(i * j));
      u.push_back(float(i * 5));
      v.push_back(float(j * 4));
    }
  }
  const auto grid = LatLonGrid::create(nx, ny, lat, lon);
  auto req = MapRenderRequest::for_palette_fill(Field2D::create("t", "K", grid, values), WeatherPalette::Temperature,
                                                {0, 5, 10, 15, 20, 25, 30, 35}, ExtendMode::Both);
  req.width = 160;
  req.height = 120;
  req.subtitle_left = "left";
  req.subtitle_right = "right";
  req.colorbar = true;
  req.contours.push_back(ContourLayer{values, {4.5, 12.5}, Color{0, 0, 0, 255}, 1, true, false});
  req.wind_barbs.push_back(WindBarbLayer{u, v, 2, 2, Color{9, 9, 9, 255}, 1, 10});
  for (const std::uint32_t factor : {2u, 3u}) {
    req.supersample_factor = factor;
    const RgbaImage drawn = QuillRenderer{}.render_image(req);
    RenderScratch scratch;
    const auto p = prepare_render_state(req, scratch, monotonic_ns());
    const RgbaImage copied = render_to_image_profile(p.data, p.ny, p.nx, p.opts).first;
    EXPECT_EQ(drawn.width, copied.width) << factor;
    EXPECT_EQ(drawn.height, copied.height) << factor;
    EXPECT_TRUE(drawn.pixels == copied.pixels) << factor;
  }
}

// Maps of several frames and backgrounds, more than the renderer keeps bases
// for, drawn over and over by threads side by side: each comes out as it does
// drawn alone, whichever thread drew its base and whatever was evicted since.
TEST(EntryPoints, MapsDrawnSideBySideMatchTheirLoneDrawing) {
  using namespace request;
  constexpr std::size_t nx = 8, ny = 6;
  std::vector<float> lat, lon, values;
  for (std::size_t j = 0; j < ny; ++j) {
    for (std::size_t i = 0; i < nx; ++i) {
      lat.push_back(float(30 + j));
      lon.push_back(float(-100 + double(i)));
      values.push_back(float(i * j));
    }
  }
  const auto grid = LatLonGrid::create(nx, ny, lat, lon);
  std::vector<MapRenderRequest> requests;
  for (std::uint32_t k = 0; k < 10; ++k) {
    auto req = MapRenderRequest::for_palette_fill(Field2D::create("t", "K", grid, values), WeatherPalette::Temperature,
                                                  {0, 5, 10, 15, 20, 25, 30, 35}, ExtendMode::Both);
    req.width = 120 + 8 * (k / 2);
    req.height = 90;
    req.supersample_factor = 2;
    if (k % 2) req.background = Color{20, 30, 40, 255};
    requests.push_back(std::move(req));
  }
  std::vector<RgbaImage> alone;
  for (const auto& req : requests) alone.push_back(QuillRenderer{}.render_image(req));
  EXPECT_NE(alone[0].pixels, alone[1].pixels);

  std::atomic<int> differing{0};
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t n = 0; n < 3 * requests.size(); ++n) {
        const std::size_t k = (t * 3 + n) % requests.size();
        if (QuillRenderer{}.render_image(requests[k]).pixels != alone[k].pixels) ++differing;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(differing.load(), 0);
}

// Data ending inside its frame along a slanted edge (as a satellite scan ends inside a map's
// box) has few rows 90 % covered: the frame keeps the data's whole extent instead of
// shrinking to a strip of those rows.
TEST(DataRectangle, DataEndingInsideItsFrameKeepsItsWholeExtent) {
  using namespace request;
  constexpr std::size_t nx = 60, ny = 50;
  std::vector<float> lat(nx * ny), lon(nx * ny);
  ProjectedDomain domain;
  domain.x_max = domain.y_max = 1.0;
  for (std::size_t j = 0; j < ny; ++j) {
    const double y = double(j) / double(ny - 1);
    for (std::size_t i = 0; i < nx; ++i) {
      // Each row reaches from the left edge to 1 at the bottom, 0.4 at the top.
      domain.x.push_back(double(i) / double(nx - 1) * (1.0 - 0.6 * y));
      domain.y.push_back(y);
      lat[j * nx + i] = float(30.0 + 10.0 * y);
      lon[j * nx + i] = float(-100.0 + 10.0 * domain.x.back());
    }
  }
  const Color red{230, 0, 0, 255};
  MapRenderRequest req(Field2D::create("wedge", "", LatLonGrid::create(nx, ny, lat, lon), std::vector<float>(nx * ny, 1.0f)),
                       ColorScale::discrete(DiscreteColorScale{{0.0, 2.0}, {red}, ExtendMode::Neither, std::nullopt}));
  req.projected_domain = domain;
  req.domain_frame = DomainFrameStyle{};
  req.title = "Wedge";
  req.colorbar = false;
  req.width = 400;
  req.height = 300;
  req.background = {255, 255, 255, 255};
  const auto img = QuillRenderer{}.render_image(req);
  std::uint32_t first = img.height, last = 0;
  for (std::uint32_t y = 0; y < img.height; ++y) {
    for (std::uint32_t x = 0; x < img.width; ++x) {
      if (img.get(x, y) != Rgba{230, 0, 0, 255}) continue;
      first = std::min(first, y);
      last = std::max(last, y);
    }
  }
  ASSERT_LE(first, last);
  EXPECT_GT(last - first, img.height * 2 / 3);
}

TEST(EntryPoints, CanvasSizesAreCheckedBeforeAnyWork) {
  using namespace request;
  const auto grid = LatLonGrid::create(3, 2, {1, 1, 1, 0, 0, 0}, {0, 1, 2, 0, 1, 2});
  const auto base = MapRenderRequest::contour_only(Field2D::create("", "", grid, {1, 2, 3, 4, 5, 6}));
  const QuillRenderer renderer;
  struct Case {
    std::uint32_t width, height, supersample;
    error::RenderErrorKind kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      {0, 0, 1, error::RenderErrorKind::EmptyCanvas, "canvas 0x0 has no pixels: width and height must be at least 1"},
      {1100, 0, 2, error::RenderErrorKind::EmptyCanvas, "canvas 1100x0 has no pixels: width and height must be at least 1"},
      {70000, 70000, 1, error::RenderErrorKind::CanvasTooLarge,
       "canvas 70000x70000 exceeds the renderer's limit of 268435456 pixels"},
      {12000, 12000, 2, error::RenderErrorKind::SupersampledCanvasTooLarge,
       "canvas 12000x12000 at supersample factor 2 exceeds the renderer's limit of 268435456 pixels"},
      {1100, 850, 0xffffffffu, error::RenderErrorKind::SupersampledCanvasTooLarge,
       "canvas 1100x850 at supersample factor 4294967295 exceeds the renderer's limit of 268435456 pixels"},
  };
  for (const auto& c : cases) {
    auto req = base;
    req.width = c.width;
    req.height = c.height;
    req.supersample_factor = c.supersample;
    try {
      renderer.render_image(req);
      ADD_FAILURE() << c.text;
    } catch (const OmbrixRenderError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_EQ(std::string(e.what()), c.text);
    }
  }
}

}  // namespace
}  // namespace ombrix_render::render
