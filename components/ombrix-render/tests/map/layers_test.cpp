// The map layers on small fixtures: contour crossings, labels and extrema,
// wind barbs, place labels, the data raster and its clip, the colour bar.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "ombrix_render/render/pipeline.hpp"
#include "ombrix_render/rasterize.hpp"
#include "ombrix_render/text.hpp"
#include "render/centre_test.hpp"
#include "ombrix_render/presentation.hpp"

namespace ombrix_render::render {
namespace {

using overlay::ContourOverlay;

constexpr Rgba kWhite{255, 255, 255, 255};
constexpr Rgba kInk{20, 30, 40, 255};
constexpr Rgba kClear{0, 0, 0, 0};

std::size_t count_colour(const RgbaImage& img, Rgba c) {
  std::size_t n = 0;
  for (std::uint32_t y = 0; y < img.height; ++y)
    for (std::uint32_t x = 0; x < img.width; ++x) n += img.get(x, y) == c;
  return n;
}

std::size_t count_not(const RgbaImage& img, Rgba c) { return std::size_t{img.width} * img.height - count_colour(img, c); }

ContourOverlay overlay_of(std::vector<double> values, std::size_t nx, std::size_t ny, std::vector<double> levels) {
  ContourOverlay o;
  o.values = std::move(values);
  o.nx = nx;
  o.ny = ny;
  o.levels = std::move(levels);
  o.color = kInk;
  o.width = 1;
  return o;
}

TEST(ContourCells, CrossingsFollowEdgeOrderWithoutSaddleTest) {
  const MapFrame f{0, 0, 11, 11};
  // P0 (0,0) top-left, P1 (1,0), P2 (1,1), P3 (0,1) of a 2 x 2 grid; rows go down the canvas.
  auto o = overlay_of({0, 10, 0, 10}, 2, 2, {5});
  // values by grid point: (0,0)=0 (1,0)=10 (0,1)=0 (1,1)=10 -> P0=0 P1=10 P2=10 P3=0.
  auto c = contour_cell_intersections(f, o, nullptr, 0, 5.0);
  ASSERT_TRUE(c);
  ASSERT_EQ(c->count, 2u);
  EXPECT_DOUBLE_EQ(c->points[0].first, 5.0);   // on P0-P1, half way
  EXPECT_DOUBLE_EQ(c->points[1].first, 5.0);   // on P2-P3
  EXPECT_DOUBLE_EQ(c->points[0].second, 10.0);  // grid row 0 is the bottom of the frame
  EXPECT_DOUBLE_EQ(c->points[1].second, 0.0);

  o = overlay_of({10, 0, 0, 10}, 2, 2, {5});  // P0=10 P1=0 P2=10 P3=0: a saddle
  c = contour_cell_intersections(f, o, nullptr, 0, 5.0);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->count, 4u);

  // Level at a corner: the corner counts as above the level, so the line runs
  // from the corner itself (P0, bottom left) to the P2-P3 edge, one segment.
  o = overlay_of({5, 10, 0, 10}, 2, 2, {5});
  c = contour_cell_intersections(f, o, nullptr, 0, 5.0);
  ASSERT_TRUE(c);
  ASSERT_EQ(c->count, 2u);
  EXPECT_EQ(c->points[1], (std::pair<double, double>{0.0, 10.0}));
  EXPECT_NE(c->points[0], c->points[1]);

  // A flat cell at the level has no line through it, rather than one across
  // every pair of edge midpoints.
  o = overlay_of({5, 5, 5, 5}, 2, 2, {5});
  EXPECT_FALSE(contour_cell_intersections(f, o, nullptr, 0, 5.0));

  o = overlay_of({0, 1, 2, NAN}, 2, 2, {50});
  EXPECT_FALSE(contour_cell_intersections(f, o, nullptr, 0, 50.0));
}

TEST(ContourLines, DrawInOverlayColourAndLabelOnlyLongSegments) {
  const MapFrame f{10, 5, 200, 100};
  // A ramp along x on 3 x 3: the level-5 line runs top to bottom, 99 px long.
  auto o = overlay_of({0, 5.5, 11, 0, 5.5, 11, 0, 5.5, 11}, 3, 3, {5, 2.75});
  auto canvas = RgbaImage::filled(220, 110, kWhite);
  draw_contour_overlays(canvas, LayerContext{f, nullptr, nullptr}, {o});
  const auto plain = count_not(canvas, kWhite);
  EXPECT_GT(plain, 100u);
  o.labels = true;
  auto labelled = RgbaImage::filled(220, 110, kWhite);
  draw_contour_overlays(labelled, LayerContext{f, nullptr, nullptr}, {o});
  EXPECT_GT(count_not(labelled, kWhite), plain);
  // At text scale 2 (a render supersampled twice) the label covers about four times the pixels.
  auto doubled = o;
  doubled.text_scale = 2.0f;
  auto big = RgbaImage::filled(220, 110, kWhite);
  draw_contour_overlays(big, LayerContext{f, nullptr, nullptr}, {doubled});
  EXPECT_GT(count_not(big, kWhite) - plain, 3 * (count_not(labelled, kWhite) - plain));
  // Unsorted levels draw the same lines.
  auto reversed = o;
  reversed.labels = false;
  reversed.levels = {2.75, 5};
  auto b = RgbaImage::filled(220, 110, kWhite);
  draw_contour_overlays(b, LayerContext{f, nullptr, nullptr}, {reversed});
  EXPECT_EQ(count_not(b, kWhite), plain);
}

// On a grid of one cell per pixel every segment is about a pixel long, yet a
// line crossing the whole frame must carry its label; a small closed line
// (a few pixels across) still gets none.
TEST(ContourLines, DenseGridsLabelLongLinesNotSpecks) {
  const std::size_t nx = 201, ny = 101;
  const MapFrame f{0, 0, 201, 101};
  std::vector<double> ramp(nx * ny), speck(nx * ny, 0.0);
  for (std::size_t j = 0; j < ny; ++j)
    for (std::size_t i = 0; i < nx; ++i) ramp[j * nx + i] = 0.37 * double(i) + 0.05 * double(j);
  for (std::size_t j = 48; j <= 51; ++j)
    for (std::size_t i = 98; i <= 101; ++i) speck[j * nx + i] = 10.0;
  const auto render = [&](const std::vector<double>& v, bool labels) {
    auto o = overlay_of(v, nx, ny, {5.0});
    o.labels = labels;
    auto canvas = RgbaImage::filled(201, 101, kWhite);
    draw_contour_overlays(canvas, LayerContext{f, nullptr, nullptr}, {o});
    return canvas;
  };
  // Pixels the label changed: its text, and the gap it opens in the line.
  const auto changed = [](const RgbaImage& a, const RgbaImage& b) {
    std::size_t n = 0;
    for (std::uint32_t y = 0; y < a.height; ++y)
      for (std::uint32_t x = 0; x < a.width; ++x) n += a.get(x, y) != b.get(x, y);
    return n;
  };
  EXPECT_GT(changed(render(ramp, true), render(ramp, false)), 8u);
  EXPECT_GT(count_not(render(speck, false), kWhite), 0u);
  EXPECT_EQ(changed(render(speck, true), render(speck, false)), 0u);
}

// Whether the labelled render is the plain render with `text` written once on
// it, somewhere near the label's ink: the text's ink as drawn on the white
// background, and around it the plain render or the background where the
// label opened its gap in the line.
bool reads_label(const RgbaImage& labelled, const RgbaImage& plain, const std::string& text) {
  std::int32_t min_x = std::int32_t(labelled.width), min_y = std::int32_t(labelled.height);
  for (std::uint32_t y = 0; y < labelled.height; ++y)
    for (std::uint32_t x = 0; x < labelled.width; ++x)
      if (labelled.get(x, y) != plain.get(x, y)) {
        min_x = std::min(min_x, std::int32_t(x));
        min_y = std::min(min_y, std::int32_t(y));
      }
  if (min_x == std::int32_t(labelled.width)) return false;
  const auto matches = [&](const RgbaImage& alone) {
    for (std::uint32_t y = 0; y < labelled.height; ++y)
      for (std::uint32_t x = 0; x < labelled.width; ++x) {
        const Rgba got = labelled.get(x, y), ink = alone.get(x, y);
        if (ink != kWhite ? got != ink : got != plain.get(x, y) && got != kWhite) return false;
      }
    return true;
  };
  for (std::int32_t y = min_y - 24; y <= min_y + 4; ++y) {
    for (std::int32_t x = min_x - 24; x <= min_x + 4; ++x) {
      auto alone = RgbaImage::filled(labelled.width, labelled.height, kWhite);
      text::draw_text_inner(alone, text, x, y, kInk, 1, false, 1.0f);
      if (matches(alone)) return true;
    }
  }
  return false;
}

// A contour label names its level: among precipitation levels one decimal
// would print 0.01 as "0" and 0.05 like 0.1, so the layer's labels carry the
// decimals each level needs; whole-number levels keep their plain labels.
TEST(ContourLines, LabelsNameTheirLevels) {
  const std::vector<double> qpf = {0.01, 0.05, 0.1, 0.25};
  struct Case {
    std::vector<double> levels;
    double west, east;  // the field ramps from west to east, crossing one level
    const char* text;
    const char* misread;
  };
  const Case cases[] = {
      {qpf, 0.0, 0.02, "0.01", "0"},
      {qpf, 0.03, 0.07, "0.05", "0.1"},
      {qpf, 0.06, 0.14, "0.1", "0.10"},
      {qpf, 0.2, 0.3, "0.25", "0.2"},
      {{0.1, 0.05}, 0.03, 0.07, "0.05", "0.1"},  // levels as given, not sorted
      {{5, 10, 15}, 3, 7, "5", "5.0"},
      {{2.5, 5, 7.5}, 4, 6, "5", "5.0"},
  };
  const MapFrame f{0, 0, 201, 101};
  for (const auto& c : cases) {
    auto o = overlay_of({c.west, c.east, c.west, c.east}, 2, 2, c.levels);
    auto plain = RgbaImage::filled(201, 101, kWhite);
    draw_contour_overlays(plain, LayerContext{f, nullptr, nullptr}, {o});
    o.labels = true;
    auto labelled = RgbaImage::filled(201, 101, kWhite);
    draw_contour_overlays(labelled, LayerContext{f, nullptr, nullptr}, {o});
    EXPECT_TRUE(reads_label(labelled, plain, c.text)) << c.text;
    EXPECT_FALSE(reads_label(labelled, plain, c.misread)) << c.text;
  }
}

double luma(Rgba c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; }

// The largest luma difference from `ink` among the pixels of a rectangle.
double contrast_with(const RgbaImage& img, Rgba ink, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
                     std::uint32_t y1) {
  double best = 0.0;
  for (std::uint32_t y = y0; y <= y1 && y < img.height; ++y)
    for (std::uint32_t x = x0; x <= x1 && x < img.width; ++x) best = std::max(best, std::abs(luma(img.get(x, y)) - luma(ink)));
  return best;
}

// An isoline label reads on any fill: its text stands in a gap of the line it
// names and carries a halo that contrasts with its ink, light round dark ink,
// dark round light ink. The fixture is one cell whose level-5 line runs down
// the middle of the frame and carries the label.
TEST(ContourLines, LabelsBreakTheirLineAndReadOnAnyFill) {
  struct Case {
    const char* name;
    Rgba fill, ink;
  };
  const Case cases[] = {
      {"dark ink on white", kWhite, kInk},
      {"dark ink on navy", {20, 24, 60, 255}, kInk},
      {"dark ink on near-black", {16, 20, 28, 255}, kInk},
      {"light ink on pale yellow", {240, 240, 200, 255}, {235, 235, 235, 255}},
  };
  const MapFrame f{0, 0, 201, 101};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = overlay_of({0, 10, 0, 10}, 2, 2, {5});
    o.color = c.ink;
    auto plain = RgbaImage::filled(201, 101, c.fill);
    draw_contour_overlays(plain, LayerContext{f, nullptr, nullptr}, {o});
    o.labels = true;
    auto labelled = RgbaImage::filled(201, 101, c.fill);
    draw_contour_overlays(labelled, LayerContext{f, nullptr, nullptr}, {o});
    // The label's rows, where its drawing changed the plain render.
    std::uint32_t top = labelled.height, bottom = 0;
    for (std::uint32_t y = 0; y < labelled.height; ++y)
      for (std::uint32_t x = 0; x < labelled.width; ++x)
        if (labelled.get(x, y) != plain.get(x, y)) top = std::min(top, y), bottom = std::max(bottom, y);
    ASSERT_LT(top, bottom);
    // The line (columns 99 to 101) shows the fill somewhere in those rows:
    // it is broken there, not drawn through the text.
    std::size_t gap = 0, line = 0;
    for (std::uint32_t y = top; y <= bottom; ++y) {
      bool open = true;
      for (std::uint32_t x = 99; x <= 101; ++x) open = open && labelled.get(x, y) == c.fill;
      gap += open;
    }
    for (std::uint32_t y = top; y <= bottom; ++y) line += plain.get(100, y) != c.fill;
    EXPECT_EQ(line, bottom - top + 1);
    EXPECT_GE(gap, 2u);
    EXPECT_GE(contrast_with(labelled, c.ink, 80, top, 120, bottom), 150.0);
  }
}

// Whether `text`, as a label draws it on white, stands whole somewhere on the canvas: every pixel
// of its ink is there. A label drawn over another covers part of the other's ink with its halo
// and its gap.
bool text_reads_somewhere(const RgbaImage& img, const std::string& text) {
  const std::int32_t pad = 4;
  auto alone = RgbaImage::filled(120, 40, kWhite);
  text::draw_text_inner(alone, text, pad, pad, kInk, 1, false, 1.0f);
  struct Ink {
    std::int32_t x, y;
    Rgba c;
  };
  std::vector<Ink> ink;
  for (std::uint32_t y = 0; y < alone.height; ++y)
    for (std::uint32_t x = 0; x < alone.width; ++x)
      if (alone.get(x, y) != kWhite) ink.push_back({std::int32_t(x), std::int32_t(y), alone.get(x, y)});
  for (std::int32_t oy = -pad; oy < std::int32_t(img.height); ++oy)
    for (std::int32_t ox = -pad; ox < std::int32_t(img.width); ++ox) {
      const bool whole = std::all_of(ink.begin(), ink.end(), [&](const Ink& p) {
        const std::int32_t x = p.x + ox, y = p.y + oy;
        return x >= 0 && y >= 0 && x < std::int32_t(img.width) && y < std::int32_t(img.height) &&
               img.get(std::uint32_t(x), std::uint32_t(y)) == p.c;
      });
      if (!ink.empty() && whole) return true;
    }
  return false;
}

// Around a deep low the rings of neighbouring levels lie closer than a label is high; the first
// stretch of each ring lies at its foot, one under another, where the labels would pile into
// one column and cover each other. Each level's label goes further along its ring instead, clear
// of the others, and every one of them reads whole.
TEST(ContourLines, LabelsOfCloseRingsKeepClearOfEachOther) {
  const std::size_t n = 61;
  std::vector<double> low;  // 1000 at the centre, rising 0.5 a pixel
  for (std::size_t j = 0; j < n; ++j)
    for (std::size_t i = 0; i < n; ++i) low.push_back(1000.0 + std::hypot(double(i) - 30.0, double(j) - 30.0) * 2.5);
  std::vector<double> levels;
  for (double level = 1004; level <= 1040; level += 4) levels.push_back(level);  // rings 8 px apart
  auto o = overlay_of(low, n, n, levels);
  o.labels = true;
  auto canvas = RgbaImage::filled(301, 301, kWhite);
  draw_contour_overlays(canvas, LayerContext{MapFrame{0, 0, 301, 301}, nullptr, nullptr}, {o});
  for (const double level : levels) {
    const std::string text = std::to_string(int(level));
    EXPECT_TRUE(text_reads_somewhere(canvas, text)) << text;
  }
}

// Whether the white pixels 4-connected to (x, y) reach the canvas border: a
// closed line drawn around (x, y) keeps them in.
bool white_reaches_border(const RgbaImage& img, std::uint32_t x, std::uint32_t y) {
  std::vector<bool> seen(std::size_t{img.width} * img.height, false);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> todo{{x, y}};
  while (!todo.empty()) {
    const auto [px, py] = todo.back();
    todo.pop_back();
    if (seen[std::size_t{py} * img.width + px] || img.get(px, py) != kWhite) continue;
    seen[std::size_t{py} * img.width + px] = true;
    if (px == 0 || py == 0 || px + 1 == img.width || py + 1 == img.height) return true;
    todo.insert(todo.end(), {{px - 1, py}, {px + 1, py}, {px, py - 1}, {px, py + 1}});
  }
  return false;
}

// A bowl of squared distances from the centre point has integer values, so
// many levels pass exactly through grid points; each level's circle must come
// out closed, on coarse cells (20 px) and on fine ones (4 px) alike, as it does
// for a level passing between the points.
TEST(ContourLines, LinesStayClosedWhereALevelPassesThroughGridPoints) {
  struct Case {
    std::size_t n;
    double level;
  };
  for (const Case& c : {Case{9, 1}, Case{9, 2}, Case{9, 4}, Case{9, 5}, Case{9, 8}, Case{9, 4.5}, Case{41, 100},
                        Case{41, 169}, Case{41, 325}, Case{41, 100.5}}) {
    SCOPED_TRACE(testing::Message() << c.n << " x " << c.n << " level " << c.level);
    const std::size_t mid = c.n / 2;
    std::vector<double> bowl;
    for (std::size_t j = 0; j < c.n; ++j)
      for (std::size_t i = 0; i < c.n; ++i) {
        const double di = double(i) - double(mid), dj = double(j) - double(mid);
        bowl.push_back(di * di + dj * dj);
      }
    auto canvas = RgbaImage::filled(161, 161, kWhite);
    draw_contour_overlays(canvas, LayerContext{MapFrame{0, 0, 161, 161}, nullptr, nullptr},
                          {overlay_of(bowl, c.n, c.n, {c.level})});
    EXPECT_FALSE(white_reaches_border(canvas, 80, 80));
  }
}

// Isolines drawn from the cells each level may cross are the isolines of the
// plain walk over every cell (taken when a level is not finite), on a field
// with missing and infinite values whose pixel table lacks some points: the
// same cells are skipped and the same ones drawn, in the same order.
TEST(ContourLines, CellsPickedPerLevelDrawWhatTheFullWalkDraws) {
  const std::size_t nx = 61, ny = 45;
  std::vector<double> v(nx * ny);
  ProjectedPixelTable px(nx * ny);
  for (std::size_t j = 0; j < ny; ++j)
    for (std::size_t i = 0; i < nx; ++i) {
      const std::size_t k = j * nx + i;
      v[k] = std::sin(double(i) / 5.0) * std::cos(double(j) / 7.0) + double(i) / 60.0;
      if ((i * 7 + j * 3) % 23 == 0) v[k] = NAN;
      if (k == 300) v[k] = INFINITY;
      if (k == 1500) v[k] = -INFINITY;
      const bool lacks_pixel = (i >= 20 && i < 26 && j >= 10 && j < 13) || (i * 5 + j) % 31 == 0;
      if (!lacks_pixel) px[k] = {double(i) * 3.2 + 1.5, double(ny - 1 - j) * 3.2 + 1.5};
    }
  const auto draw = [&](double last_level) {
    auto canvas = RgbaImage::filled(200, 150, kWhite);
    draw_contour_overlays(canvas, LayerContext{MapFrame{0, 0, 200, 150}, &px, nullptr},
                          {overlay_of(v, nx, ny, {-0.6, -0.2, 0.0, 0.3, 0.7, last_level})});
    return canvas;
  };
  const RgbaImage picked = draw(1e9);  // a level above every value draws nothing
  const RgbaImage walked = draw(NAN);  // nor does a NaN level, which turns the walk on
  EXPECT_NE(picked.pixels, RgbaImage::filled(200, 150, kWhite).pixels);
  EXPECT_EQ(picked.pixels, walked.pixels);
}

// Gaussian bumps on a field of zeros: a positive amplitude makes a high, a
// negative one a low; `spread` is twice the square of their width.
struct Bump {
  double row, column, amplitude;
};
std::vector<double> bumps(std::size_t nx, std::size_t ny, double spread, std::initializer_list<Bump> list) {
  std::vector<double> v(nx * ny, 0.0);
  for (std::size_t r = 0; r < ny; ++r)
    for (std::size_t c = 0; c < nx; ++c)
      for (const Bump& b : list) {
        const double dr = double(r) - b.row, dc = double(c) - b.column;
        v[r * nx + c] += b.amplitude * std::exp(-(dr * dr + dc * dc) / spread);
      }
  return v;
}

TEST(ContourExtrema, ThresholdsThinningAndSmallGrids) {
  // Two Gaussian highs 15 columns apart on a 60 x 40 grid, and one low.
  const std::size_t nx = 60, ny = 40;
  auto o = overlay_of(bumps(nx, ny, 8.0, {{15, 18, 10}, {15, 33, 9}, {27, 45, -10}}), nx, ny, {});
  const auto [highs, lows] = find_extrema(o);
  ASSERT_EQ(highs.size(), 1u);  // the second high is within 20 cells of the first
  EXPECT_EQ(highs[0].row, 15u);
  EXPECT_NEAR(double(highs[0].column), 18.0, 2.0);  // smoothing pulls it toward its neighbour
  ASSERT_EQ(lows.size(), 1u);
  EXPECT_EQ(lows[0].row, 27u);
  EXPECT_EQ(lows[0].column, 45u);

  EXPECT_TRUE(find_extrema(overlay_of(std::vector<double>(nx * ny, 3.0), nx, ny, {})).first.empty());
  std::vector<double> narrow(19 * 40, 1.0);
  narrow[200] = 50;
  EXPECT_TRUE(find_extrema(overlay_of(narrow, 19, 40, {})).first.empty());

  // (0,19) is too close to (0,0); (0,20) and (16,12) are exactly 20 from it but
  // (16,12) is only 16 from (0,20).
  const std::vector<ExtremumCandidate> list = {{0, 0, 1}, {0, 19, 1}, {0, 20, 1}, {16, 12, 1}, {40, 0, 1}};
  const auto thinned = thin_extrema(list, 20.0);
  ASSERT_EQ(thinned.size(), 3u);
  EXPECT_EQ(thinned[1].column, 20u);
  EXPECT_EQ(thinned[2].row, 40u);
}

// Missing or infinite values away from a high and a low leave both marks
// where they are, with their values: the smoothing passes over them instead
// of carrying them along rows and columns, wherever they lie (a patch in the
// field, a band along an edge, a lone point).
TEST(ContourExtrema, MissingValuesAwayFromTheMarksLeaveThemInPlace) {
  const std::size_t nx = 140, ny = 100;
  const std::vector<double> clean = bumps(nx, ny, 30.0, {{40, 45, 10}, {60, 95, -8}});
  const auto [high0, low0] = find_extrema(overlay_of(clean, nx, ny, {}));
  ASSERT_EQ(high0.size(), 1u);
  EXPECT_EQ(high0[0].row, 40u);
  EXPECT_EQ(high0[0].column, 45u);
  ASSERT_EQ(low0.size(), 1u);
  EXPECT_EQ(low0[0].row, 60u);
  EXPECT_EQ(low0[0].column, 95u);
  struct Gap {
    const char* name;
    std::size_t r0, r1, c0, c1;  // rows [r0, r1), columns [c0, c1)
    double value;
  };
  const Gap gaps[] = {
      {"patch", 8, 14, 110, 116, NAN},
      {"left edge band", 0, ny, 0, 4, NAN},
      {"top rows", ny - 3, ny, 0, nx, NAN},
      {"lone infinity", 85, 86, 20, 21, INFINITY},
      {"lone minus infinity", 12, 13, 70, 71, -INFINITY},
  };
  for (const Gap& gap : gaps) {
    SCOPED_TRACE(gap.name);
    auto v = clean;
    for (std::size_t r = gap.r0; r < gap.r1; ++r)
      for (std::size_t c = gap.c0; c < gap.c1; ++c) v[r * nx + c] = gap.value;
    const auto [highs, lows] = find_extrema(overlay_of(v, nx, ny, {}));
    ASSERT_EQ(highs.size(), 1u);
    EXPECT_EQ(highs[0].row, high0[0].row);
    EXPECT_EQ(highs[0].column, high0[0].column);
    EXPECT_EQ(highs[0].value, high0[0].value);
    ASSERT_EQ(lows.size(), 1u);
    EXPECT_EQ(lows[0].row, low0[0].row);
    EXPECT_EQ(lows[0].column, low0[0].column);
    EXPECT_EQ(lows[0].value, low0[0].value);
  }
}

// An infinite value on a flat stretch sits on a smoothed plateau, which
// counts as a peak; it is never marked, as a high or a low, while a real high
// elsewhere on the field still is.
TEST(ContourExtrema, InfiniteValuesAreNeverMarked) {
  const std::size_t nx = 80, ny = 60;
  for (const double bad : {INFINITY, -INFINITY}) {
    SCOPED_TRACE(bad);
    std::vector<double> flat(nx * ny, 1.0);
    flat[30 * nx + 40] = bad;
    const auto [highs, lows] = find_extrema(overlay_of(flat, nx, ny, {}));
    EXPECT_TRUE(highs.empty());
    EXPECT_TRUE(lows.empty());

    auto field = bumps(nx, ny, 8.0, {{20, 20, 10}});
    for (double& v : field) v = v < 1e-3 ? 1.0 : 1.0 + v;  // exactly flat away from the bump
    field[40 * nx + 60] = bad;
    const auto [bump_highs, bump_lows] = find_extrema(overlay_of(field, nx, ny, {}));
    ASSERT_EQ(bump_highs.size(), 1u);
    EXPECT_EQ(bump_highs[0].value, 11.0);
    EXPECT_TRUE(bump_lows.empty());
  }
}

// The H and L marks carry their own contrast: on any fill, the pixels round
// each letter include some far lighter or darker than the letter. Their values
// read to the precision of the overlay's levels: a high of 0.05 among levels of
// hundredths does not print as "0".
TEST(ContourExtrema, MarksReadOnAnyFillAndNameTheirValues) {
  const std::size_t nx = 60, ny = 40;
  // The high at the upper left of the frame, the low at the lower right; levels
  // outside the field draw no line, so every changed pixel is a mark.
  auto o = overlay_of(bumps(nx, ny, 8.0, {{27, 15, 0.05}, {12, 45, -0.05}}), nx, ny, {0.11, 0.15});
  o.show_extrema = true;
  const MapFrame f{0, 0, 240, 160};
  const Rgba high{24, 84, 168, 255}, low{176, 46, 42, 255};
  struct Case {
    const char* name;
    Rgba fill;
  };
  for (const Case& c : {Case{"white", kWhite}, Case{"navy", {20, 24, 60, 255}}, Case{"near-black", {16, 20, 28, 255}},
                        Case{"dark red", {90, 10, 10, 255}}}) {
    SCOPED_TRACE(c.name);
    auto canvas = RgbaImage::filled(240, 160, c.fill);
    draw_contour_overlays(canvas, LayerContext{f, nullptr, nullptr}, {o});
    // The high's mark lies in the left half, the low's in the right one.
    for (const bool left : {true, false}) {
      const std::uint32_t x0 = left ? 0 : 120, x1 = left ? 119 : 239;
      std::uint32_t top = 160, bottom = 0, first = 240, last = 0;
      for (std::uint32_t y = 0; y < 160; ++y)
        for (std::uint32_t x = x0; x <= x1; ++x)
          if (canvas.get(x, y) != c.fill) top = std::min(top, y), bottom = std::max(bottom, y),
                                          first = std::min(first, x), last = std::max(last, x);
      ASSERT_LT(top, bottom) << left;
      EXPECT_GE(contrast_with(canvas, left ? high : low, first, top, last, bottom), 150.0) << left;
    }
  }
  // The value under the H: the lowest run of inked rows on white, as wide as its text.
  auto canvas = RgbaImage::filled(240, 160, kWhite);
  draw_contour_overlays(canvas, LayerContext{f, nullptr, nullptr}, {o});
  std::vector<std::pair<std::uint32_t, std::uint32_t>> row_ink(160, {240, 0});
  for (std::uint32_t y = 0; y < 160; ++y)
    for (std::uint32_t x = 0; x < 120; ++x)
      if (canvas.get(x, y) != kWhite) row_ink[y] = {std::min(row_ink[y].first, x), std::max(row_ink[y].second, x)};
  std::uint32_t y = 159;
  while (y > 0 && row_ink[y].first > row_ink[y].second) --y;
  std::uint32_t first = 240, last = 0;
  for (; y > 0 && row_ink[y].first <= row_ink[y].second; --y)
    first = std::min(first, row_ink[y].first), last = std::max(last, row_ink[y].second);
  const auto width = double(last - first + 1);
  EXPECT_NEAR(width, double(text::measure_text("0.05", 1, false, 1.0f)), 3.0);
}

TEST(ContourExtrema, EveryPointOfAFlatTopIsAPeakHoweverItIsFound) {
  // An 85 x 85 flat top of 10 on a 300 x 300 field of 0 (8 % of the points,
  // so above the 90th percentile). The three 11 x 11 smoothing passes keep
  // exactly 10 only 15 or more points inside its edge, and each of those
  // points holds the largest value of its window: thousands of peaks, far more
  // than are checked one window at a time before the whole-grid sweep answers.
  const std::size_t nx = 300, ny = 300, top0 = 100, side = 85;
  std::vector<double> v(nx * ny, 0.0);
  for (std::size_t r = top0; r < top0 + side; ++r)
    for (std::size_t c = top0; c < top0 + side; ++c) v[r * nx + c] = 10.0;
  std::vector<ExtremumCandidate> core;
  for (std::size_t r = top0 + 15; r + 15 < top0 + side; ++r)
    for (std::size_t c = top0 + 15; c + 15 < top0 + side; ++c) core.push_back({r, c, 10.0});
  const auto [highs, lows] = find_extrema(overlay_of(v, nx, ny, {}));
  const auto expected = thin_extrema(core, 20.0);
  ASSERT_EQ(highs.size(), expected.size());
  for (std::size_t i = 0; i < highs.size(); ++i) {
    EXPECT_EQ(highs[i].row, expected[i].row) << i;
    EXPECT_EQ(highs[i].column, expected[i].column) << i;
  }
  EXPECT_TRUE(lows.empty());
}

TEST(ContourExtrema, WindowExtremeMatchesBruteForce) {
  const std::size_t nx = 37, ny = 23;
  std::vector<double> v(nx * ny);
  std::uint32_t seed = 12345;
  for (auto& x : v) {
    seed = seed * 1664525u + 1013904223u;
    x = (seed >> 8) % 97 == 0 ? NAN : double(seed >> 12) / 1000.0;
  }
  // Radii 11 and 18 make a block exactly as long as a column or a row.
  for (std::size_t radius : {0u, 1u, 3u, 10u, 11u, 18u, 30u}) {
    for (bool maximum : {true, false}) {
      const auto got = window_extreme(v, nx, ny, radius, maximum);
      for (std::size_t r = 0; r < ny; ++r) {
        for (std::size_t c = 0; c < nx; ++c) {
          double best = maximum ? -INFINITY : INFINITY;
          for (std::size_t rr = r > radius ? r - radius : 0; rr <= std::min(r + radius, ny - 1); ++rr)
            for (std::size_t cc = c > radius ? c - radius : 0; cc <= std::min(c + radius, nx - 1); ++cc) {
              const double x = v[rr * nx + cc];
              if (std::isfinite(x)) best = maximum ? std::max(best, x) : std::min(best, x);
            }
          ASSERT_EQ(got[r * nx + c], best) << radius << " " << r << " " << c;
        }
      }
    }
  }
}

// Overlays whose anchors lie at the top of the map reach past it: a coast
// running off the top, a wide isoline ending at the edge, a high on the top
// row with its "H" and value, a ring marker and a haloed place name there.
// Nothing of them may show in the title band, the margins or, with a data
// rectangle, outside that rectangle.
TEST(LayerClip, OverlaysStayInsideTheirRectangle) {
  constexpr std::uint32_t kW = 160, kH = 120;
  const MapFrame f{20, 30, 120, 70};
  const std::size_t nx = 40, ny = 30;
  std::vector<double> field(nx * ny);
  for (std::size_t r = 0; r < ny; ++r)
    for (std::size_t c = 0; c < nx; ++c) {
      const double dr = double(r) - double(ny - 1), dc = double(c) - 20.0;  // peak on the top row
      field[r * nx + c] = 0.2 * double(c) + 12.0 * std::exp(-(dr * dr + dc * dc) / 30.0);
    }
  RenderOpts o;
  o.presentation = presentation::RenderPresentation::for_mode(request::ProductVisualMode::FilledMeteorology);
  o.projected_extent = Extent{0, 1, 0, 1};
  o.line_overlays.push_back({{{0.15, 0.5}, {0.15, 1.09}}, kInk, 6, 5});
  o.point_markers.push_back({0.9, 1.0, kInk, 9, 3, 0});
  auto contours = overlay_of(field, nx, ny, {2, 4, 6, 8, 10, 12});
  contours.width = 5;
  contours.labels = true;
  contours.show_extrema = true;
  o.contour_overlays.push_back(contours);
  overlay::ProjectedPlaceLabelOverlay label;
  label.text = "Amarillo";
  label.x = 0.6;
  label.y = 1.0;
  label.marker_radius = 6;
  label.marker_fill = kInk;
  label.marker_outline = kInk;
  label.marker_outline_width = 2;
  label.text_color = kInk;
  label.halo_color = {200, 0, 0, 255};
  label.halo_width = 3;
  label.size_class = 4;
  o.place_labels.push_back(label);
  const std::vector<double> values(nx * ny, NAN);

  struct Case {
    const char* name;
    std::optional<DataRect> rect;
  };
  for (const Case& c : {Case{"map frame", std::nullopt}, Case{"data rectangle", DataRect{12, 105, 8, 60}}}) {
    SCOPED_TRACE(c.name);
    o.domain_frame.reset();
    if (c.rect) o.domain_frame = request::DomainFrameStyle{};
    auto canvas = RgbaImage::filled(kW, kH, kWhite);
    const ClipRect clip{f.x, f.y, f.x + f.width - 1, f.y + f.height - 1};
    draw_variable_layers(canvas, values, ny, nx, o, f, nullptr, c.rect, clip, kWhite);
    const std::uint32_t x0 = f.x + (c.rect ? c.rect->min_x : 0), y0 = f.y + (c.rect ? c.rect->min_y : 0);
    const std::uint32_t x1 = f.x + (c.rect ? c.rect->max_x : f.width - 1);
    const std::uint32_t y1 = f.y + (c.rect ? c.rect->max_y : f.height - 1);
    std::size_t inside = 0, outside = 0;
    for (std::uint32_t y = 0; y < kH; ++y)
      for (std::uint32_t x = 0; x < kW; ++x) {
        const bool in = x >= x0 && x <= x1 && y >= y0 && y <= y1;
        (in ? inside : outside) += canvas.get(x, y) != kWhite;
      }
    EXPECT_EQ(outside, 0u);
    EXPECT_GT(inside, 500u);  // the overlays are drawn, up to the edge
    std::size_t top_row = 0;
    for (std::uint32_t x = x0; x <= x1; ++x) top_row += canvas.get(x, y0) != kWhite;
    EXPECT_GT(top_row, 5u);
  }
}

// The quick rejection never drops a triangle that covers a pixel centre.
TEST(TriangleSkip, RejectsOnlyTrianglesCoveringNoCentre) {
  std::uint32_t seed = 7;
  const auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return double(seed >> 8) / double(1u << 24);
  };
  std::size_t rejected = 0;
  for (int i = 0; i < 20000; ++i) {
    const double bx = 1 + 6 * next(), by = 1 + 6 * next(), size = i % 2 ? 0.7 : 3.0;
    // Corners snapped to quarter pixels half the time, so edges pass through centres.
    const auto snap = [&](double v) { return i % 4 < 2 ? std::round(v * 4) / 4 : v; };
    const rasterize::Vertex a{snap(bx + size * next()), snap(by + size * next())};
    const rasterize::Vertex b{snap(bx + size * next()), snap(by + size * next())};
    const rasterize::Vertex c{snap(bx + size * next()), snap(by + size * next())};
    auto mask = RgbaImage::transparent(12, 12);
    rasterize::rasterize_mask_triangle(mask, a, b, c);
    const bool drawn = count_not(mask, kClear) > 0;
    const bool may = may_cover_pixel_centre(a.x, a.y, b.x, b.y, c.x, c.y);
    ASSERT_TRUE(may || !drawn) << i;
    rejected += !may;
  }
  EXPECT_GT(rejected, 2000u);
}

}  // namespace
}  // namespace ombrix_render::render

