// GLM lightning pieces that need no GLM file: folder entries, the data folder
// from the environment, box tests across the date line, times and markers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>

#include "ombrix_products/error.hpp"
#include "ombrix_products/lightning.hpp"
#include "temp_folder.hpp"

namespace lightning = ombrix_products::lightning;
namespace fs = std::filesystem;
using lightning::UtcNanos;

namespace {

UtcNanos at(int seconds, int nanos = 0) {
  return UtcNanos{std::chrono::sys_days{std::chrono::year{2024} / 12 / 31}} + std::chrono::hours{20} +
         std::chrono::seconds{seconds} + std::chrono::nanoseconds{nanos};
}

lightning::GlmFlash flash(double lat, double lon, UtcNanos t, std::optional<double> area = std::nullopt) {
  lightning::GlmFlash f;
  f.lat = lat;
  f.lon = lon;
  f.time_utc = t;
  f.area_m2 = area;
  return f;
}

}  // namespace

TEST(GlmEntries, OnlyNcNamesInAnyCase) {
  ombrix_products::testing::TempFolder dir;
  for (const char* name : {"a.NC", "b.nc", ".nc", "c.nc.tmp", "d.ncx", "nc"}) std::ofstream(dir.path() / name) << "x";
  std::vector<std::string> kept;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    if (auto path = lightning::filter_glm_entry(entry)) kept.push_back(path->filename().string());
  }
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"a.NC", "b.nc"}));
}

TEST(GlmEntries, EmptyAndMissingFolders) {
  ombrix_products::testing::TempFolder dir;
  try {
    lightning::collect_glm_flashes(dir.path());
    FAIL();
  } catch (const ombrix_products::ProductsError& e) {
    EXPECT_EQ(e.display(), "no .nc GLM files found in " + dir.path().string());
  }
  EXPECT_THROW(lightning::collect_glm_flashes(dir.path() / "missing"), fs::filesystem_error);
  // A file where the folder should be cannot be listed.
  std::ofstream(dir.path() / "plain.nc") << "x";
  EXPECT_THROW(lightning::collect_glm_flashes(dir.path() / "plain.nc"), fs::filesystem_error);
}

TEST(GlmDataDir, EnvironmentOrder) {
  ::setenv("OMBRIX_GLM_DIR", "", 1);
  ::setenv("QVZ_GLM_DIR", "/q", 1);
  EXPECT_EQ(lightning::default_glm_data_dir(), fs::path(""));
  ::unsetenv("OMBRIX_GLM_DIR");
  EXPECT_EQ(lightning::default_glm_data_dir(), fs::path("/q"));
  ::unsetenv("QVZ_GLM_DIR");
  ::unsetenv("USERPROFILE");
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(lightning::default_glm_data_dir(), fs::path("/home/u/strikelab/data/glm"));
}

TEST(GlmBounds, RefusedAndWrapped) {
  for (const lightning::Bounds4 bad : {lightning::Bounds4{0, 10, 20, 20}, lightning::Bounds4{0, 10, 20, 91},
                                       lightning::Bounds4{NAN, 10, 20, 30}}) {
    EXPECT_THROW(lightning::normalized_bounds(bad), ombrix_products::ProductsError);
  }
  EXPECT_EQ(lightning::normalized_bounds({-180, 190, 0, 1}), (lightning::Bounds4{180, -170, 0, 1}));
  const lightning::Bounds4 dateline{170, -170, 10, 30};
  EXPECT_TRUE(lightning::normalize_bounds_item(flash(20, 175, at(0)), dateline));
  EXPECT_TRUE(lightning::normalize_bounds_item(flash(20, -175, at(0)), dateline));
  EXPECT_FALSE(lightning::normalize_bounds_item(flash(20, 0, at(0)), dateline));
  EXPECT_FALSE(lightning::normalize_bounds_item(flash(31, 175, at(0)), dateline));
  EXPECT_TRUE(lightning::normalize_bounds_item(flash(20, 0, at(0)), {-180, 179.5, 10, 30}));
}

// The box in each form a request may give it: which of a few flashes it keeps, where the map of it
// is centred, and that its frame holds every flash it keeps.
TEST(GlmBounds, EachFormOfABoxKeepsFramesAndCentresItsFlashes) {
  const std::vector<lightning::GlmFlash> flashes = {flash(20, -100, at(0)), flash(20, 0, at(0)),
                                                    flash(20, 100, at(0)),  flash(20, 175, at(0)),
                                                    flash(20, -175, at(0)), flash(20, 180, at(0)),
                                                    flash(40, 0, at(0))};
  struct Case {
    lightning::Bounds4 bounds;
    std::vector<double> kept_lons;
    double centre;
  };
  const std::vector<double> every = {-100, 0, 100, 175, -175, 180};
  const Case cases[] = {
      {{-180, 180, 10, 30}, every, 0},  // west and east one meridian, a whole turn apart
      {{0, 360, 10, 30}, every, 0},
      {{-360, 0, 10, 30}, every, 0},
      {{180, -180, 10, 30}, every, 0},
      {{-179.9, 179.9, 10, 30}, every, 0},  // within a degree of a turn
      {{170, -170, 10, 30}, {175, -175, 180}, 180},
      {{-110, -75, 10, 30}, {-100}, -92.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bounds[0] << ".." << c.bounds[1]);
    std::vector<lightning::GlmFlash> kept;
    for (const auto& f : flashes) {
      if (lightning::normalize_bounds_item(f, c.bounds)) kept.push_back(f);
    }
    std::vector<double> lons;
    for (const auto& f : kept) lons.push_back(f.lon);
    EXPECT_EQ(lons, c.kept_lons);

    lightning::GlmLightningRenderRequest request;
    request.bounds = c.bounds;
    const auto map = lightning::lightning_map_request(request, kept, at(0));
    ASSERT_TRUE(map.projected_domain.has_value());
    const auto& d = *map.projected_domain;
    ASSERT_TRUE(d.seam_central_lon.has_value());
    EXPECT_DOUBLE_EQ(*d.seam_central_lon, c.centre);
    ASSERT_EQ(map.point_markers.size(), 2 * kept.size());
    for (const auto& m : map.point_markers) {
      EXPECT_TRUE(m.x > d.x_min && m.x < d.x_max && m.y > d.y_min && m.y < d.y_max) << m.x << ", " << m.y;
    }
  }
}

TEST(GlmTimes, FractionDigits) {
  EXPECT_EQ(lightning::format_utc(at(59)), "2024-12-31T20:00:59Z");
  EXPECT_EQ(lightning::format_utc(at(1, 500000000)), "2024-12-31T20:00:01.500Z");
  EXPECT_EQ(lightning::format_utc(at(1, 1000)), "2024-12-31T20:00:01.000001Z");
  EXPECT_EQ(lightning::format_utc(at(1, 7)), "2024-12-31T20:00:01.000000007Z");
}

TEST(GlmMarkers, AgeColourSizeOrderAndPlace) {
  const auto projection = ombrix_render::projection::LambertConformal::create(30, 60, -95, 35);
  const UtcNanos reference = at(3600);
  const std::vector<lightning::GlmFlash> flashes = {
      flash(35, -95, reference, 1e9),                              // newest, large
      flash(36, -90, reference - std::chrono::minutes{30}),         // exactly the window old
      flash(34, -100, reference - std::chrono::minutes{15}, 1e6),  // half the window
      flash(33, -99, reference + std::chrono::minutes{5}),          // in the future: age 0
  };
  const auto markers = lightning::lightning_point_overlays(flashes, reference, projection, 30.0);
  ASSERT_EQ(markers.size(), 4u);
  // Oldest first; equal ages keep their order, so the newest are drawn last.
  EXPECT_EQ(markers[0].color, (ombrix_render::request::Color{163, 8, 21, 255}));
  EXPECT_EQ(markers[1].color, (ombrix_render::request::Color{255, 160, 48, 255}));
  EXPECT_EQ(markers[2].color, (ombrix_render::request::Color{255, 255, 255, 255}));
  EXPECT_EQ(markers[2].size_px, 12u);
  EXPECT_EQ(markers[1].size_px, 4u);
  // Flashes built by a caller rather than read from a file may carry any area: a NaN area marks
  // as small as no area at all, an infinite one as large as the largest.
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  for (const auto& [area, size] : std::vector<std::pair<double, std::uint32_t>>{{nan, 4u}, {inf, 12u}, {-inf, 4u}, {0.0, 4u}}) {
    const auto one = lightning::lightning_point_overlays({flash(35, -95, reference, area)}, reference, projection, 30.0);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].size_px, size) << area;
  }
  const auto [x, y] = projection.project(-90, 36);
  EXPECT_DOUBLE_EQ(markers[0].x, x);
  EXPECT_DOUBLE_EQ(markers[0].y, y);
  for (const auto& m : markers) {
    EXPECT_EQ(m.style, 1);  // plus
    EXPECT_EQ(m.line_width_px, 2u);
  }
  // A window below one minute counts as one minute.
  const auto short_window = lightning::lightning_point_overlays({flashes[2]}, reference, projection, 0.1);
  EXPECT_EQ(short_window[0].color, (ombrix_render::request::Color{163, 8, 21, 255}));
}

TEST(GlmMarkers, AgeColourStops) {
  // Age fractions of a 40-minute window: each stop itself, a boundary belongs to the lower
  // pair, and halfway between two stops each channel is rounded half away from zero.
  struct Case {
    double minutes;
    ombrix_render::request::Color color;
  };
  const Case cases[] = {
      {0.0, {255, 255, 255, 255}}, {5.0, {255, 243, 192, 255}}, {10.0, {255, 230, 128, 255}},
      {20.0, {255, 160, 48, 255}}, {25.0, {255, 109, 40, 255}}, {30.0, {255, 58, 31, 255}},
      {40.0, {163, 8, 21, 255}},   {90.0, {163, 8, 21, 255}},
  };
  const auto projection = ombrix_render::projection::LambertConformal::create(30, 60, -95, 35);
  const UtcNanos reference = at(7200);
  for (const auto& c : cases) {
    const auto age =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double, std::ratio<60>>(c.minutes));
    const auto m = lightning::lightning_point_overlays({flash(35, -95, reference - age)}, reference, projection, 40.0);
    EXPECT_EQ(m.at(0).color, c.color) << c.minutes << " min";
  }
}

// A flash on a node of the map's grid is marked exactly where the map puts that node.
TEST(GlmMarkers, PlacedWhereTheMapPutsTheirPoint) {
  struct Case {
    lightning::Bounds4 bounds;
    std::size_t row, column;
  };
  const Case cases[] = {
      {{-105, -80, 25, 45}, 10, 20},
      {{170, -170, 40, 60}, 30, 40},   // across the date line: the node lies east of it
      {{-10, 10, -45, -30}, 47, 0},    // a corner, in the southern hemisphere
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bounds[0]);
    lightning::GlmLightningRenderRequest request;
    request.bounds = c.bounds;
    const UtcNanos reference = at(0);
    // The node's latitude and longitude as the grid holds them (single precision).
    const auto empty = lightning::lightning_map_request(request, {}, reference);
    const std::size_t k = c.row * 48 + c.column;
    const double lat = empty.field.grid.lat[k], lon = empty.field.grid.lon[k];
    const auto map = lightning::lightning_map_request(request, {flash(lat, lon, reference)}, reference);
    // The flash's white marker over its dark outline.
    ASSERT_EQ(map.point_markers.size(), 2u);
    EXPECT_EQ(map.point_markers[0].color, (ombrix_render::request::Color{28, 28, 28, 255}));
    EXPECT_EQ(map.point_markers[1].color, (ombrix_render::request::Color{255, 255, 255, 255}));
    ASSERT_TRUE(map.projected_domain.has_value());
    for (const auto& marker : map.point_markers) {
      EXPECT_NEAR(marker.x, map.projected_domain->x[k], 1e-6);
      EXPECT_NEAR(marker.y, map.projected_domain->y[k], 1e-6);
    }
    EXPECT_EQ(map.subtitle_right, "1 flashes | recency <= 30 min");
  }
}

#ifdef GOES_FILES_DIR
// The fixture's two GLM files (netCDF4, offsets packed as _Unsigned int16 of 20 s windows).
TEST(GlmFiles, UnsignedOffsetsAndTheMap) {
  const fs::path glm = fs::path(GOES_FILES_DIR) / "glm";
  const auto collected = lightning::collect_glm_flashes(glm);
  EXPECT_EQ(collected.n_files, 2u);
  ASSERT_EQ(collected.flashes.size(), 50u);
  const UtcNanos start = UtcNanos{std::chrono::sys_days{std::chrono::year{2024} / 5 / 1}} + std::chrono::hours{20};
  bool late = false;
  for (const auto& f : collected.flashes) {
    // Raw counts above 32767 (offsets past about 7.5 s) read signed would fall before the file start.
    EXPECT_GE(f.time_utc, start);
    EXPECT_LT(f.time_utc, start + std::chrono::seconds{41});
    late = late || f.time_utc - start > std::chrono::seconds{8};
    ASSERT_TRUE(f.energy_j && f.area_m2);
    EXPECT_GT(*f.energy_j, 0.0);
    EXPECT_GT(*f.area_m2, 0.0);
  }
  EXPECT_TRUE(late);

  ombrix_products::testing::TempFolder out;
  lightning::GlmLightningRenderRequest request;
  request.data_dir = glm;
  request.domain = "  Pacific Southwest! ";
  request.domain_label = "Test";
  request.out_dir = (out.path() / "o").string();
  request.bounds = {-105, -80, 25, 45};
  request.width = 0;
  EXPECT_THROW(lightning::render_glm_lightning_map(request), ombrix_products::ProductsError);
  request.bounds = {-105, -80, 45, 25};
  request.width = 600;
  request.height = 520;
  EXPECT_THROW(lightning::render_glm_lightning_map(request), ombrix_products::ProductsError);
  EXPECT_FALSE(fs::exists(out.path() / "o"));

  request.bounds = {-105, -80, 25, 45};
  const auto report = lightning::render_glm_lightning_map(request);
  EXPECT_EQ(report.flash_count_in_domain, 50u);
  EXPECT_EQ(report.flash_count_drawn, 50u);
  EXPECT_EQ(report.png_path.parent_path().parent_path().parent_path().filename(), "pacific_southwest");
  EXPECT_TRUE(fs::is_regular_file(report.png_path));
  EXPECT_TRUE(fs::is_regular_file(report.data_json_path));

  // A domain text with no letter or digit still gets a folder of its own name.
  request.domain = " !?* ";
  const auto unnamed = lightning::render_glm_lightning_map(request);
  EXPECT_EQ(unnamed.png_path.parent_path().parent_path().parent_path(),
            fs::path(request.out_dir) / "lightning" / "default");
}

// A GLM file cut short, beside a whole one: the collection and the map fail
// naming the cut file, with the reader's own message after the name.
TEST(GlmFiles, AFileThatCannotBeReadIsNamed) {
  std::vector<fs::path> whole;
  for (const auto& entry : fs::directory_iterator(fs::path(GOES_FILES_DIR) / "glm")) {
    if (entry.path().extension() == ".nc") whole.push_back(entry.path());
  }
  std::sort(whole.begin(), whole.end());
  ASSERT_EQ(whole.size(), 2u);
  const auto size = fs::file_size(whole[1]);
  struct Case {
    std::uintmax_t kept;  // bytes of the second file left
    std::string message;  // the reader's message, or its start
  };
  const Case cases[] = {
      {8, "NetCDF read error: HDF5 error: "},  // the signature alone
      {size / 2, "variable not found: flash_lat"},
      {size - 1, "variable not found: flash_lat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kept);
    ombrix_products::testing::TempFolder dir;
    fs::copy_file(whole[0], dir.path() / whole[0].filename());
    const fs::path cut = dir.path() / whole[1].filename();
    fs::copy_file(whole[1], cut);
    fs::resize_file(cut, c.kept);
    const std::string named = "GLM file " + cut.string() + ": " + c.message;

    lightning::GlmLightningRenderRequest request;
    request.data_dir = dir.path();
    request.out_dir = (dir.path() / "out").string();
    request.bounds = {-105, -80, 25, 45};
    // The folder, the files a satellite batch fetched, and the lightning map.
    const std::function<void()> runs[] = {[&] { lightning::collect_glm_flashes(dir.path()); },
                                          [&] { lightning::collect_glm_files({whole[0], cut}, dir.path()); },
                                          [&] { lightning::render_glm_lightning_map(request); }};
    for (const auto& run : runs) {
      try {
        run();
        ADD_FAILURE() << "a cut GLM file was read";
      } catch (const ombrix_products::ProductsError& e) {
        EXPECT_EQ(e.kind(), ombrix_products::ProductsError::Kind::Other);
        EXPECT_EQ(e.display().substr(0, named.size()), named);
      }
    }
    EXPECT_FALSE(fs::exists(dir.path() / "out"));
  }
}
#endif
