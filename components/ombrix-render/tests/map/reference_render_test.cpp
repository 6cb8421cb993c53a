// Reference renders of synthetic fields over the basemap: a Lambert CONUS-like
// map, a global latitude/longitude map and a polar stereographic map, checked
// by structure (size, frame, colour bar, linework), and concurrent renders
// checked byte for byte against serial ones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ombrix_render/features.hpp"
#include "ombrix_render/renderer.hpp"
#include "ombrix_render/render/pipeline.hpp"
#include "ombrix_render/text.hpp"
#include "synthetic_maps.hpp"
#include "../test_support.hpp"

namespace ombrix_render {
namespace {

using namespace request;
using render::PngWriteOptions;
using testing::GridLatLon;

std::filesystem::path out_dir() { return testing::scratch_dir("reference_renders"); }

std::vector<std::uint8_t> png_bytes(const image::RgbaImage& img) {
  return render::encode_rgba_png_profile_with_options(img, PngWriteOptions{}).first;
}

// Pixels of the colour per row band: fraction of pixels in rows [y0, y1) that differ from `bg`.
double ink_fraction(const image::RgbaImage& img, std::uint32_t x0, std::uint32_t x1, std::uint32_t y0,
                    std::uint32_t y1, color::Rgba bg) {
  std::size_t ink = 0, total = 0;
  for (std::uint32_t y = y0; y < y1; ++y) {
    for (std::uint32_t x = x0; x < x1; ++x) {
      ink += img.get(x, y) != bg;
      ++total;
    }
  }
  return total ? double(ink) / double(total) : 0.0;
}

// The domain-frame rectangle (opaque black, 3 px): left and right edges on the
// middle row, top and bottom from the black run down the left edge.
struct FoundFrame {
  std::uint32_t left = 0, right = 0, top = 0, bottom = 0;
};
std::optional<FoundFrame> find_domain_frame(const image::RgbaImage& img) {
  constexpr color::Rgba black{0, 0, 0, 255};
  const std::uint32_t mid = img.height / 2;
  std::optional<std::uint32_t> left, right;
  for (std::uint32_t x = 0; x < img.width && !left; ++x)
    if (img.get(x, mid) == black) left = x;
  for (std::uint32_t x = img.width; x-- > 0 && !right;)
    if (img.get(x, mid) == black) right = x;
  if (!left || !right || *right <= *left) return std::nullopt;
  const std::uint32_t col = *left + 1;
  std::uint32_t top = mid, bottom = mid;
  while (top > 0 && img.get(col, top - 1) == black) --top;
  while (bottom + 1 < img.height && img.get(col, bottom + 1) == black) ++bottom;
  return FoundFrame{*left, *right, top, bottom};
}

// Checks a rendered map by structure: a domain frame around the data, a
// title above it, and under it a colour bar with its border, distinct bins and
// labels above the bar.
void expect_map_structure(const image::RgbaImage& img, const presentation::RenderPresentation& pres) {
  const auto frame = find_domain_frame(img);
  ASSERT_TRUE(frame);
  EXPECT_GT(frame->right - frame->left, img.width / 2);
  EXPECT_GT(frame->bottom - frame->top, img.height / 2);
  EXPECT_GT(ink_fraction(img, frame->left + 4, frame->right - 3, frame->top + 4, frame->bottom - 3, pres.map_color),
            0.95);
  EXPECT_GT(ink_fraction(img, frame->left, frame->right, 0, frame->top - 2, pres.canvas_color), 0.005);
  std::optional<std::uint32_t> bar_top;
  const std::uint32_t cx = (frame->left + frame->right) / 2;
  for (std::uint32_t y = frame->bottom + 1; y < img.height && !bar_top; ++y)
    if (img.get(cx, y) == pres.colorbar_border_color && img.get(cx + 7, y) == pres.colorbar_border_color) bar_top = y;
  ASSERT_TRUE(bar_top);
  std::uint32_t bar_left = cx, bar_right = cx;
  while (bar_left > 0 && img.get(bar_left - 1, *bar_top) == pres.colorbar_border_color) --bar_left;
  while (bar_right + 1 < img.width && img.get(bar_right + 1, *bar_top) == pres.colorbar_border_color) ++bar_right;
  EXPECT_GE(bar_left, frame->left);
  EXPECT_LE(bar_right, frame->right);
  EXPECT_GT(bar_right - bar_left, (frame->right - frame->left) / 3);
  const std::uint32_t inside = *bar_top + 4;
  EXPECT_NE(img.get(bar_left + 4, inside), img.get(bar_right - 4, inside));
  EXPECT_GT(ink_fraction(img, bar_left, bar_right, *bar_top - 24, *bar_top - 4, pres.canvas_color), 0.02);
}

TEST(ReferenceRender, LambertConusMapHasFrameColourBarAndLinework) {
  if (!testing::basemap_available()) GTEST_SKIP() << "OMBRIX_BASEMAP_DIR not set to the basemap folder";
  const GridLatLon g = testing::lambert_grid(180, 106, 30'000.0);
  auto req = testing::lambert_reference_request(g, 6);
  ASSERT_GT(req.line_overlays.size(), 50u);
  ASSERT_FALSE(req.polygon_fills.empty());
  const QuillRenderer renderer;
  const auto path = out_dir() / "lambert_conus.png";
  const auto timing = renderer.save_png_profile_with_options(req, path, PngWriteOptions{});
  EXPECT_GT(std::filesystem::file_size(path), 10'000u);
  EXPECT_EQ(timing.render_encode_ms, timing.render_to_image_ms + timing.png_encode_ms);
  EXPECT_EQ(timing.write_ms, timing.file_write_ms);

  const auto img = renderer.render_image(req);
  ASSERT_EQ(img.width, 1100u);
  ASSERT_EQ(img.height, 850u);
  const auto pres = presentation::RenderPresentation::for_mode(req.visual_mode);
  EXPECT_EQ(img.get(2, 2), pres.canvas_color);
  expect_map_structure(img, pres);
  // Supersampled, the same structure comes back at the requested size.
  req.supersample_factor = 2;
  const auto big = renderer.render_image(req);
  ASSERT_EQ(big.width, 1100u);
  ASSERT_EQ(big.height, 850u);
  EXPECT_EQ(big.get(0, 400), (color::Rgba{0, 0, 0, 0}));
  EXPECT_EQ(big.get(1099, 849), (color::Rgba{0, 0, 0, 0}));
  renderer.save_png_profile_with_options(req, out_dir() / "lambert_conus_ss2.png", PngWriteOptions{});
}

// At 400 px the title band is about 330 px wide: the layout's size class would
// cut the title to "500 mb Height, ...", so two titles that differ in their
// last word only would draw the same band. Set smaller, the whole title shows.
TEST(ReferenceRender, NarrowCanvasShowsTheWholeTitle) {
  const GridLatLon g = testing::lambert_grid(60, 36, 90'000.0);
  const QuillRenderer renderer;
  const auto title_band = [&](const char* title) {
    auto req = testing::lambert_reference_request(g, 6);
    req.width = 400;
    req.height = 300;
    req.title = title;
    const auto img = renderer.render_image(req);
    const auto frame = find_domain_frame(img);
    EXPECT_TRUE(frame);
    std::vector<color::Rgba> band;
    for (std::uint32_t y = 0; frame && y + 2 < frame->top; ++y)
      for (std::uint32_t x = 0; x < img.width; ++x) band.push_back(img.get(x, y));
    return band;
  };
  const auto winds = title_band("500 mb Height, Temperature and Winds");
  EXPECT_NE(winds, title_band("500 mb Height, Temperature and Gusts"));
  EXPECT_FALSE(winds.empty());
}

// The data fill the frame up to its top, where the title rule for a domain
// frame (a line height and a gap above the data) would lift the title to the
// very top edge of the image; it keeps the layout's top margin instead.
TEST(ReferenceRender, TitleKeepsTheTopMargin) {
  const GridLatLon g = testing::lambert_grid(60, 60, 60'000.0);
  auto req = testing::lambert_reference_request(g, 6);
  req.subtitle_left.reset();
  req.subtitle_right.reset();
  const auto layout = render::compute_layout(req.width, req.height, true, true,
                                             presentation::RenderPresentation::for_mode(req.visual_mode),
                                             req.chrome_scale);
  // The blank rows above the title's ink when it is drawn at the top edge.
  auto probe = image::RgbaImage::filled(req.width, 80, {255, 255, 255, 255});
  text::draw_text_inner(probe, "2 m temperature", 0, 0, {0, 0, 0, 255}, layout.text_size_class, true, 1.0f);
  std::uint32_t lead = 0;
  while (lead < probe.height && ink_fraction(probe, 0, probe.width, lead, lead + 1, {255, 255, 255, 255}) == 0) ++lead;
  ASSERT_LT(lead, probe.height);

  const auto img = QuillRenderer{}.render_image(req);
  const auto pres = presentation::RenderPresentation::for_mode(req.visual_mode);
  const auto frame = find_domain_frame(img);
  ASSERT_TRUE(frame);
  std::uint32_t first_ink = 0;
  while (first_ink < frame->top && ink_fraction(img, 0, img.width, first_ink, first_ink + 1, pres.canvas_color) == 0)
    ++first_ink;
  ASSERT_LT(first_ink, frame->top - 2) << "no title drawn";
  EXPECT_GE(first_ink, layout.title_y + lead);
}

// Even-odd containment of a projected point in the land fills, as the raster fill decides it.
bool on_land(const std::vector<ProjectedPolygonFill>& fills, double x, double y) {
  bool inside = false;
  for (const auto& fill : fills) {
    if (fill.role != static_cast<std::uint8_t>(PolygonRole::Land)) continue;
    for (const auto& ring : fill.rings) {
      for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
        const auto [xi, yi] = ring[i];
        const auto [xj, yj] = ring[j];
        if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) inside = !inside;
      }
    }
  }
  return inside;
}

TEST(ReferenceRender, LandFillsCoverLandNotSeaOnConicAndPolarMaps) {
  if (!testing::basemap_available()) GTEST_SKIP() << "OMBRIX_BASEMAP_DIR not set to the basemap folder";
  // The Antarctic ring of the land layer wraps the whole cone of a northern conic or polar
  // map; kept whole, it turned every sea into land and every land into sea.
  struct Case {
    const char* name;
    GridLatLon grid;
    projection::ProjectionSpec spec;
  };
  const Case cases[] = {{"lambert", testing::lambert_grid(180, 106, 30'000.0), projection::ProjectionSpec::infer()},
                        {"polar", testing::polar_grid(121, 60'000.0),
                         projection::ProjectionSpec::polar_stereographic(false, 60.0, -105.0)}};
  struct Place {
    const char* name;
    double lon, lat;
    bool land;
  };
  const Place places[] = {{"Kansas", -98.0, 38.5, true},         {"Ontario", -85.0, 50.0, true},
                          {"Pacific", -130.0, 35.0, false},       {"Gulf of Mexico", -90.0, 26.0, false},
                          {"Atlantic", -65.0, 32.0, false}};
  for (const auto& c : cases) {
    projected_map::ProjectedMapOptions opts;
    opts.projection = c.spec;
    opts.basemap = false;
    const auto map = projected_map::build_projected_map_with_options(c.grid.lat, c.grid.lon, opts);
    const auto projector = projection::resolved_projector(c.grid.lat, c.grid.lon, opts);
    ASSERT_FALSE(map.polygons.empty()) << c.name;
    for (const auto& place : places) {
      const auto [x, y] = projector.project(place.lon, place.lat);
      EXPECT_EQ(on_land(map.polygons, x, y), place.land) << c.name << ": " << place.name;
    }
  }
}

TEST(ReferenceRender, GlobalAndPolarMapsFillTheirFrames) {
  if (!testing::basemap_available()) GTEST_SKIP() << "OMBRIX_BASEMAP_DIR not set to the basemap folder";
  struct Case {
    const char* name;
    GridLatLon grid;
    projection::ProjectionSpec spec;
    std::optional<projected_map::Bounds> bounds;
  };
  const Case cases[] = {
      {"global_latlon.png", testing::global_grid(180, 91), projection::ProjectionSpec::geographic(),
       projected_map::Bounds{-180, 180, -90, 90}},
      {"polar_stereographic.png", testing::polar_grid(121, 60'000.0),
       projection::ProjectionSpec::polar_stereographic(false, 60.0, -105.0), std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto values = testing::temperature_field(c.grid);
    Field2D field = Field2D::create("Temperature", "degC", testing::render_grid(c.grid), values);
    std::vector<double> levels;
    for (int t = -60; t <= 45; t += 5) levels.push_back(t);
    auto req = MapRenderRequest::for_palette_fill(field, WeatherPalette::Temperature, levels, ExtendMode::Both);
    req.colorbar = true;
    req.domain_frame = DomainFrameStyle{};
    projected_map::ProjectedMapOptions opts;
    opts.projection = c.spec;
    opts.bounds = c.bounds;
    opts.target_aspect =
        render::map_frame_aspect_ratio_for_mode_with_domain_frame(req.visual_mode, 1100, 850, true, true, true);
    req.apply_projected_map(projected_map::build_projected_map_with_options(c.grid.lat, c.grid.lon, opts));
    std::vector<double> iso;
    for (int t = -60; t <= 45; t += 10) iso.push_back(t);
    req.add_contour_field(field, iso, ContourStyle{Color{30, 30, 30, 255}, 1, true, false});
    const QuillRenderer renderer;
    const auto path = out_dir() / c.name;
    renderer.save_png_profile_with_options(req, path, PngWriteOptions{});
    const auto img = renderer.render_image(req);
    EXPECT_EQ(img.width, 1100u);
    EXPECT_EQ(img.height, 850u);
    expect_map_structure(img, presentation::RenderPresentation::for_mode(req.visual_mode));
  }
}

TEST(ReferenceRender, ConcurrentRendersMatchSerialBytes) {
  const GridLatLon g = testing::lambert_grid(120, 72, 45'000.0);
  std::vector<MapRenderRequest> requests;
  for (int i = 0; i < 8; ++i) {
    auto req = testing::lambert_reference_request(g, 5 + i % 3, i % 4 == 3 ? 2 : 1);
    req.title = "Panel " + std::to_string(i);
    req.width = 500 + 20 * std::uint32_t(i % 2);
    req.height = 380;
    if (i % 2) req.domain_frame = DomainFrameStyle{};
    requests.push_back(std::move(req));
  }
  const QuillRenderer renderer;
  std::vector<std::vector<std::uint8_t>> serial;
  for (const auto& r : requests) serial.push_back(png_bytes(renderer.render_image(r)));
  std::vector<std::vector<std::uint8_t>> parallel(requests.size());
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Each thread renders every request, starting at a different one, twice:
      // the second round runs on warm per-thread caches and pools.
      for (int round = 0; round < 2; ++round) {
        for (std::size_t k = 0; k < requests.size(); ++k) {
          const std::size_t i = (t + k) % requests.size();
          auto bytes = png_bytes(renderer.render_image(requests[i]));
          if (i == t && round == 1) parallel[i] = std::move(bytes);
          else if (bytes != serial[i]) parallel[i].clear();
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(parallel[i], serial[i]) << "request " << i;
  }
}

}  // namespace
}  // namespace ombrix_render
