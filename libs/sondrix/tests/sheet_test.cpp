// The full sounding sheet, decoded by Pillow.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "sheet_fixture.hpp"
#include "sondrix/render/canvas.hpp"
#include "sondrix/render/compositor.hpp"

namespace {

namespace fs = std::filesystem;
namespace compositor = sondrix::render::compositor;
using sondrix::render::canvas::Color;
using sondrix::render::canvas::kBackground;
using sondrix::render::canvas::rgba;

// Image data as decoded by the script, four bytes per pixel, row by row. The width is fixed at
// 2400 and nothing is bounds checked, so confirm the size of rgba before calling at().
struct Decoded {
  std::string header;  // "RGBA 2400 1800 IHDR IDAT IEND"
  std::vector<std::uint8_t> rgba;
  Color at(int x, int y) const {
    // Pixel (5, 1700) starts at byte (1700 * 2400 + 5) * 4 = 16320020. The casts keep the
    // arithmetic in std::size_t.
    const auto* p = rgba.data() + (std::size_t(y) * 2400 + std::size_t(x)) * 4;
    return sondrix::render::canvas::rgba(p[0], p[1], p[2], p[3]);
  }
};

// The PNG goes to disk, an external Python script turns it into raw bytes in a second file, and
// the script's standard output becomes the header. Each caller passes its own name so that the
// tests don't overwrite one another's files.
Decoded decode_with_pillow(const std::vector<std::uint8_t>& png, const std::string& name) {
  const fs::path dir = fs::path(OMBRIX_TEST_BINARY_DIR) / "sheets";
  fs::create_directories(dir);
  const fs::path file = dir / (name + ".png"), raw = dir / (name + ".rgba");
  // The temporary stream closes at the end of this statement, so the PNG is flushed before the
  // script opens it.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  const std::string cmd = std::string("\"") + OMBRIX_PYTHON + "\" \"" + OMBRIX_TEST_DIR +
                          "/fixtures/png_to_rgba.py\" \"" + file.string() + "\" \"" + raw.string() + "\"";
  Decoded out;
  // If the process can't be started the header stays empty, and the first assertion in
  // expect_sheet_frame reports it.
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out.header += buf;
    pclose(p);
  }
  while (!out.header.empty() && out.header.back() == '\n') out.header.pop_back();
  std::ifstream in(raw, std::ios::binary);
  out.rgba.assign(std::istreambuf_iterator<char>(in), {});
  return out;
}

// Checks what the sheets share whatever the sounding. Header and size come first because the pixel
// checks below index the buffer unchecked.
void expect_sheet_frame(const Decoded& d) {
  ASSERT_EQ(d.header, "RGBA 2400 1800 IHDR IDAT IEND");
  ASSERT_EQ(d.rgba.size(), 2400u * 1800u * 4u);
  const Color divider = rgba(50, 50, 70);
  for (int x = 0; x < 2400; ++x) EXPECT_EQ(d.at(x, 1164), divider) << x;
  // Starts under the 44-row title bar (rows 0 to 43) and stops just above the horizontal divider
  // at row 1164.
  for (int y = 44; y <= 1163; ++y) EXPECT_EQ(d.at(1680, y), divider) << y;
  for (int x = 1680; x < 2400; ++x) EXPECT_EQ(d.at(x, 644), divider) << x;
  EXPECT_EQ(d.at(2, 2), rgba(30, 30, 50));      // title bar
  EXPECT_EQ(d.at(2399, 43), rgba(30, 30, 50));
  for (int y : {746, 747, 896, 897, 1005, 1006, 1088, 1089}) {  // gaps between the panels
    for (int x : {1681, 2000, 2399}) EXPECT_EQ(d.at(x, y), kBackground) << x << "," << y;
  }
  // Panel frames: outer border and the inner tone.
  for (int y : {748, 898, 1007, 1090}) EXPECT_EQ(d.at(1800, y), rgba(60, 60, 85)) << y;
  EXPECT_EQ(d.at(1800, 645), rgba(40, 40, 60));  // the SARS border's row 644 lies under the divider
  EXPECT_EQ(d.at(1682, 1092), rgba(18, 18, 32));  // placeholder body
  EXPECT_EQ(d.at(1681, 1091), rgba(40, 40, 60));
  EXPECT_EQ(d.at(5, 1700), rgba(0, 0, 0));       // parameter table background
  EXPECT_EQ(d.at(782, 1300), rgba(80, 80, 80));  // its divider at c2 - 10
}

TEST(Sheet, SupercellSheet) {
  const auto profile = sondrix::testing::supercell_profile();
  const auto params = compositor::compute_all_params(profile);
  const auto png = compositor::render_full_sounding(profile, params);
  // A PNG opens with an 8-byte signature and a 25-byte IHDR chunk, 33 bytes together. The chunk's
  // type follows its 4-byte length, hence bytes 12 to 15 below.
  ASSERT_GE(png.size(), 33u);
  EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
  const Decoded d = decode_with_pillow(png, "supercell");
  expect_sheet_frame(d);
  // The hodograph was drawn: its panel colour at the top-left inside.
  EXPECT_EQ(d.at(1685, 100), rgba(18, 18, 32));
  EXPECT_EQ(d.at(1681, 44), rgba(50, 50, 70));
  // Skew-T composited under the title bar: its inset border at pw = 1176.
  EXPECT_EQ(d.at(1176, 44 + 5), rgba(50, 50, 70));
}

// The column ends at 560 hPa, roughly 4.6 km above ground, so there is no wind at 6 km. The frame
// must still be complete.
TEST(Sheet, ProfileBelowSixKilometresLeavesTheHodographRegionBlank) {
  const auto profile = sondrix::testing::make_profile({{965, 31.0, 20.0}, {700, 10.0, -8.0}, {560, 0.0, -15.0}},
                                                      10.0, sondrix::testing::supercell_winds(), 300.0,
                                                      {"", "", 0, 0, 0});
  const auto params = compositor::compute_all_params(profile);
  const Decoded d = decode_with_pillow(compositor::render_full_sounding(profile, params), "shallow");
  expect_sheet_frame(d);
  // Covers the area strictly inside the dividers at column 1680 and row 644. It stops at the first
  // bad pixel, since a drawn hodograph could otherwise log thousands of failures.
  for (int y = 44; y <= 643; ++y) {
    for (int x = 1681; x < 2400; ++x) {
      if (d.at(x, y) != kBackground) {
        ADD_FAILURE() << "hodograph region pixel " << x << "," << y;
        return;
      }
    }
  }
}

TEST(Sheet, CalmWindsAndNoLfcStillMakeASheet) {
  // A stable winter sounding under a calm wind: no parcel, no motions.
  const auto profile = sondrix::testing::make_profile(sondrix::testing::winter_inversion(), 10.0,
                                                      {{0, 0.0, 0.0}, {20000, 0.0, 0.0}});
  const auto params = compositor::compute_all_params(profile);
  EXPECT_TRUE(std::isnan(params.sfc_parcel.lfc_pres));
  expect_sheet_frame(decode_with_pillow(compositor::render_full_sounding(profile, params), "calm"));
  EXPECT_TRUE(compositor::slinky_points(profile, params).empty());
}

TEST(Sheet, SlinkyPointsFollowTheTraceOrder) {
  const auto profile = sondrix::testing::supercell_profile();
  auto params = compositor::compute_all_params(profile);
  // Only the surface pressure, 700 and 500 can yield points. 2000 hPa lies below the ground, and
  // the negative, zero, NaN and infinite entries must be dropped without disturbing the order of
  // the rest.
  params.sfc_parcel.trace_pres = {2000.0, profile.pres[profile.sfc], -5.0, 0.0, 700.0, NAN, INFINITY, 500.0};
  const auto points = compositor::slinky_points(profile, params);
  ASSERT_EQ(points.size(), 3u);
  // Heights count from the ground: the fixture's surface lies at 300 m, yet the first point is at
  // 0.
  EXPECT_EQ(points[0].height_m, 0.0);
  EXPECT_LT(points[1].height_m, points[2].height_m);
  // Points are storm-relative, with the right-mover's motion subtracted from the wind.
  EXPECT_NEAR(points[0].u, profile.u[profile.sfc] - params.bunkers_right.first, 1e-9);
  // One NaN component is enough to make the motion unusable, so no points come back even though
  // the trace still holds valid pressures.
  params.bunkers_right = {NAN, 0.0};
  EXPECT_TRUE(compositor::slinky_points(profile, params).empty());
}

}  // namespace
