// The shared reads of a batch's maps: every channel of a scan decoded once for all the maps that
// read it, and every map the same as one drawn on its own.
#include <span>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>

#include "goes_fixtures.hpp"
#include "ombrix_products/satellite/scene_reuse.hpp"

namespace {

namespace srender = ombrix_products::satellite::render;
namespace rgb = ombrix_products::satellite::rgb;
using Style = rgb::GoesAbiRgbCompositeStyle;

constexpr srender::MapBounds kBox{-127.0, -111.0, 30.0, 44.5};
// Both sizes are passed to the shared reads and to each request; the last test shows that a width
// differing by one is enough for a refusal.
constexpr std::uint32_t kWidth = 700, kHeight = 550;
// A canvas this small thins the scan's views: a map drawn alone reads only the kept points.
constexpr std::uint32_t kSmallWidth = 150, kSmallHeight = 120;

// Channel number to file path for the CONUS scene. The manifest's keys are JSON strings, so "13"
// goes through stoi before it becomes the channel key 13.
std::map<std::uint8_t, std::filesystem::path> scene_paths() {
  std::map<std::uint8_t, std::filesystem::path> out;
  for (const auto& [key, value] : goes_fixtures::manifest().at("scene_conus").items()) {
    out[static_cast<std::uint8_t>(std::stoi(key))] = value.get<std::string>();
  }
  return out;
}

// Bit-for-bit equality of float vectors (NaN equal to NaN).
bool same_bits(std::span<const float> a, std::span<const float> b) {
  // Sizes are compared first so that memcmp never reads past the shorter span. Two empty spans
  // count as equal without calling memcmp, since their data pointers may be null. A byte
  // comparison is stricter than ==: 0.0 and -0.0 differ here.
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// Returns void because the ASSERT macros leave the function with a plain return. A failed ASSERT
// ends only this comparison, and the calling test goes on to its next map.
void expect_same_map(const srender::MapRenderRequest& shared, const srender::MapRenderRequest& alone,
                     const std::string& what) {
  EXPECT_TRUE(same_bits(shared.field.values, alone.field.values)) << what;
  EXPECT_TRUE(same_bits(shared.field.grid.lat, alone.field.grid.lat)) << what;
  EXPECT_TRUE(same_bits(shared.field.grid.lon, alone.field.grid.lon)) << what;
  EXPECT_EQ(shared.field.units, alone.field.units) << what;
  // Must stop here on a mismatch: the block below dereferences both grids after testing only the
  // shared one.
  ASSERT_EQ(shared.rgba_grid.has_value(), alone.rgba_grid.has_value()) << what;
  if (shared.rgba_grid) {
    // Equal sizes are a precondition of the memcmp, which takes its length from the shared grid
    // alone.
    ASSERT_EQ(shared.rgba_grid->rgba.size(), alone.rgba_grid->rgba.size()) << what;
    EXPECT_EQ(std::memcmp(shared.rgba_grid->rgba.data(), alone.rgba_grid->rgba.data(),
                          shared.rgba_grid->rgba.size() * sizeof(shared.rgba_grid->rgba[0])),
              0)
        << what;
  }
  ASSERT_TRUE(shared.projected_domain && alone.projected_domain) << what;
  EXPECT_EQ(shared.projected_domain->x, alone.projected_domain->x) << what;
  EXPECT_EQ(shared.projected_domain->y, alone.projected_domain->y) << what;
}

TEST(SceneReuse, EveryChannelDecodedOnceAndEveryMapAsDrawnAlone) {
  // Each size gets its own SceneReuse, so the decode counts start from zero in both passes.
  for (const auto& [width, height] : {std::pair{kWidth, kHeight}, std::pair{kSmallWidth, kSmallHeight}}) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    const auto paths = scene_paths();
    const std::vector<Style> styles = {Style::GeoColor, Style::FireTemperature, Style::AirMass, Style::Dust,
                                       Style::Sandwich, Style::DayNightCloudMicroCombo};
    const std::vector<std::uint8_t> bands = {2, 13, 5};

    srender::SceneReuse reuse(kBox, width, height);
    if (width == kSmallWidth) {
      // Guards the small pass against testing nothing new: strides of 2 and 1 give 2 and pass,
      // while an unthinned 1 by 1 view fails.
      const auto& view = reuse.grid(paths.at(2), srender::MapFrame::Composite).view;
      EXPECT_GT(view.row_stride * view.col_stride, 1u);
    }
    std::vector<std::vector<srender::ChannelRead>> reads;
    for (const Style s : styles) reads.push_back(srender::composite_reads(s, paths));
    for (const std::uint8_t b : bands) reads.push_back(srender::band_reads(paths.at(b)));
    // All nine maps' reads are announced before the first is built. Finished reads are dropped, so
    // a channel that a later map needs has to be announced by then to be kept and decoded just
    // once.
    for (const auto& r : reads) reuse.expect(r);

    // Runs on through both loops in the order reads was filled: 0 to 5 are the composites, 6 to 8
    // the bands.
    std::size_t k = 0;
    for (const Style s : styles) {
      rgb::GoesAbiRgbCompositeRequest r;
      r.style = s;
      r.channel_paths = paths;
      r.domain_label = "Pacific Southwest";
      r.bounds = kBox;
      r.width = width;
      r.height = height;
      // The overload without reuse builds the reference map on its own, so its reads do not enter
      // reuse.decodes().
      expect_same_map(rgb::build_goes_abi_rgb_composite_render_request(r, reuse),
                      rgb::build_goes_abi_rgb_composite_render_request(r), std::string(rgb::product_slug(s)));
      // Called only once the map is built, and with the same list that was announced for it.
      reuse.finish(reads[k++]);
    }
    for (const std::uint8_t b : bands) {
      srender::GoesAbiBandMapRequest r;
      r.path = paths.at(b);
      r.variable = "CMI";
      r.band = b;
      r.domain_label = "Pacific Southwest";
      r.bounds = kBox;
      r.width = width;
      r.height = height;
      expect_same_map(srender::build_goes_abi_band_render_request(r, reuse), srender::build_goes_abi_band_render_request(r),
                      "band " + std::to_string(b));
      reuse.finish(reads[k++]);
    }
    // The six composites read all thirteen channels of the scan; the band maps (another frame)
    // are served from the same decoded windows.
    EXPECT_EQ(reuse.decodes(), paths.size());

    // Everything announced is finished and dropped: a further read decodes again.
    reuse.values(srender::band_reads(paths.at(13)).front());
    // With thirteen channels the count goes from 13 to 14, which shows that band 13's values were
    // released and not merely left uncounted.
    EXPECT_EQ(reuse.decodes(), paths.size() + 1);
  }
}

// Only the width differs, 701 against 700, with the same bounds and height.
TEST(SceneReuse, AMapOfAnotherDomainOrSizeIsRefused) {
  const auto paths = scene_paths();
  srender::SceneReuse reuse(kBox, kWidth, kHeight);
  srender::GoesAbiBandMapRequest r;
  r.path = paths.at(13);
  r.variable = "CMI";
  r.band = 13;
  r.bounds = kBox;
  r.width = kWidth + 1;
  r.height = kHeight;
  EXPECT_EQ(goes_fixtures::failure_of([&] { srender::build_goes_abi_band_render_request(r, reuse); }),
            "the shared scene reads were made for another map domain or size");
}

}  // namespace
