/*
 * Tests the path from colour scales to drawable colour maps, then the request checks and styles
 * around it. Preset or hand-made scales go through level splitting and `LeveledColormap`, and the
 * results are compared with palette entries picked by hand. The second half feeds faulty requests
 * to `validate_request` and compares the exact message, which also fixes the order of some checks.
 * The last tests cover linework styles per visual mode and the parsing and blending of colours.
 */
#include <gtest/gtest.h>

#include "ombrix_render/colormap.hpp"
#include "ombrix_render/error.hpp"
#include "ombrix_render/presentation.hpp"
#include "ombrix_render/render/validate.hpp"
#include "ombrix_render/weather.hpp"

namespace ombrix_render::colormap {
namespace {

// Splitting cuts each rising interval into `density` equal parts, but only when there are at least
// `min_levels` levels to begin with.
TEST(DensifyLevels, SplitsSkipsAndRestarts) {
  struct Case {
    std::vector<double> in;
    std::size_t density, min_levels;
    std::vector<double> out;
  };
  // The second case has three levels against a minimum of five and stays as it is. A repeated 10
  // is dropped. After the falling step from 10 to 5, the 5 is not emitted but serves as the new
  // start, so the next midpoint is (5 + 20) / 2 = 12.5.
  const Case cases[] = {
      {{0, 10, 20}, 2, 2, {0, 5, 10, 15, 20}},
      {{0, 10, 20}, 2, 5, {0, 10, 20}},
      {{0, 10, 10, 20}, 2, 2, {0, 5, 10, 15, 20}},
      {{0, 10, 5, 20}, 2, 2, {0, 5, 10, 12.5, 20}},
      {{0, 10, 20}, 1, 2, {0, 10, 20}},
      {{7}, 4, 0, {7}},
  };
  for (const auto& c : cases) EXPECT_EQ(densify_levels_with_density(c.in, c.density, c.min_levels), c.out);
  // A density whose level count cannot be allocated leaves the levels alone.
  EXPECT_EQ(densify_levels_with_density({0, 1, 2}, std::size_t{1} << 62, 2), (std::vector<double>{0, 1, 2}));
}

// Baseline options that leave levels and palette unsplit, so a test can match bins to palette
// entries directly and then raise single fields.
ColormapOptions plain() { return ColormapOptions{1, static_cast<std::size_t>(-1), 1, 1, static_cast<std::size_t>(-1), false}; }

TEST(LeveledColormap, PresetBinsPickPaletteByPosition) {
  const auto cape = weather::preset_scale(weather::WeatherPreset::Cape);
  const auto m = LeveledColormap::from_palette_with_options(cape.colors, cape.levels, cape.extend, std::nullopt, plain());
  // 81 levels bound 80 bins, one for each palette colour, so position and index agree.
  ASSERT_EQ(m.colors.size(), 80u);
  for (std::size_t i = 0; i < 80; ++i) EXPECT_EQ(m.colors[i], cape.colors[i]);
  EXPECT_FALSE(m.under);
  EXPECT_EQ(m.over, cape.colors.back());

  const auto cin = weather::preset_scale(weather::WeatherPreset::Cin);
  const auto c = LeveledColormap::from_palette_with_options(cin.colors, cin.levels, cin.extend, std::nullopt, plain());
  // With 12 bins over 80 colours, bin i takes entry i * 80 / 12 rounded down: bin 1 gives 6.67, so
  // 6, and bin 11 gives 73.3, so 73.
  const std::size_t expected[] = {0, 6, 13, 20, 26, 33, 40, 46, 53, 60, 66, 73};
  ASSERT_EQ(c.colors.size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(c.colors[i], cin.colors[expected[i]]) << i;
  EXPECT_EQ(c.under, cin.colors.front());
  EXPECT_FALSE(c.over);
}

TEST(LeveledColormap, InterpolationDegenerateRangesAndBarLevels) {
  const std::vector<Rgba> three = {{0, 0, 0, 255}, {100, 100, 100, 255}, {200, 200, 200, 255}};
  ColormapOptions o = plain();
  // Two gaps between three stops, each cut in eight, make 2 * 8 + 1 = 17 colours.
  o.color_interpolation = 8;
  const auto m = LeveledColormap::from_palette_with_options(three, {0, 1, 2, 3}, ExtendMode::Both, 1.5, o);
  // 17 interpolated colours; the top colour is the last stop.
  EXPECT_EQ(m.over, (Rgba{200, 200, 200, 255}));
  // Bin 1 of 3 starts a third of the way along: 17 / 3 rounded down is 5.
  EXPECT_EQ(m.colors[1], (color::lerp_rgba(three, 17)[5]));
  EXPECT_EQ(m.mask_below, 1.5);

  // Equal levels span no range in which a position could be found, so the single bin falls back to
  // the first colour.
  const auto flat = LeveledColormap::from_palette_with_options(three, {5, 5}, ExtendMode::Neither, std::nullopt, plain());
  ASSERT_EQ(flat.colors.size(), 1u);
  EXPECT_EQ(flat.colors[0], three[0]);

  o.fill_level_density = 4;
  o.fill_min_levels = 2;
  // Two intervals cut in four give 8 bins and 9 levels for the fill, while the colour bar keeps
  // the three levels it was given.
  const auto split = LeveledColormap::from_palette_with_options(three, {0, 1, 2}, ExtendMode::Neither, std::nullopt, o);
  EXPECT_EQ(split.levels.size(), 9u);
  EXPECT_EQ(split.colorbar_levels.size(), 3u);
  EXPECT_EQ(split.colorbar_colors.size(), 2u);

  // Without a palette there is nothing to take end colours from, so `under` stays unset even
  // though the scale is open at both ends.
  const auto empty = LeveledColormap::from_palette_with_options({}, {0, 1}, ExtendMode::Both, std::nullopt, o);
  EXPECT_TRUE(empty.colors.empty());
  EXPECT_FALSE(empty.under);
}

TEST(DensifyDiscreteScale, InterpolatesOnlyWhenLevelsChange) {
  const request::DiscreteColorScale s{{0, 10, 20}, {{0, 0, 0, 255}, {255, 255, 255, 255}}, ExtendMode::Max, 2.0};
  // Three levels are below the minimum of five, so the scale comes back equal in every field,
  // palette included.
  EXPECT_EQ(densify_discrete_scale(s, 2, 5), s);
  const auto d = densify_discrete_scale(s, 2, 2);
  EXPECT_EQ(d.levels.size(), 5u);
  // The palette grows on its own terms, not to one colour per bin: one gap in eight steps gives 9
  // colours for 4 bins.
  EXPECT_EQ(d.colors.size(), 9u);
  EXPECT_EQ(d.extend, ExtendMode::Max);
  EXPECT_EQ(d.mask_below, 2.0);
}

TEST(BlankFillColormap, OneTransparentBin) {
  const auto& b = blank_fill_colormap();
  EXPECT_EQ(b.levels, (std::vector<double>{0.0, 1.0}));
  EXPECT_EQ(b.colorbar_levels, (std::vector<double>{0.0, 1.0}));
  ASSERT_EQ(b.colors.size(), 1u);
  EXPECT_EQ(b.colors[0].a, 0);
  EXPECT_FALSE(b.under);
  EXPECT_FALSE(b.over);
  // Repeated calls must return the same object, not equal copies.
  EXPECT_EQ(&b, &blank_fill_colormap());
}

}  // namespace
}  // namespace ombrix_render::colormap

namespace ombrix_render::render {
namespace {

using namespace request;
using color::Rgba;

// Coordinates and values are constants because these tests depend on array lengths only.
Field2D grid_field(std::size_t nx, std::size_t ny) {
  std::vector<float> lat(nx * ny, 1.0f), lon(nx * ny, 2.0f), v(nx * ny, 0.0f);
  return Field2D::create("f", "u", LatLonGrid::create(nx, ny, lat, lon), v);
}

// An empty string means the request was accepted; exceptions of other types pass through and fail
// the test.
std::string failure(const MapRenderRequest& r) {
  try {
    validate_request(r);
  } catch (const OmbrixRenderError& e) {
    return e.what();
  }
  return "";
}

TEST(ValidateRequest, ChecksInOrder) {
  auto r = MapRenderRequest::contour_only(grid_field(1, 5));
  EXPECT_EQ(failure(r), "");
  // The domain's x and y lengths differ as well, so this also shows that the grid size is tested
  // first. Without a domain the same 1 x 5 grid was accepted.
  r.projected_domain = ProjectedDomain{{1, 2}, {1}, 0, 1, 0, 1};
  EXPECT_EQ(failure(r), "render request requires at least two x/y points per dimension");

  auto q = MapRenderRequest::contour_only(grid_field(10, 10));
  q.projected_domain = ProjectedDomain{{1, 2}, {1}, 0, 1, 0, 1};
  EXPECT_EQ(failure(q), "render request requires matching projected x/y arrays");
  q.projected_domain = ProjectedDomain{{1, 2}, {1, 2}, 0, 1, 0, 1};
  EXPECT_EQ(failure(q), "field grid shape does not match render layer length for projected_domain: expected 100, got 2");
  q.projected_domain.reset();
  q.wind_barbs.push_back(WindBarbLayer{{1}, {1}, 1, 1, {}, 1, 10});
  // This contour layer has the right length, so the barb error is the one reported.
  q.contours.push_back(ContourLayer{std::vector<float>(100), {1.0}, {}, 1, false, false});
  EXPECT_EQ(failure(q), "field grid shape does not match render layer length for wind_barb_u: expected 100, got 1");
  // The barbs are still wrong, yet the contour is now named: contours are checked before barbs.
  q.contours[0].values.resize(3);
  EXPECT_EQ(failure(q), "field grid shape does not match render layer length for contour: expected 100, got 3");
  RgbaGridField rg{LatLonGrid{std::vector<float>(100), std::vector<float>(100), 10, 10}, std::vector<Color>(99)};
  // With contour and barbs both still faulty, the colour grid is reported ahead of them.
  q.rgba_grid = rg;
  EXPECT_EQ(failure(q), "field grid shape does not match render layer length for rgba_grid: expected 100, got 99");
}

TEST(BuildColormap, PresetAndDiscreteScales) {
  const auto m = build_colormap(ColorScale::preset(WeatherPreset::Cin), colormap_options(MapRenderRequest::contour_only(grid_field(2, 2))));
  // contour_only options split the 13 levels eight-fold.
  EXPECT_EQ(m.levels.size(), 97u);
  EXPECT_EQ(m.colorbar_levels.size(), 13u);
  EXPECT_TRUE(m.under);
}

TEST(Presentation, ModesAndLinework) {
  using presentation::RenderPresentation;
  const auto p0 = RenderPresentation::for_mode(ProductVisualMode::FilledMeteorology);
  // An empty result means that this mode does not draw the role at all; panel mode below does give
  // role 4 a style.
  EXPECT_FALSE(p0.linework_style(4, {1, 2, 3, 255}, 3));
  // Here the caller's colour is kept and width 0 is raised to 1, whereas role 3 below ignores the
  // width of 7 it is given.
  EXPECT_EQ(p0.linework_style(5, {1, 2, 3, 255}, 0), std::make_pair(Rgba{1, 2, 3, 255}, 1u));
  EXPECT_EQ(p0.linework_style(3, {}, 7), std::make_pair(Rgba{22, 26, 32, 220}, 2u));
  const auto p4 = RenderPresentation::for_mode(ProductVisualMode::PanelMember);
  EXPECT_EQ(p4.margin_px, 8u);
  EXPECT_EQ(p4.colorbar_inset_px, 42u);
  EXPECT_EQ(p4.linework_style(4, {}, 1), std::make_pair(Rgba{150, 158, 168, 70}, 1u));
  // A role without a style of its own keeps the caller's colour and width.
  EXPECT_EQ(p4.linework_style(200, {9, 9, 9, 9}, 4), std::make_pair(Rgba{9, 9, 9, 9}, 4u));
  const auto p1 = RenderPresentation::for_mode(ProductVisualMode::UpperAirAnalysis);
  EXPECT_EQ(p1.map_color, (Rgba{238, 235, 227, 255}));
  EXPECT_EQ(p1.linework_style(2, {}, 5), std::make_pair(Rgba{68, 76, 86, 255}, 1u));
}

TEST(Colors, HexAndGradients) {
  EXPECT_EQ(Rgba::from_hex("##ff8000"), (Rgba{255, 128, 0, 255}));
  // A pair that is not hexadecimal reads as 0 without failing the whole colour; digits after the
  // sixth are ignored, so alpha stays 255.
  EXPECT_EQ(Rgba::from_hex("#zz8000"), (Rgba{0, 128, 0, 255}));
  EXPECT_EQ(Rgba::from_hex("#ff800080"), (Rgba{255, 128, 0, 255}));
  const std::vector<Rgba> bw = {{0, 0, 0, 255}, {255, 255, 255, 255}};
  // The midpoint 127.5 rounds up to 128.
  EXPECT_EQ(color::lerp_rgba(bw, 3), (std::vector<Rgba>{{0, 0, 0, 255}, {128, 128, 128, 255}, {255, 255, 255, 255}}));
  EXPECT_EQ(color::lerp_rgba(bw, 1), (std::vector<Rgba>{{0, 0, 0, 255}}));
  // A single stop has no neighbour to blend with and is repeated.
  EXPECT_EQ(color::lerp_rgba({{1, 2, 3, 4}}, 2), (std::vector<Rgba>{{1, 2, 3, 4}, {1, 2, 3, 4}}));
  EXPECT_TRUE(color::lerp_rgba(bw, 0).empty());
}

}  // namespace
}  // namespace ombrix_render::render
