// Single-band maps and RGB composites of synthetic scans written by
// tests/fixtures/make_goes_files.py (netCDF4), with numpy's GeoColor beside them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <oneapi/tbb/task_arena.h>

#include "../temp_folder.hpp"
#include "goes_fixtures.hpp"
#include "ombrix_products/geo_box.hpp"
#include "ombrix_products/lightning.hpp"
#include "ombrix_products/satellite/abi.hpp"
#include "ombrix_products/satellite/geostationary.hpp"
#include "ombrix_products/satellite/render.hpp"
#include "ombrix_products/satellite/rgb.hpp"
#include "ombrix_render/render/layout.hpp"
#include "ombrix_render/projection.hpp"
#include "ombrix_render/renderer.hpp"

namespace {

namespace srender = ombrix_products::satellite::render;
namespace rgb = ombrix_products::satellite::rgb;
namespace sabi = ombrix_products::satellite::abi;
using rgb::GoesAbiRgbCompositeStyle;
using Style = GoesAbiRgbCompositeStyle;
using ombrix_render::request::Color;

// West, east, south, north in degrees. The box lies well inside the scene_conus scan, so tests
// that use it read a window of the grid and not the whole of it.
constexpr srender::MapBounds kPacificSouthwest{-127.0, -111.0, 30.0, 44.5};
// Stands for a missing value throughout these tests. It compares unequal to itself, so results
// that may hold it are checked with isnan or byte by byte.
constexpr float kNotANumber = std::numeric_limits<float>::quiet_NaN();

using goes_fixtures::failure_of;
using goes_fixtures::manifest;

// The manifest maps a scene name to an object whose keys are channel numbers written as text. A
// scene or channel that is not there makes at() throw, which fails the test at this point.
std::string scene_file(const std::string& scene, int channel) {
  return manifest().at(scene).at(std::to_string(channel)).get<std::string>();
}

// Each key of the scene object must be a number, since stoi throws on other text; "13" becomes
// channel 13.
std::map<std::uint8_t, std::filesystem::path> scene_paths(const std::string& scene) {
  std::map<std::uint8_t, std::filesystem::path> out;
  for (const auto& [key, value] : manifest().at(scene).items()) out[std::stoi(key)] = value.get<std::string>();
  return out;
}

rgb::GoesAbiRgbCompositeRequest composite_request(Style style, const std::string& scene, srender::MapBounds bounds,
                                                  std::uint32_t width = 1400, std::uint32_t height = 1100) {
  // The lightning members are left at their defaults, so a composite has no flashes until a test
  // sets glm_data_dir or glm_files.
  rgb::GoesAbiRgbCompositeRequest r;
  r.domain_label = "Pacific Southwest";
  r.channel_paths = scene_paths(scene);
  r.bounds = bounds;
  r.width = width;
  r.height = height;
  r.style = style;
  return r;
}

// The view the composite builder chooses for its reference channel.
srender::GoesAbiMapView composite_view(const rgb::GoesAbiRgbCompositeRequest& r) {
  // The view must come from the reference channel's scene, because its rows and columns index that
  // channel's grid and other channels may have another resolution.
  const auto scene = sabi::read_goes_abi_scene(r.channel_paths.at(rgb::reference_channel(r.style)));
  // The first flag is false for composites and true for band maps further down, matching the
  // colorbar member of the two kinds of request. A different flag could change the aspect ratio,
  // and with it the window and the points kept.
  const double aspect = ombrix_render::render::map_frame_aspect_ratio_for_mode_with_domain_frame(
      ombrix_render::request::ProductVisualMode::OverlayAnalysis, r.width, r.height, false, true, true);
  return srender::goes_abi_map_view(scene, r.bounds, r.width, r.height, aspect,
                                    ombrix_products::geo::GeoBox::of(r.bounds).centre_lon());
}

// Reads a whole file as bytes. A file that cannot be opened gives an empty vector and no error, so
// callers check the size before they look inside.
std::vector<std::uint8_t> bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ---------------------------------------------------------------- colour scales

TEST(SmoothScale, ChannelLevelCountsAndEnds) {
  struct Case {
    std::uint8_t band;
    std::size_t levels;
    std::vector<double> tail;
  };
  // The tail holds the last three levels. Channel 11 shows a shortened final step: 323.0 to 324.5
  // is a full 1.5, and the last bin stops at 325. Reflectance channels reach 1.0 after eighty
  // steps of 0.0125, which is 81 levels, and the upper end is added once more, making 82.
  const Case cases[] = {
      {7, 96, {426.0, 428.0, 430.0}},
      {8, 85, {266.0, 267.0, 268.0}},
      {11, 93, {323.0, 324.5, 325.0}},
      {1, 82, {0.987, 1.0, 1.0}},
      {6, 82, {0.987, 1.0, 1.0}},
  };
  for (const auto& c : cases) {
    // The cast prints the channel as a number; a std::uint8_t would be streamed as a character.
    SCOPED_TRACE(int(c.band));
    const auto s = srender::goes_abi_channel_scale(c.band);
    ASSERT_EQ(s.levels.size(), c.levels);
    // Each colour fills the bin between two neighbouring levels, so there is one colour fewer than
    // there are levels.
    EXPECT_EQ(s.colors.size(), c.levels - 1);
    for (std::size_t i = 0; i < c.tail.size(); ++i) EXPECT_DOUBLE_EQ(s.levels[c.levels - 3 + i], c.tail[i]);
    EXPECT_EQ(s.extend, ombrix_render::request::ExtendMode::Both);
    EXPECT_FALSE(s.mask_below.has_value());
  }
  const auto grey = srender::goes_abi_channel_scale(3);
  EXPECT_DOUBLE_EQ(grey.levels[1], 0.013);  // 0.0125 rounded half away from zero
  // The last bin (1.0 to 1) is empty; its midpoint is the last stop.
  EXPECT_EQ(grey.colors.back(), (Color{252, 253, 254, 255}));
  // A bin takes the colour at its midpoint, so the first colour lies a little past the first stop
  // and is not the stop's own colour. The same holds for the nearly white first colour of channel
  // 13 below.
  EXPECT_EQ(grey.colors.front(), (Color{4, 6, 9, 255}));
  // Channel 7 ends white; channel 13 starts white at the cold end.
  EXPECT_EQ(srender::goes_abi_channel_scale(7).colors.back(), (Color{255, 254, 250, 255}));  // 14/15 to white
  EXPECT_EQ(srender::goes_abi_channel_scale(13).colors.front(), (Color{253, 254, 255, 255}));
}

TEST(SmoothScale, DegenerateRanges) {
  const srender::ColorStop stops[] = {{0.0, {0, 0, 0, 255}}, {1.0, {255, 255, 255, 255}}};
  // Equal ends leave a single level, and one level bounds no bin, so the colour list is empty.
  const auto single = srender::smooth_scale(stops, 5.0, 5.0, 1.0);
  EXPECT_EQ(single.levels, std::vector<double>{5.0});
  EXPECT_TRUE(single.colors.empty());
  // A step that cannot advance gives the two ends instead of never ending.
  EXPECT_EQ(srender::smooth_scale(stops, 0.0, 1.0, 0.0).levels, (std::vector<double>{0.0, 1.0}));
  // Equal stop values interpolate with t = 0; midpoints beyond the stops take the end colours.
  const srender::ColorStop flat[] = {{0.5, {10, 20, 30, 255}}, {0.5, {200, 200, 200, 255}}};
  // The levels are 0, 0.5 and 1, with midpoints 0.25 and 0.75. One lies below both stops and takes
  // the first colour, the other lies above both and takes the last.
  const auto s = srender::smooth_scale(flat, 0.0, 1.0, 0.5);
  EXPECT_EQ(s.colors, (std::vector<Color>{{10, 20, 30, 255}, {200, 200, 200, 255}}));
}

// ---------------------------------------------------------------- geometry helpers

TEST(MapGeometry, TransparentScale) {
  // One bin with a fully transparent colour. Composites use it as the scale of their field, so
  // that their picture comes from the RGBA layer alone.
  EXPECT_EQ(rgb::transparent_scale().levels, (std::vector<double>{0.0, 1.0}));
  EXPECT_EQ(rgb::transparent_scale().colors, (std::vector<Color>{{0, 0, 0, 0}}));
}

// Each target coordinate becomes two neighbouring source indices and a weight t towards the upper
// one. A target outside the axis, however slightly, and one that is NaN are marked invalid instead
// of being moved to the nearest end.
TEST(AxisResample, BracketsAndEdges) {
  const std::vector<double> up{0.0, 1.0, 2.0, 3.0};
  const std::vector<double> down{3.0, 2.0, 1.0, 0.0};
  const std::vector<double> target{0.0, 0.25, 3.0, 3.0000001, -0.1, std::nan("")};
  const auto a = rgb::build_axis_resample(up, target);
  EXPECT_TRUE(a[0].valid && a[0].lower == 0 && a[0].upper == 1 && a[0].t == 0.0f);
  EXPECT_TRUE(a[1].valid && a[1].lower == 0 && a[1].t == 0.25f);
  EXPECT_TRUE(a[2].valid && a[2].lower == 2 && a[2].upper == 3 && a[2].t == 1.0f);  // on the last point
  EXPECT_FALSE(a[3].valid);
  EXPECT_FALSE(a[4].valid);
  EXPECT_FALSE(a[5].valid);
  // On a descending axis lower and upper still follow the index, not the coordinate: 2.75 lies
  // between index 0 (3.0) and index 1 (2.0), a quarter of the way along, so t is 0.25.
  const auto d = rgb::build_axis_resample(down, std::vector<double>{2.75, 0.0, 3.0});
  EXPECT_TRUE(d[0].valid && d[0].lower == 0 && d[0].upper == 1 && d[0].t == 0.25f);
  EXPECT_TRUE(d[1].valid && d[1].lower == 2 && d[1].upper == 3 && d[1].t == 1.0f);
  EXPECT_TRUE(d[2].valid && d[2].lower == 0 && d[2].t == 0.0f);
  // A single-point axis has no interval, so it matches a target that is almost equal: 5e-11 away
  // is accepted, 1e-9 is not. Both indices are then 0.
  const auto one = rgb::build_axis_resample(std::vector<double>{5.0}, std::vector<double>{5.0 + 5e-11, 5.0 + 1e-9});
  EXPECT_TRUE(one[0].valid && one[0].lower == 0 && one[0].upper == 0);
  EXPECT_FALSE(one[1].valid);
  // An empty source axis must give invalid entries, since there is no index that could be read.
  EXPECT_FALSE(rgb::build_axis_resample(std::vector<double>{}, std::vector<double>{0.0})[0].valid);
}

TEST(AxisResample, ChannelValuesFallBackToFiniteNeighbours) {
  // 2 x 2 source; one target point in the middle of each cell row.
  const std::vector<float> src{1.0f, 3.0f, 5.0f, kNotANumber};
  const auto cols = rgb::build_axis_resample(std::vector<double>{0, 1}, std::vector<double>{0.5, 2.0});
  const auto rows = rgb::build_axis_resample(std::vector<double>{0, 1}, std::vector<double>{0.0});
  const auto out = rgb::resample_channel(src, 2, cols, rows);
  // Plain interpolation would give (1 + 3) / 2 = 2 here, because the second row has no weight. The
  // expected 1 shows that one missing corner switches the whole point to the fallback.
  EXPECT_FLOAT_EQ(out[0], 1.0f);  // s missing: the first finite of p, q, r, s, even with weight 0 on the row below
  EXPECT_TRUE(std::isnan(out[1]));  // beyond the axis
  const std::vector<float> full{1.0f, 3.0f, 5.0f, 7.0f};
  const auto mid = rgb::resample_channel(full, 2, cols, rgb::build_axis_resample(std::vector<double>{0, 1},
                                                                               std::vector<double>{0.5}));
  // With four finite corners and both weights 0.5 the result is their mean, (1 + 3 + 5 + 7) / 4 =
  // 4.
  EXPECT_FLOAT_EQ(mid[0], 4.0f);
}

TEST(AxisResample, BandValueErrors) {
  // Channel 2 has two values, so index 2 is the first beyond its end. A short channel and an
  // absent one are reported by the same message, with the channel padded to two digits.
  rgb::ChannelTable table{{2, {1.0f, 2.0f}}};
  EXPECT_FLOAT_EQ(rgb::band_value(table, 2, 1), 2.0f);
  EXPECT_EQ(failure_of([&] { rgb::band_value(table, 2, 2); }), "missing C02 value at index 2");
  EXPECT_EQ(failure_of([&] { rgb::band_value(table, 13, 0); }), "missing C13 value at index 0");
  // A composite needing absent channels must throw, not return a partly filled picture; C01 is the
  // first one GeoColor misses here.
  EXPECT_EQ(failure_of([&] { rgb::composite_rgba(Style::GeoColor, table, 2); }), "missing C01 value at index 0");
}

// ---------------------------------------------------------------- rows on the pool

// The resampling, recipe and navigation walks split their rows among the pool's threads; run on
// four threads they must give exactly what one thread walking every row in order gives.
TEST(BandedWalks, PoolRowsMatchOneThreadInOrder) {
  // A 2 km-like source with holes onto a four times finer, slightly shifted target grid.
  const std::size_t snx = 430, sny = 270;
  // Four target steps per source step: 430 source columns have 429 gaps, and 4 x 429 + 1 = 1717 =
  // 4 x 430 - 3. The rows follow the same rule.
  std::vector<double> sx(snx), sy(sny), tx(4 * snx - 3), ty(4 * sny - 3);
  for (std::size_t j = 0; j < snx; ++j) sx[j] = -0.10 + 56e-6 * double(j);
  for (std::size_t i = 0; i < sny; ++i) sy[i] = 0.128 - 56e-6 * double(i);  // descending, as the scan's rows
  // The shift of 3e-6 keeps targets off the source points. It also pushes the last target column,
  // and likewise the last row, just past the source's end, so invalid entries are part of the
  // comparison.
  for (std::size_t j = 0; j < tx.size(); ++j) tx[j] = sx[0] + 14e-6 * double(j) + 3e-6;
  for (std::size_t i = 0; i < ty.size(); ++i) ty[i] = sy[0] - 14e-6 * double(i) - 3e-6;
  std::vector<float> source(snx * sny);
  for (std::size_t k = 0; k < source.size(); ++k) {
    // Each 97th value is missing, which sends its neighbourhood through the fallback for missing
    // corners. The integer division k / snx is the row number and adds a slight slope from row to
    // row.
    source[k] = (k % 97 == 0) ? kNotANumber : 200.0f + 0.37f * float(k % 389) + 0.011f * float(k / snx);
  }
  const auto cols = rgb::build_axis_resample(sx, tx);
  const auto rows = rgb::build_axis_resample(sy, ty);

  // An arena caps how many threads may take part in the work started inside it, so the same call
  // runs on one thread in the first and on up to four in the second.
  oneapi::tbb::task_arena one(1), four(4);
  std::vector<float> serial, pooled;
  one.execute([&] { serial = rgb::resample_channel(source, snx, cols, rows); });
  four.execute([&] { pooled = rgb::resample_channel(source, snx, cols, rows); });
  ASSERT_EQ(pooled.size(), tx.size() * ty.size());
  // The comparison is by bytes because both results contain NaN, which would never compare equal
  // as a float. It also catches a difference in the last bit.
  ASSERT_EQ(std::memcmp(serial.data(), pooled.data(), serial.size() * sizeof(float)), 0);

  // The recipe over every point against composite_pixel called point by point.
  const std::size_t n = pooled.size();
  rgb::ChannelTable table;
  for (std::uint8_t ch : {2, 5, 7, 13, 15}) {
    auto& values = table[ch];
    values.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
      // Stepping through the resampled values with a different stride for each channel puts holes
      // and values at different places, so the recipe meets points where some channels are missing
      // and others are not.
      const float v = pooled[(k * (ch + 3)) % n];
      // Channels 2 and 5 are turned into reflectances, 200 becoming 0 and 350 becoming 1; the
      // others stay as temperatures in kelvin.
      values[k] = ch == 2 || ch == 5 ? (v - 200.0f) / 150.0f : v;  // reflectances from 0 to 1, night where NaN
    }
  }
  std::vector<Color> banded;
  four.execute([&] { banded = rgb::composite_rgba(Style::DayNightCloudMicroCombo, table, n); });
  ASSERT_EQ(banded.size(), n);
  // Indexed directly by channel number, 1 to 16, which is why there are seventeen entries and
  // entry 0 stays unused.
  std::array<float, 17> point;
  point.fill(kNotANumber);
  for (std::size_t k = 0; k < n; ++k) {
    // The array is not cleared between points. That is enough because the table's channels are
    // overwritten for each k and the remaining ones keep the NaN from the fill.
    for (const auto& [ch, values] : table) point[ch] = values[k];
    ASSERT_EQ(banded[k], rgb::composite_pixel(Style::DayNightCloudMicroCombo, point)) << k;
  }

  // The navigation of a full-disk-like grid's rows.
  const ombrix_products::satellite::geostationary::FixedGridProjection goes{35786023.0, 6378137.0, 6356752.31414,
                                                                            -75.0};
  // The axes span about the width of the Earth's disc as seen from the satellite, so lines of
  // sight in the corners miss the Earth and those points have no latitude or longitude.
  std::vector<double> dx(900), dy(700);
  for (std::size_t j = 0; j < dx.size(); ++j) dx[j] = -0.151844 + 0.3037 * double(j) / double(dx.size() - 1);
  for (std::size_t i = 0; i < dy.size(); ++i) dy[i] = 0.151844 - 0.3037 * double(i) / double(dy.size() - 1);
  std::pair<std::vector<float>, std::vector<float>> mesh1, mesh4;
  one.execute([&] { mesh1 = ombrix_products::satellite::geostationary::fixed_grid_lat_lon(goes, dx, dy); });
  four.execute([&] { mesh4 = ombrix_products::satellite::geostationary::fixed_grid_lat_lon(goes, dx, dy); });
  ASSERT_EQ(mesh4.first.size(), dx.size() * dy.size());
  // Compared by bytes for the same reason as above: points off the disc are not numbers.
  EXPECT_EQ(std::memcmp(mesh1.first.data(), mesh4.first.data(), mesh1.first.size() * sizeof(float)), 0);
  EXPECT_EQ(std::memcmp(mesh1.second.data(), mesh4.second.data(), mesh1.second.size() * sizeof(float)), 0);
}

// ---------------------------------------------------------------- recipes

std::array<float, 17> point(std::initializer_list<std::pair<int, float>> values) {
  std::array<float, 17> v;
  // A channel that is not listed counts as missing, not as zero. The recipes treat the two very
  // differently, since a missing channel can make the pixel transparent.
  v.fill(kNotANumber);
  for (const auto& [ch, x] : values) v[ch] = x;
  return v;
}

// Turns a fraction into a colour byte, rounding halves away from zero and capping at 255. There is
// no lower limit, so the argument must not be negative: converting a negative double to an
// unsigned byte is undefined.
std::uint8_t to8(double v) { return static_cast<std::uint8_t>(std::min(std::round(v * 255.0), 255.0)); }

TEST(Recipes, PointsOfEachStyle) {
  // GeoColor: G = 0.45 x 10 + (0.45 x 20 + 0.1 x 30) = 16.5 percent.
  const auto geo = point({{1, 0.1f}, {2, 0.2f}, {3, 0.3f}});
  const Color g = rgb::composite_pixel(Style::GeoColor, geo);
  // Fractions are raised to 1 / 2.2 before they become bytes. Red comes from C02, blue from C01
  // and green from the mixture worked out above, 0.165.
  const double gamma = 1 / 2.2;
  EXPECT_EQ(g, (Color{to8(std::pow(double(0.2f), gamma)), to8(std::pow(0.165, gamma)), to8(std::pow(double(0.1f), gamma)),
                      255}));
  EXPECT_EQ(rgb::composite_pixel(Style::NaturalColor, geo), g);
  // Without C03 the green mixture cannot be formed, and the whole pixel becomes transparent black
  // instead of showing two of its three colours.
  EXPECT_EQ(rgb::composite_pixel(Style::GeoColor, point({{1, 0.1f}, {2, 0.2f}})), (Color{0, 0, 0, 0}));

  // AirMass red: C08 - C10 = -26.2 gives 0, 0.6 or more 255.
  const auto air = [](float d) { return point({{8, 240.0f}, {10, 240.0f - d}, {12, 250.0f}, {13, 260.0f}}); };
  // Differences at or beyond the ends of the range are clamped, so 5.0 gives the same 255 as 0.6.
  EXPECT_EQ(rgb::composite_pixel(Style::AirMass, air(-26.2f)).r, 0);
  EXPECT_EQ(rgb::composite_pixel(Style::AirMass, air(0.6f)).r, 255);
  EXPECT_EQ(rgb::composite_pixel(Style::AirMass, air(5.0f)).r, 255);

  // Sandwich: 30 C is the grey alone; -70 C and colder blends 0.65 of (235, 250, 255).
  const auto sandwich = [](float c03, double celsius) {
    // Takes the C13 temperature in Celsius for easier reading and converts it to the kelvin that
    // the recipe expects.
    return rgb::composite_pixel(Style::Sandwich, point({{3, c03}, {13, float(celsius + 273.15)}}));
  };
  // A reflectance of 0.5 is 50 percent on a scale that is full at 95, so the grey is 255 x 50 / 95
  // = 134.
  const std::uint8_t grey = to8(double(0.5f) * 100.0 / 95.0);
  EXPECT_EQ(sandwich(0.5f, 30.0), (Color{grey, grey, grey, 255}));
  const auto cold = [&](std::uint8_t ramp) {
    // For red at the cold end: 134 x 0.35 + 235 x 0.65 = 199.65, which rounds to 200. The grey is
    // used after its own rounding to a byte, and the order of the two roundings can shift the
    // result by one.
    return static_cast<std::uint8_t>(std::round(grey * 0.35 + ramp * 0.65));
  };
  EXPECT_EQ(sandwich(0.5f, -80.0), (Color{cold(235), cold(250), cold(255), 255}));

  // Day/night micro combo: at night only the night terms, opaque; without C13 transparent.
  const auto night = point({{5, kNotANumber}, {7, 280.0f}, {13, 270.0f}, {15, 268.0f}});
  const Color n = rgb::composite_pixel(Style::DayNightCloudMicroCombo, night);
  EXPECT_EQ(n.a, 255);
  // 270 K is -3.15 C, so red is (12 + 3.15) / 72 = 0.21, or 54. Green is (-2 + 5) / 17, or 45, and
  // blue is (30 - 6.85) / 75 = 0.309, or 79.
  EXPECT_EQ(n.r, to8((12.0 - (double(270.0f) - 273.15)) / 72.0));
  EXPECT_EQ(n.g, to8((double(268.0f - 270.0f) + 5.0) / 17.0));
  EXPECT_EQ(n.b, to8((30.0 - (double(280.0f) - 273.15)) / 75.0));
  // The night terms for red and green both use C13, so removing that one channel from an otherwise
  // identical point must clear the pixel.
  auto no_c13 = night;
  no_c13[13] = kNotANumber;
  EXPECT_EQ(rgb::composite_pixel(Style::DayNightCloudMicroCombo, no_c13), (Color{0, 0, 0, 0}));

  // Fire temperature: 60 C and hotter is full red; dust needs its differences.
  EXPECT_EQ(rgb::composite_pixel(Style::FireTemperature, point({{5, 0.3f}, {6, 0.5f}, {7, 340.0f}})),
            (Color{255, to8(double(0.5f)), to8(double(0.3f) * 100 / 75), 255}));
  // C11, C13 and C14 on their own do not complete the dust recipe, so the pixel is transparent
  // even though three channels have values.
  EXPECT_EQ(rgb::composite_pixel(Style::Dust, point({{11, 280.0f}, {13, 290.0f}, {14, 289.0f}})).a, 0);
}

// NaturalColor shares GeoColor's title and recipe but keeps its own slug here, while the batch's
// product parser maps that slug to goes_geocolor. The reference channel need not be the first
// required one: the micro combo lists 2 first and uses 13.
TEST(Recipes, StyleTable) {
  EXPECT_EQ(rgb::product_slug(Style::NaturalColor), "goes_natural_color_rgb");
  EXPECT_EQ(rgb::title(Style::NaturalColor), "GeoColor");
  EXPECT_EQ(rgb::title(Style::DayCloudPhase), "GOES Day Cloud Phase RGB");
  EXPECT_EQ(rgb::reference_channel(Style::DayNightCloudMicroCombo), 13);
  const auto ch = rgb::required_channels(Style::DayNightCloudMicroCombo);
  EXPECT_EQ(std::vector<std::uint8_t>(ch.begin(), ch.end()), (std::vector<std::uint8_t>{2, 5, 7, 13, 15}));
}

// ---------------------------------------------------------------- composites of the fixture scans

// GeoColor on the reference grid against numpy's evaluation of the recipe on the whole C02 grid.
void expect_geocolor_matches_numpy(const rgb::GoesAbiRgbCompositeRequest& r, std::size_t* compared,
                                   std::size_t* transparent_off_disc) {
  // Builds the request once and compares its layer with the stored result. The checks are ASSERT
  // macros inside a helper, so a failure leaves this function but not the calling test, which goes
  // on to its own checks with the counts reached so far.
  const auto request = rgb::build_goes_abi_rgb_composite_render_request(r);
  ASSERT_TRUE(request.rgba_grid.has_value());
  // Worked out separately to learn which scan row and column each layer point came from. The size
  // checks that follow must hold first, or the indices below would point at other pixels.
  const auto view = composite_view(r);
  const auto& layer = *request.rgba_grid;
  ASSERT_EQ(layer.grid.nx, view.nx());
  ASSERT_EQ(layer.grid.ny, view.ny());
  const std::string c02 = r.channel_paths.at(2).string();
  const auto full = sabi::read_goes_abi_scene(c02);
  const auto oracle = bytes_of(c02 + ".geocolor.u8");
  // The stored result has four bytes, RGBA, for each point of the whole C02 grid, not of the
  // window that the map uses.
  ASSERT_EQ(oracle.size(), full.nx * full.ny * 4);
  // Looks at every third row and column, about one point in nine.
  for (std::size_t i = 0; i < view.ny(); i += 3) {
    for (std::size_t j = 0; j < view.nx(); j += 3) {
      // The view's rows and columns count from the start of the full scan, so they index the
      // stored grid directly, while the layer itself is indexed by i and j within the view.
      const std::size_t k = (view.rows[i] * full.nx + view.columns[j]) * 4;
      const Color got = layer.rgba[i * view.nx() + j];
      const Color want{oracle[k], oracle[k + 1], oracle[k + 2], oracle[k + 3]};
      SCOPED_TRACE(::testing::Message() << "row " << view.rows[i] << " column " << view.columns[j]);
      // One step of difference is allowed for colours, where rounding may fall either way. Alpha
      // must match exactly, as it says whether the point is drawn at all.
      ASSERT_NEAR(got.r, want.r, 1);
      ASSERT_NEAR(got.g, want.g, 1);
      ASSERT_NEAR(got.b, want.b, 1);
      ASSERT_EQ(got.a, want.a);
      ++*compared;
      // A point with no latitude lies off the Earth's disc and has to be transparent. The count
      // lets the caller prove that such points occurred.
      if (std::isnan(layer.grid.lat[i * view.nx() + j])) {
        ASSERT_EQ(got.a, 0);
        ++*transparent_off_disc;
      }
    }
  }
}

TEST(Composites, GeoColorMatchesNumpyOverTheDefaultBox) {
  const auto r = composite_request(Style::GeoColor, "scene_conus", kPacificSouthwest);
  std::size_t compared = 0, off = 0;
  expect_geocolor_matches_numpy(r, &compared, &off);
  // Shows that the comparison covered a real number of points and did not pass on an almost empty
  // view.
  EXPECT_GT(compared, 5000u);
  // The box is a part of the scan: the window is smaller than the 1000 x 600 C02 grid.
  const auto view = composite_view(r);
  EXPECT_LT(view.window.cols, 1000u);
  EXPECT_GT(view.window.col0, 0u);
  // At the default canvas size the window has too few points per pixel to need thinning, so both
  // strides stay 1.
  EXPECT_EQ(view.col_stride, 1u);
  EXPECT_EQ(view.row_stride, 1u);
}

TEST(Composites, GeoColorOffDiscIsTransparent) {
  // A box around the whole globe reaches past the edge of the disc, so the layer contains points
  // that see no Earth.
  const auto r = composite_request(Style::GeoColor, "scene_disk", {-180.0, 180.0, -90.0, 90.0});
  std::size_t compared = 0, off = 0;
  expect_geocolor_matches_numpy(r, &compared, &off);
  EXPECT_GT(off, 1000u);
  // There must also be points on the disc; otherwise a fully transparent picture would satisfy the
  // count above.
  EXPECT_GT(compared, off);
}

TEST(Composites, ThinnedViewKeepsTheReferenceValuesOfItsPoints) {
  // Small canvases over the whole 1000 x 600 scan. Each axis is thinned by its own density:
  // a narrow tall canvas is dense across columns only, a wide flat one across rows only.
  struct Case {
    std::uint32_t width, height;
    bool columns_thinned, rows_thinned;
  };
  for (const Case c : {Case{160, 120, true, true}, Case{300, 400, true, false}, Case{800, 150, false, true}}) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
    rgb::GoesAbiRgbCompositeRequest r =
        composite_request(Style::GeoColor, "scene_conus", {-150, -100, 10, 55}, c.width, c.height);
    // The bounds reach beyond the scan on purpose of density: the window is wide, the canvas
    // small, and the strides depend on how many grid points fall on a pixel along each axis.
    const auto view = composite_view(r);
    EXPECT_EQ(view.col_stride >= 2, c.columns_thinned) << view.col_stride;
    EXPECT_EQ(view.row_stride >= 2, c.rows_thinned) << view.row_stride;
    // About one kept point per supersampled pixel along each axis, never fewer than half.
    EXPECT_LT(double(view.nx()), 1.5 * 2 * c.width);
    // The factor 2 is the supersampling. A 160 x 120 canvas has 320 x 240 supersampled pixels, so
    // fewer than 480 columns and 360 rows may be kept.
    EXPECT_LT(double(view.ny()), 1.5 * 2 * c.height);
    // The minimum covers windows with fewer points than pixels. At width 800 there are 1600
    // supersampled pixels but at most 1000 columns, and asking for half of 1600 would be asking
    // too much of a smaller window.
    EXPECT_GT(double(view.nx()), 0.5 * std::min<double>(view.window.cols, 2 * c.width));
    EXPECT_GT(double(view.ny()), 0.5 * std::min<double>(view.window.rows, 2 * c.height));

    srender::GoesAbiBandMapRequest band{scene_file("scene_conus", 2), "CMI", "Pacific", r.bounds, c.width, c.height, 2};
    const auto request = srender::build_goes_abi_band_render_request(band);
    // Reads the whole field without a window or thinning, so the band map's values can be looked
    // up at their original places.
    const auto whole = sabi::read_goes_abi_field(band.path, "CMI");
    const auto& f = request.field;
    ASSERT_EQ(f.grid.nx * f.grid.ny, f.values.size());
    // The first flag is true here because a band map has a colour bar. The view has to be worked
    // out with the same frame as the request, or the sizes below would not agree.
    const double aspect = ombrix_render::render::map_frame_aspect_ratio_for_mode_with_domain_frame(
        ombrix_render::request::ProductVisualMode::OverlayAnalysis, c.width, c.height, true, true, true);
    const auto bview = srender::goes_abi_map_view(whole.scene, r.bounds, c.width, c.height, aspect,
                                                  ombrix_products::geo::GeoBox::of(r.bounds).centre_lon());
    ASSERT_EQ(bview.nx(), f.grid.nx);
    ASSERT_EQ(bview.ny(), f.grid.ny);
    for (std::size_t i = 0; i < bview.ny(); ++i) {
      for (std::size_t j = 0; j < bview.nx(); ++j) {
        const float want = whole.values[bview.rows[i] * whole.scene.nx + bview.columns[j]];
        const float got = f.values[i * bview.nx() + j];
        // Exact equality is right because thinning picks existing points and does not average
        // them. The separate NaN test is needed since a missing value does not equal itself.
        ASSERT_TRUE((std::isnan(want) && std::isnan(got)) || want == got) << i << " " << j;
      }
    }
    // The composite of the same box and canvas must be thinned in the same way as the view worked
    // out for its reference channel.
    const auto composite = rgb::build_goes_abi_rgb_composite_render_request(r);
    ASSERT_TRUE(composite.rgba_grid.has_value());
    EXPECT_EQ(composite.rgba_grid->grid.nx, view.nx());
    EXPECT_EQ(composite.rgba_grid->grid.ny, view.ny());
  }
}

TEST(Composites, NightVisibleChannelLeavesTheNightTerms) {
  const auto r = composite_request(Style::DayNightCloudMicroCombo, "scene_night", {-150, -100, 10, 55}, 400, 300);
  const auto request = rgb::build_goes_abi_rgb_composite_render_request(r);
  const auto& layer = *request.rgba_grid;
  std::size_t opaque = 0;
  // Adds one for each opaque pixel, the comparison counting as 0 or 1.
  for (const Color& c : layer.rgba) opaque += c.a == 255;
  EXPECT_EQ(opaque, layer.rgba.size());  // C13 everywhere on a CONUS scan; C02 nowhere
}

TEST(Composites, RequestMembers) {
  auto r = composite_request(Style::AirMass, "scene_conus", kPacificSouthwest);
  const auto request = rgb::build_goes_abi_rgb_composite_render_request(r);
  EXPECT_EQ(request.title, "AirMass RGB");
  EXPECT_EQ(request.subtitle_left, "Pacific Southwest | 2024-05-01 20:01Z");
  EXPECT_EQ(request.subtitle_right, "G18 ABI-L2-CMIPC");
  EXPECT_FALSE(request.subtitle_center.has_value());
  // A composite's colours do not stand for values on one scale, so it has no colour bar and its
  // field uses the transparent scale checked below.
  EXPECT_FALSE(request.colorbar);
  EXPECT_EQ(request.field.name, "goes_airmass_rgb");
  EXPECT_EQ(request.field.units, "rgba");
  EXPECT_EQ(request.scale.resolved_discrete(), rgb::transparent_scale());
  EXPECT_EQ(request.supersample_factor, 2u);
  EXPECT_TRUE(request.domain_frame.has_value());
  EXPECT_TRUE(request.projected_domain.has_value());
  EXPECT_FALSE(request.polygon_fills.empty());  // the filled basemap
  // No lightning source was set in this request, so there are no flash markers.
  EXPECT_TRUE(request.point_markers.empty());
}

TEST(Composites, BadInput) {
  auto missing = composite_request(Style::GeoColor, "scene_conus", kPacificSouthwest);
  // With one channel missing the message names it; after C02 is removed as well, C02 is the one
  // named. The error arises while building the request, before there is any picture.
  missing.channel_paths.erase(3);
  EXPECT_EQ(failure_of([&] { rgb::build_goes_abi_rgb_composite_render_request(missing); }),
            "missing GOES ABI channel C03 path for goes_geocolor");
  missing.channel_paths.erase(2);
  EXPECT_EQ(failure_of([&] { rgb::build_goes_abi_rgb_composite_render_request(missing); }),
            "missing GOES ABI channel C02 path for goes_geocolor");
  // A channel named but not on disk: the reader's open error, for a band map too.
  auto absent = composite_request(Style::GeoColor, "scene_conus", kPacificSouthwest);
  // Keeps the real file name but points to a folder that does not exist, so the channel is present
  // in the request and fails when it is opened.
  absent.channel_paths[3] = std::filesystem::path(GOES_FILES_DIR) / "gone" / absent.channel_paths[3].filename();
  const std::string composite_error =
      failure_of([&] { rgb::build_goes_abi_rgb_composite_render_request(absent); });
  EXPECT_NE(composite_error.find("No such file or directory"), std::string::npos) << composite_error;
  const srender::GoesAbiBandMapRequest absent_band{absent.channel_paths[3], "CMI", "x", kPacificSouthwest, 1400, 1100,
                                                   3};
  const std::string band_error = failure_of([&] { srender::build_goes_abi_band_render_request(absent_band); });
  // Both builders must pass on the reader's message unchanged, with no wording of their own around
  // it.
  EXPECT_EQ(band_error, composite_error);
  // A box the scan never sees.
  const auto off = composite_request(Style::Sandwich, "scene_conus", {60.0, 80.0, 10.0, 20.0});
  EXPECT_NE(failure_of([&] { rgb::build_goes_abi_rgb_composite_render_request(off); }).find("lies inside the map bounds"),
            std::string::npos);
  // West equal to east is a span of zero width: no pixel centre lies on it.
  const auto line = composite_request(Style::Sandwich, "scene_conus", {-120.0, -120.0, 30.0, 40.0});
  EXPECT_NE(failure_of([&] { rgb::build_goes_abi_rgb_composite_render_request(line); }).find("lies inside the map bounds"),
            std::string::npos);
}

// ---------------------------------------------------------------- GLM flashes over GeoColor

std::vector<std::filesystem::path> storm_glm_files() {
  // Gives the files in the manifest's order, which need not be sorted. They share one folder,
  // since tests take the first file's parent as the folder to collect from.
  std::vector<std::filesystem::path> out;
  for (const auto& p : manifest().at("glm_storms")) out.emplace_back(p.get<std::string>());
  return out;
}

// Where the composite's own map puts a latitude and longitude: the projector its frame is fitted with.
std::pair<double, double> map_projection_of(const rgb::GoesAbiRgbCompositeRequest& r, double lat, double lon) {
  // Must use the same flags and size as the composite itself, since the aspect ratio goes into the
  // map options and a different one could move the projected points.
  const double aspect = ombrix_render::render::map_frame_aspect_ratio_for_mode_with_domain_frame(
      ombrix_render::request::ProductVisualMode::OverlayAnalysis, r.width, r.height, false, true, true);
  const auto options =
      srender::satellite_map_options(r.bounds, aspect, ombrix_products::geo::GeoBox::of(r.bounds).centre_lon());
  // The projector takes longitude first, while this helper takes latitude first.
  return ombrix_render::projection::resolved_projector({}, {}, options).project(lon, lat);
}

TEST(GlmOverlay, FlashesInTheBoxAreMarkedWhereTheMapPutsThem) {
  auto r = composite_request(Style::GeoColor, "scene_conus", kPacificSouthwest);
  r.glm_data_dir = storm_glm_files().front().parent_path();
  r.glm_max_age_min = 30.0;
  const auto request = rgb::build_goes_abi_rgb_composite_render_request(r);

  // Collects the flashes again, independently of the builder, so that the expected set does not
  // depend on the code under test for its choice of box.
  const auto collected = ombrix_products::lightning::collect_glm_flashes(*r.glm_data_dir);
  std::vector<ombrix_products::lightning::GlmFlash> inside;
  for (const auto& f : collected.flashes) {
    // Plain comparisons are enough because this box does not cross the date line. The edges count
    // as inside.
    if (f.lat >= 30.0 && f.lat <= 44.5 && f.lon >= -127.0 && f.lon <= -111.0) inside.push_back(f);
  }
  ASSERT_GT(inside.size(), 20u);
  // Some flashes must fall outside, or the test could not tell a working filter from none at all.
  ASSERT_LT(inside.size(), collected.flashes.size());  // the eastern cells and the far flash are left out
  // Every flash is drawn over a dark outline, all outlines first.
  ASSERT_EQ(request.point_markers.size(), 2 * inside.size());
  // The marker list is two halves of equal length: outlines first, then the flashes in the same
  // order, so entry i of one belongs to entry i of the other. Drawing all outlines first keeps one
  // flash's outline from covering another flash.
  const std::vector<ombrix_render::request::ProjectedPointMarker> outlines(
      request.point_markers.begin(), request.point_markers.begin() + inside.size());
  const std::vector<ombrix_render::request::ProjectedPointMarker> markers(
      request.point_markers.begin() + inside.size(), request.point_markers.end());
  for (std::size_t i = 0; i < inside.size(); ++i) {
    EXPECT_EQ(outlines[i].x, markers[i].x);
    EXPECT_EQ(outlines[i].y, markers[i].y);
    EXPECT_EQ(outlines[i].color, (Color{28, 28, 28, 255}));
    EXPECT_GT(outlines[i].size_px, markers[i].size_px);
    EXPECT_GT(outlines[i].line_width_px, markers[i].line_width_px);
  }
  // The subtitle counts flashes, not markers, so it shows half the length of the marker list.
  EXPECT_EQ(request.subtitle_right, fmt::format("G18 ABI-L2-CMIPC | GLM {} flashes <= 30 min", inside.size()));
  EXPECT_TRUE(request.rgba_grid.has_value());

  // The frame's projector is the one the map's grid went through ...
  const auto& grid = request.rgba_grid->grid;
  const auto& domain = *request.projected_domain;
  // The middle point of a row-by-row grid. It lies on the disc for this box, so it has a latitude
  // and longitude to project.
  const std::size_t centre = (grid.ny / 2) * grid.nx + grid.nx / 2;
  const auto [gx, gy] = map_projection_of(r, grid.lat[centre], grid.lon[centre]);
  EXPECT_NEAR(domain.x[centre], gx, 1e-6);
  EXPECT_NEAR(domain.y[centre], gy, 1e-6);
  // ... and every marker sits where it puts its flash.
  std::vector<std::pair<double, double>> expected;
  for (const auto& f : inside) expected.push_back(map_projection_of(r, f.lat, f.lon));
  std::size_t matched = 0;
  for (const auto& m : markers) {
    // Searches for a matching position instead of comparing index by index, because the markers
    // are ordered by age and the expected list follows the order of collection.
    for (const auto& [x, y] : expected) {
      if (std::abs(m.x - x) < 1e-6 && std::abs(m.y - y) < 1e-6) {
        ++matched;
        break;
      }
    }
    EXPECT_EQ(m.style, 1);
    EXPECT_EQ(m.line_width_px, 2u);
  }
  EXPECT_EQ(matched, inside.size());
  // Oldest first, so the newest are drawn on top: blue fades from white towards dark red with age.
  for (std::size_t i = 1; i < markers.size(); ++i) EXPECT_LE(markers[i - 1].color.b, markers[i].color.b) << i;
  EXPECT_LT(markers.front().color.b, 160);  // about 20 minutes old
  EXPECT_GT(markers.back().color.b, 240);   // about a minute old

  // The files a batch fetched draw the same markers as their folder.
  auto by_files = r;
  // The folder is cleared so that the files are the one source of flashes, and they are sorted so
  // that they are read in a settled order. The markers must then agree one by one, not just in
  // number.
  by_files.glm_data_dir.reset();
  by_files.glm_files = storm_glm_files();
  std::sort(by_files.glm_files.begin(), by_files.glm_files.end());
  const auto again = rgb::build_goes_abi_rgb_composite_render_request(by_files);
  ASSERT_EQ(again.point_markers.size(), request.point_markers.size());
  for (std::size_t i = 0; i < again.point_markers.size(); ++i) {
    EXPECT_EQ(again.point_markers[i].x, request.point_markers[i].x);
    EXPECT_EQ(again.point_markers[i].color, request.point_markers[i].color);
  }
}

TEST(GlmOverlay, NoFlashInTheBoxAndFailingFolders) {
  // The scene's storms all lie east of 116 W: a coastal box keeps none of them, and says so.
  auto r = composite_request(Style::GeoColor, "scene_conus", {-127.0, -118.0, 30.0, 44.5});
  r.glm_data_dir = storm_glm_files().front().parent_path();
  const auto request = rgb::build_goes_abi_rgb_composite_render_request(r);
  EXPECT_TRUE(request.point_markers.empty());
  EXPECT_EQ(request.subtitle_right, "G18 ABI-L2-CMIPC | GLM 0 flashes <= 30 min");

  // A folder that cannot be collected fails the whole composite, naming the file: here one of ABI files.
  r.glm_data_dir = std::filesystem::path(GOES_FILES_DIR) / "conus";
  // The file named in the error is an ABI scan, which opens normally but has no flash_lat
  // variable.
  const auto abi = manifest().at("conus").get<std::string>();
  EXPECT_EQ(failure_of([&] { rgb::build_goes_abi_rgb_composite_render_request(r); }),
            "GLM file " + abi + ": variable not found: flash_lat");

  // So do the files a batch fetched, one of them cut short.
  ombrix_products::testing::TempFolder dir;
  r.glm_data_dir.reset();
  // Works on copies, since one file is about to be shortened and the fixture files are shared with
  // other tests.
  for (const auto& file : storm_glm_files()) {
    r.glm_files.push_back(dir.path() / file.filename());
    std::filesystem::copy_file(file, r.glm_files.back());
  }
  std::sort(r.glm_files.begin(), r.glm_files.end());
  // Picked after sorting, from the middle of the list, so that files before it can be read and the
  // error still has to name this one. The list needs at least three files.
  const auto cut = r.glm_files[2];
  std::filesystem::resize_file(cut, std::filesystem::file_size(cut) / 2);
  // Half a file gives the same message as a file without the variable, and one such file is enough
  // to fail the whole composite; the readable files are not drawn without it.
  EXPECT_EQ(failure_of([&] { rgb::build_goes_abi_rgb_composite_render_request(r); }),
            "GLM file " + cut.string() + ": variable not found: flash_lat");
}

TEST(GlmOverlay, FlashesInBoundsAcrossTheDateLineAndAtTheEdges) {
  const auto flash = [](double lat, double lon) {
    ombrix_products::lightning::GlmFlash f;
    f.lat = lat;
    f.lon = lon;
    return f;
  };
  struct Case {
    srender::MapBounds bounds;
    std::vector<double> kept_lons;
  };
  // The last two flashes have no latitude or no longitude and appear in none of the expected
  // lists. Those at 10 and 30 degrees test the south and north edges.
  const std::vector<ombrix_products::lightning::GlmFlash> flashes = {
      flash(20, 175), flash(20, -175), flash(20, 0), flash(20, 5), flash(20, -5), flash(20, 180), flash(10, 0),
      flash(30, 0), flash(NAN, 0), flash(20, NAN)};
  // From 0 to 359.5 the box runs eastwards almost all the way round, so -175 counts as 185 and -5
  // as 355, and both are inside. In the first case 180 lies between 170 and -170.
  const Case cases[] = {
      {{170, -170, 10, 30}, {175, -175, 180}},
      {{-10, 10, 10, 30}, {0, 5, -5, 0, 0}},  // south and north themselves are inside
      {{0, 359.5, 15, 25}, {175, -175, 0, 5, -5, 180}},
      // Edges a whole turn apart: every longitude, not the one meridian both edges name.
      {{-180, 180, 15, 25}, {175, -175, 0, 5, -5, 180}},
      {{0, 360, 15, 25}, {175, -175, 0, 5, -5, 180}},
      {{180, -180, 15, 25}, {175, -175, 0, 5, -5, 180}},
  };
  for (const auto& c : cases) {
    // The filter needs just the bounds, so the rest of the request stays at its defaults.
    rgb::GoesAbiRgbCompositeRequest r;
    r.bounds = c.bounds;
    std::vector<double> lons;
    // Kept flashes stay in their input order, which allows the lists to be compared whole.
    for (const auto& f : rgb::filter_points_in_bounds(flashes, r)) lons.push_back(f.lon);
    EXPECT_EQ(lons, c.kept_lons) << c.bounds[0] << " " << c.bounds[1];
  }
}

// ---------------------------------------------------------------- single-band maps

TEST(BandMaps, ChannelOutOfRangeBeforeReading) {
  // 0 and 17 are the neighbours of the valid range 1 to 16. The file does not exist, so getting
  // the range message and not an open error proves that the channel is checked first.
  for (std::uint8_t band : {0, 17}) {
    srender::GoesAbiBandMapRequest r{"/nonexistent/file.nc", "CMI", "x", kPacificSouthwest, 1400, 1100, band};
    EXPECT_EQ(failure_of([&] { srender::build_goes_abi_band_render_request(r); }),
              "GOES ABI channel out of range: " + std::to_string(band));
  }
}

TEST(BandMaps, RequestMembers) {
  srender::GoesAbiBandMapRequest r{scene_file("scene_conus", 7), "CMI", "Pacific Southwest", kPacificSouthwest,
                                   1400, 1100, 7};
  // The field name pads the channel to two digits while the title does not. Unlike a composite, a
  // band map draws its field through the channel's scale, so it has a colour bar and no RGBA
  // layer.
  const auto request = srender::build_goes_abi_band_render_request(r);
  EXPECT_EQ(request.title, "Band 7");
  EXPECT_EQ(request.field.name, "goes_abi_band_07");
  EXPECT_EQ(request.field.units, "K");
  EXPECT_EQ(request.subtitle_left, "Pacific Southwest | 2024-05-01 20:01Z");
  EXPECT_TRUE(request.colorbar);
  EXPECT_EQ(request.fill_level_density, 4u);
  EXPECT_EQ(request.fill_min_levels, 6u);
  EXPECT_EQ(request.color_interpolation, 16u);
  EXPECT_EQ(request.scale.resolved_discrete(), srender::goes_abi_channel_scale(7));
  EXPECT_FALSE(request.rgba_grid.has_value());
}

TEST(BandMaps, WindowCeiling) {
  // A declared 21696 x 21696 full disk: the whole globe would read it all.
  const std::string path = manifest().at("fulldisk_0p5km_empty").get<std::string>();
  // A grid of 21696 x 21696 has 470716416 points, close to 1.9 GB as floats. The request must be
  // refused with advice to narrow the bounds, and the limit applies to the window needed, not to
  // the size of the file.
  srender::GoesAbiBandMapRequest r{path, "CMI", "Globe", {-180, 180, -90, 90}, 1400, 1100, 2};
  const std::string error = failure_of([&] { srender::build_goes_abi_band_render_request(r); });
  EXPECT_NE(error.find("narrow the bounds"), std::string::npos) << error;
}

// ---------------------------------------------------------------- pictures

TEST(MapPictures, BandAndCompositesRender) {
  // The pictures are written beside the fixture files and are not removed by the test, so a later
  // run replaces them under the same names.
  const std::filesystem::path out = std::filesystem::path(GOES_FILES_DIR) / "maps";
  std::filesystem::create_directories(out);
  const ombrix_render::QuillRenderer renderer;
  ombrix_render::render::PngWriteOptions png;
  srender::GoesAbiBandMapRequest band{scene_file("scene_conus", 13), "CMI", "Pacific Southwest", kPacificSouthwest,
                                      1400, 1100, 13};
  // For the band picture, as for the lightning picture at the end, the test requires that building
  // and saving finish without an exception; the bytes are checked for the composites in the loop.
  renderer.save_png_profile_with_options(srender::build_goes_abi_band_render_request(band), out / "goes_abi_band_13.png",
                                         png);
  for (Style style : {Style::GeoColor, Style::AirMass, Style::Sandwich, Style::DayNightCloudMicroCombo,
                      Style::FireTemperature, Style::Dust}) {
    const auto r = composite_request(style, "scene_conus", kPacificSouthwest);
    const auto path = out / (std::string(rgb::product_slug(style)) + ".png");
    renderer.save_png_profile_with_options(rgb::build_goes_abi_rgb_composite_render_request(r), path, png);
    const auto bytes = bytes_of(path.string());
    // The size is checked with ASSERT before the signature, so the comparison cannot read past the
    // end of a short or missing file. A PNG file carries the letters PNG in its second to fourth
    // bytes, hence the offset of 1.
    ASSERT_GT(bytes.size(), 10000u) << path;
    EXPECT_EQ(std::memcmp(bytes.data() + 1, "PNG", 3), 0);
  }
  auto lightning = composite_request(Style::GeoColor, "scene_conus", kPacificSouthwest);
  lightning.glm_data_dir = storm_glm_files().front().parent_path();
  renderer.save_png_profile_with_options(rgb::build_goes_abi_rgb_composite_render_request(lightning),
                                         out / "goes_glm_fed_geocolor.png", png);
}

}  // namespace
