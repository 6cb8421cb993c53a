/*
 * Feeds small hand-made surface and pressure fields to the heavy volume helpers. One column of
 * three levels is enough to follow height above ground and the prepared pressures by hand, and a
 * 20 x 10 grid serves the projected maps. Refused input is checked beside the good cases.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ombrix_products/gridded/heavy_volume.hpp"

namespace ombrix_products::gridded {
namespace {

constexpr double kNotANumber = std::numeric_limits<double>::quiet_NaN();

// One column on a 1 x 1 grid.
std::pair<SurfaceFields, PressureFields> column(double terrain, bool orog_missing, VolumeList heights) {
  SurfaceFields s;
  s.nx = s.ny = 1;
  // A missing terrain is stored as 0, so only the flag tells it from real ground at sea level.
  s.orog_m = {orog_missing ? 0.0 : terrain};
  s.orog_missing = orog_missing;
  PressureFields p;
  // The levels stay at three whatever the heights hold, which lets a test pass a volume that is
  // too short.
  p.pressure_levels_hpa = {1000, 975, 950};
  p.gh_m_3d = std::move(heights);
  return {s, p};
}

TEST(HeavyVolume, HeightAboveGroundRisesFromTheTerrain) {
  struct Case {
    const char* name;
    double terrain;
    bool orog_missing;
    VolumeList heights, expected;
  };
  // The lowest level is held at 0 or more, and each later one at least 1 m above the level before.
  // With terrain at 300, 150 gives -150 and becomes 0, 290 gives -10 and becomes 1, and 520 gives
  // 220. A NaN height takes the same 1 m step, as in 50, 51, 300.
  const std::vector<Case> cases = {
      {"levels below the terrain", 300, false, {150, 290, 520}, {0, 1, 220}},
      {"terrain from the lowest height", 0, true, {120, 330, 560}, {0, 210, 440}},
      {"no finite height at all", 0, true, {kNotANumber, kNotANumber, kNotANumber}, {0, 1, 2}},
      {"a missing height in the column", 100, false, {150, kNotANumber, 400}, {50, 51, 300}},
  };
  for (const Case& c : cases) {
    auto [s, p] = column(c.terrain, c.orog_missing, c.heights);
    // This call has to come first, since the one below overwrites the heights it reads.
    EXPECT_EQ(compute_height_agl_3d(s, p, 1, 1, {1, 1, 3}), c.expected) << c.name;
    height_agl_3d_in_place(s, p.gh_m_3d, 1, 1, {1, 1, 3});  // into the heights' own storage
    EXPECT_EQ(p.gh_m_3d, c.expected) << c.name;
  }
  auto [s, p] = column(0, false, {1, 2});
  EXPECT_THROW(compute_height_agl_3d(s, p, 1, 1, {1, 1, 3}), std::exception);  // gh one level short
  EXPECT_THROW(height_agl_3d_in_place(s, p.gh_m_3d, 1, 1, {1, 1, 3}), std::exception);
  EXPECT_EQ(p.gh_m_3d, (VolumeList{1, 2}));  // a refused volume is left as it was
}

TEST(HeavyVolume, PreparesLevelsHeightsAndTheBroadcastPressure) {
  auto [s, p] = column(300, false, {150, 290, 520});
  const auto prepared = prepare_heavy_volume_timed(s, p, true);
  EXPECT_EQ(prepared.levels_pa, (std::vector<double>{100000, 97500, 95000}));
  EXPECT_EQ(prepared.height_agl_3d_m, (VolumeList{0, 1, 220}));
  EXPECT_EQ(prepared.pressure_3d_pa, (VolumeList{100000, 97500, 95000}));
  // Three values of 8 bytes each.
  EXPECT_EQ(prepared.pressure_3d_bytes, 24u);
  EXPECT_EQ(prepared.volume_shape, (std::array<std::uint64_t, 3>{1, 1, 3}));
  // Without the flag the broadcast pressure is absent, not an empty list.
  EXPECT_FALSE(prepare_heavy_volume_timed(s, p, false).pressure_3d_pa);

  // Each level is repeated for both grid points before the next level starts, the same order as
  // the height volume.
  EXPECT_EQ(broadcast_levels_pa(std::vector<double>{850, 500}, 2), (VolumeList{85000, 85000, 50000, 50000}));

  p.pressure_levels_hpa.clear();
  try {
    prepare_heavy_volume_timed(s, p, false);
    ADD_FAILURE() << "an empty level list was accepted";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "length mismatch for nz: expected 1, got 0");
  }
  s.nx = 0;
  EXPECT_THROW(prepare_heavy_volume_timed(s, p, false), std::exception);
}

TEST(HeavyVolume, OneProjectedMapPerDistinctSize) {
  SurfaceFields s;
  s.nx = 20, s.ny = 10;
  // The grid runs from 50 down to 23 north and from -120 to -63 east, the same box the maps are
  // asked for.
  for (std::uint64_t j = 0; j < s.ny; ++j) {
    for (std::uint64_t i = 0; i < s.nx; ++i) {
      s.lat_deg.push_back(50.0 - 3.0 * static_cast<double>(j));
      s.lon_deg.push_back(-120.0 + 3.0 * static_cast<double>(i));
    }
  }
  s.projection = ombrix_core::grid_projection::LambertConformal{38.5, 38.5, -97.5};
  // Four requests leave two maps: the repeated size is built once and the size with zero width is
  // left out.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes = {{1100, 850}, {1100, 850}, {0, 600}, {600, 600}};
  // South and north given the wrong way round.
  const auto context = build_projected_maps_for_sizes(s, {-120, -63, 50, 23}, sizes);
  EXPECT_EQ(context.size(), 2u);
  const auto* wide = context.get(1100, 850);
  const auto* square = context.get(600, 600);
  ASSERT_TRUE(wide && square);
  EXPECT_EQ(wide->x.size(), 200u);
  EXPECT_GT(wide->x_max - wide->x_min, 0.0);
  // Each frame is fitted to its own canvas.
  EXPECT_NE((wide->x_max - wide->x_min) / (wide->y_max - wide->y_min),
            (square->x_max - square->x_min) / (square->y_max - square->y_min));
  // Swapping the two latitudes must give the identical frame, not merely a close one.
  EXPECT_EQ(build_projected_maps_for_sizes(s, {-120, -63, 23, 50}, sizes).get(1100, 850)->x_min, wide->x_min);
}

}  // namespace
}  // namespace ombrix_products::gridded
