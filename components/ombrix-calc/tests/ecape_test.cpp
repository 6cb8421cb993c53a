/*
 * Exercises compute_ecape_triplet_with_failure_mask_from_parts from its argument checks through to
 * its result fields. volume_of and surface_of wrap the vectors of one EcapeGridData for the call,
 * so a test can swap a single member and leave the rest intact. The tests go from wrong lengths,
 * through a refused option, to a column that fails and two pressure layouts that must give
 * identical numbers.
 */
#include "ombrix_calc/ecape.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "../../../libs/calcora/tests/ecape_grid_fixture.hpp"

namespace ombrix_calc::ecape {
namespace {

using calcora::testing::EcapeGridData;

// The braces fill VolumeInputs by position, so this order has to follow the order of its members.
VolumeInputs volume_of(const EcapeGridData& g) {
  return {g.pressure, g.temperature, g.qvapor, g.height, g.u, g.v, g.nz};
}
SurfaceInputs surface_of(const EcapeGridData& g) { return {g.psfc, g.t2, g.q2, g.u10, g.v10}; }

TEST(EcapeEntry, LengthChecksComeFirstInTheirOrder) {
  const EcapeGridData g = calcora::testing::make_ecape_grid(2, 2, 6);
  // The 2 x 2 x 6 grid has 24 volume values and 4 surface values. Seven pressures are neither one
  // per level (6) nor one per cell (24), so neither layout accepts them.
  const std::vector<double> seven(7, 90000.0);
  const std::vector<double> short_volume(23, 1.0);
  const std::vector<double> short_grid(3, 1.0);
  struct Case {
    const char* field;
    VolumeInputs volume;
    SurfaceInputs surface;
    std::uint64_t expected;
    std::uint64_t actual;
  };
  VolumeInputs bad_pressure = volume_of(g);
  bad_pressure.pressure_pa = seven;
  VolumeInputs bad_q = volume_of(g);
  bad_q.qvapor_kgkg = short_volume;
  bad_q.v_ms = short_volume;  // a later member is not reported
  VolumeInputs bad_v = volume_of(g);
  bad_v.v_ms = short_volume;
  SurfaceInputs bad_psfc = surface_of(g);
  bad_psfc.psfc_pa = short_grid;
  SurfaceInputs bad_v10 = surface_of(g);
  bad_v10.v10_ms = short_grid;
  // The pressure_pa and v_ms rows also carry a short psfc_pa, which proves that even the last
  // volume member is reported before any surface member.
  const Case cases[] = {
      {"pressure_pa", bad_pressure, bad_psfc, 24, 7},
      {"qvapor_kgkg", bad_q, surface_of(g), 24, 23},
      {"v_ms", bad_v, bad_psfc, 24, 23},
      {"psfc_pa", volume_of(g), bad_psfc, 4, 3},
      {"v10_ms", volume_of(g), bad_v10, 4, 3},
  };
  // Storm motion "Sideways" yields a Calcora error in the next test, so getting a LengthMismatch
  // here shows that lengths are checked before the options.
  EcapeGridOptions options;
  options.storm_motion_type = "no such type";  // never reached
  for (const Case& c : cases) {
    const auto result = compute_ecape_triplet_with_failure_mask_from_parts(2, 2, c.volume, c.surface, options);
    ASSERT_FALSE(result.ok()) << c.field;
    const auto* mismatch = result.error().as<error::LengthMismatch>();
    ASSERT_NE(mismatch, nullptr) << c.field;
    EXPECT_STREQ(mismatch->field, c.field);
    EXPECT_EQ(mismatch->expected, c.expected) << c.field;
    EXPECT_EQ(mismatch->actual, c.actual) << c.field;
  }
}

TEST(EcapeEntry, DriverErrorsComeBackAsCalcoraErrors) {
  const EcapeGridData g = calcora::testing::make_ecape_grid(2, 1, 6);
  EcapeGridOptions options;
  options.storm_motion_type = "Sideways";
  const auto result = compute_ecape_triplet_with_failure_mask_from_parts(2, 1, volume_of(g), surface_of(g), options);
  ASSERT_FALSE(result.ok());
  ASSERT_NE(result.error().as<error::Calcora>(), nullptr);
  EXPECT_EQ(result.error().to_string(),
            "calcora error: unsupported ECAPE storm_motion_type 'Sideways'; expected 'right_moving', "
            "'bunkers_rm', 'left_moving', 'bunkers_lm', or 'mean_wind'");
}

TEST(EcapeEntry, FailedColumnsAreCountedOncePerParcelKind) {
  EcapeGridData g = calcora::testing::make_ecape_grid(3, 1, 16);
  // Levels are stored one after another with 3 cells each, so k * 3 + 1 is the middle column at
  // level k. The NaN fills that whole column.
  for (std::size_t k = 0; k < g.nz; ++k) g.temperature[k * 3 + 1] = std::numeric_limits<double>::quiet_NaN();
  const auto result = compute_ecape_triplet_with_failure_mask_from_parts(3, 1, volume_of(g), surface_of(g), {});
  ASSERT_TRUE(result.ok());
  const EcapeTripletFieldsWithFailureMask& t = result.value();
  // One failed column counts once each for the surface-based, mixed-layer and most-unstable
  // parcels: 1 x 3 = 3.
  EXPECT_EQ(t.total_failure_count(), 3u);
  EXPECT_EQ(t.most_unstable.failure_mask, (std::vector<std::uint8_t>{0, 1, 0}));
  // A failed cell holds zero, not NaN, so only the mask tells it from a true zero.
  EXPECT_EQ(t.mixed_layer.ecape[1], 0.0);
  EXPECT_GT(t.surface_based.cape[2], 0.0);
}

TEST(EcapeEntry, LevelPressuresAndVolumePressuresAgree) {
  EcapeGridData g = calcora::testing::make_ecape_grid(2, 1, 12);
  std::vector<double> levels(g.nz);
  for (std::size_t k = 0; k < g.nz; ++k) {
    levels[k] = g.pressure[k * 2];
    // Cell 1 takes the pressures of cell 0, because a per-level list can describe the volume only
    // when both cells agree.
    g.pressure[k * 2 + 1] = levels[k];
  }
  EcapeGridOptions options;
  options.storm_motion = std::make_pair(8.0, 2.0);
  options.storm_motion_type = "mean_wind";
  VolumeInputs per_level = volume_of(g);
  per_level.pressure_pa = levels;
  const auto a = compute_ecape_triplet_with_failure_mask_from_parts(2, 1, per_level, surface_of(g), options);
  const auto b = compute_ecape_triplet_with_failure_mask_from_parts(2, 1, volume_of(g), surface_of(g), options);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a.value().surface_based.ecape, b.value().surface_based.ecape);
  EXPECT_EQ(a.value().mixed_layer.el, b.value().mixed_layer.el);
  EXPECT_EQ(a.value().most_unstable.ncape, b.value().most_unstable.ncape);
  // Without this check, the equalities above could also hold between columns that had failed alike
  // and were filled with zeros.
  EXPECT_EQ(a.value().total_failure_count(), 0u);
}

}  // namespace
}  // namespace ombrix_calc::ecape
