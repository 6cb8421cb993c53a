/*
 * Tests the gridded ECAPE driver by running small grids and comparing them with answers reached
 * another way: the single-column parcel model, the same grid stored top first, or level pressures
 * in place of a pressure volume. Small adapters turn a fixture grid into the driver's volumes,
 * surface and shape, and the storm is right-moving unless a test sets another. The remaining tests
 * cover the steps beneath the driver (column building, level filtering, storm motion), refused
 * inputs, failing columns and the wind diagnostics.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "aero_math/parallel.hpp"
#include "calcora/calc/severe/grid.hpp"
#include "calcora/calc/wind.hpp"
#include "ecape_grid_fixture.hpp"

namespace calcora::calc::severe::grid {
namespace {

using testing::EcapeGridData;
using testing::make_ecape_grid;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The members are filled by position and all come from vectors of the same type, so a swapped pair
// would still compile and only show up as wrong results.
EcapeVolumes volumes_of(const EcapeGridData& g) {
  return {g.pressure, g.temperature, g.qvapor, g.height, g.u, g.v};
}
EcapeSurface surface_of(const EcapeGridData& g) { return {g.psfc, g.t2, g.q2, g.u10, g.v10}; }
EcapeGridShape shape_of(const EcapeGridData& g) { return {g.nx, g.ny, g.nz}; }

EcapeDriverOptions right_moving() {
  EcapeDriverOptions o;
  o.storm_motion_type = "right_moving";
  return o;
}

// The function returns a value, so ASSERT_TRUE, which needs a void function, cannot be used; the
// driver's error text goes into the failure message instead.
EcapeGridFieldsWithFailureMask run_volume(const EcapeGridData& g,
                                          const EcapeDriverOptions& options = right_moving()) {
  auto result = compute_ecape_triplet_with_failure_mask(volumes_of(g), surface_of(g), shape_of(g), options);
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error());
  return std::move(result).value();
}

// Whole vectors are compared exactly, sizes included. A NaN would make a grid unequal even to
// itself, so this also requires failed cells to hold plain numbers.
void expect_same_grids(const EcapeParcelGrids& a, const EcapeParcelGrids& b) {
  EXPECT_EQ(a.ecape, b.ecape);
  EXPECT_EQ(a.ncape, b.ncape);
  EXPECT_EQ(a.cape, b.cape);
  EXPECT_EQ(a.cin, b.cin);
  EXPECT_EQ(a.lfc, b.lfc);
  EXPECT_EQ(a.el, b.el);
  EXPECT_EQ(a.failure_mask, b.failure_mask);
}

void expect_same_triplet(const EcapeGridFieldsWithFailureMask& a,
                         const EcapeGridFieldsWithFailureMask& b) {
  expect_same_grids(a.surface_based, b.surface_based);
  expect_same_grids(a.mixed_layer, b.mixed_layer);
  expect_same_grids(a.most_unstable, b.most_unstable);
}

// Rebuilds each cell's column, runs the single-column model for the three parcel kinds and expects
// the grid to hold the same six values. The 3 x 2 grid shifts the near-ground temperature from -3
// K in cell 0 to +3 K in cell 5, in steps of 1.2 K, so the cells really differ.
TEST(EcapeGrid, ParcelKindsComeInTheirOrderFromTheSurfaceAugmentedColumn) {
  const EcapeGridData g = make_ecape_grid(3, 2, 30);
  const EcapeGridFieldsWithFailureMask fields = run_volume(g);
  for (std::size_t cell = 0; cell < 6; ++cell) {
    const EcapeColumn column = build_surface_augmented_ecape_column(
        volumes_of(g), surface_point(surface_of(g), cell), shape_of(g), cell,
        ColumnOrientation::BottomFirst);
    // 30 grid levels plus the surface put in front of them.
    ASSERT_EQ(column.size(), 31u);
    // The two empty arguments mean that no storm motion is given, so the type decides. The result
    // is then passed to the parcel model as fixed components.
    const GridStormMotion storm = resolve_grid_storm_motion(
        column.pressure, column.height, column.u, column.v, {}, {}, plumera::StormMotionType::RightMoving);
    plumera::EcapeParcelOptions options;
    options.storm_u_ms = storm.u;
    options.storm_v_ms = storm.v;
    // The driver run above leaves adiabat at its default while it is set explicitly here, so the
    // comparison relies on both choices giving the same result.
    options.adiabat = 2;
    const struct {
      const EcapeParcelGrids& grids;
      plumera::EcapeParcelType type;
    } kinds[] = {{fields.surface_based, plumera::kSurfaceBasedParcel},
                 {fields.mixed_layer, plumera::kMixedLayerParcel},
                 {fields.most_unstable, plumera::kMostUnstableParcel}};
    for (const auto& kind : kinds) {
      options.parcel_type = kind.type;
      const auto expected = plumera::calc_ecape_parcel(column.height, column.pressure, column.temperature,
                                                       column.dewpoint, column.u, column.v, options);
      ASSERT_TRUE(expected.ok());
      const double got[] = {kind.grids.ecape[cell], kind.grids.cape[cell], kind.grids.cin[cell],
                            kind.grids.ncape[cell], kind.grids.lfc[cell],  kind.grids.el[cell]};
      // The parcel model may have no LFC or EL; the grids hold 0 in that case, hence
      // value_or(0.0). The order of the values must match got.
      const double want[] = {expected.value().ecape, expected.value().cape, expected.value().cin,
                             expected.value().ncape, expected.value().lfc.value_or(0.0),
                             expected.value().el.value_or(0.0)};
      for (std::size_t f = 0; f < 6; ++f) {
        // The tolerance is relative: a wanted value of 2000 allows 0.002, while a wanted 0 must be
        // met exactly.
        EXPECT_NEAR(got[f], want[f], 1e-6 * std::abs(want[f])) << "value " << f << " of cell " << cell << " kind "
                                                               << int(kind.type);
      }
      EXPECT_EQ(kind.grids.failure_mask[cell], 0);
    }
  }
  // The kinds differ on these columns, so a swapped order would show; the
  // most-unstable parcel starts aloft over the cool boundary layer of cell 0
  // and at the surface over the warm one of cell 5.
  EXPECT_NE(fields.surface_based.cape[0], fields.most_unstable.cape[0]);
  EXPECT_EQ(fields.surface_based.cape[5], fields.most_unstable.cape[5]);
  EXPECT_NE(fields.surface_based.cape[5], fields.mixed_layer.cape[5]);
  EXPECT_GT(fields.surface_based.ecape[5], 0.0);
}

// The grid driver against the single-column parcel model on every column of
// the benchmark's band of an HRRR-like grid (terrain, stable to very unstable
// boundary layers, the three parcel kinds): the grid may differ from it only in
// the last bits of its arithmetic, within 1e-6 relative.
TEST(EcapeGrid, MatchesTheSingleColumnModelOnAnHrrrLikeBand) {
  // 20 rows of 500 columns, so 10000 cells. This fixture stores 40 level pressures rather than a
  // pressure volume, which is why the _levels variants of the driver and the column builder are
  // used.
  const EcapeGridData g = testing::make_hrrr_cut(20);
  const EcapeGridShape shape = shape_of(g);
  EcapeDriverOptions options = right_moving();
  options.adiabat = 2;
  auto run = compute_ecape_triplet_with_failure_mask_levels(volumes_of(g), surface_of(g), shape, options);
  ASSERT_TRUE(run.ok()) << run.error();
  const EcapeGridFieldsWithFailureMask& fields = run.value();

  const std::size_t plane = g.nx * g.ny;
  // Index k must mean the same parcel kind here, in types and in the blocks of expected. Member
  // pointers let one loop visit all three results.
  const EcapeParcelGrids EcapeGridFieldsWithFailureMask::*kinds[] = {
      &EcapeGridFieldsWithFailureMask::surface_based, &EcapeGridFieldsWithFailureMask::mixed_layer,
      &EcapeGridFieldsWithFailureMask::most_unstable};
  const plumera::EcapeParcelType types[] = {plumera::kSurfaceBasedParcel, plumera::kMixedLayerParcel,
                                            plumera::kMostUnstableParcel};
  // Per cell and kind: ecape, ncape, cape, cin, lfc, el, failed.
  std::vector<std::array<double, 7>> expected(3 * plane);
  // Each cell writes only its own three slots, k * plane + cell, so cells can be worked on at the
  // same time without a lock. The assertions wait for the serial loop below.
  aero_math::parallel::for_each_index(plane, [&](std::size_t cell) {
    const EcapeColumn column = build_surface_augmented_ecape_column_levels(
        g.pressure, volumes_of(g), surface_point(surface_of(g), cell), shape, cell,
        ColumnOrientation::BottomFirst);
    // Worked out once per column, since the three kinds share everything but parcel_type, which
    // the loop overwrites before each call.
    plumera::EcapeParcelOptions parcel =
        ecape_cell_parcel_options(column, options, plumera::StormMotionType::RightMoving);
    for (std::size_t k = 0; k < 3; ++k) {
      parcel.parcel_type = types[k];
      const auto r = plumera::calc_ecape_parcel(column.height, column.pressure, column.temperature,
                                                column.dewpoint, column.u, column.v, parcel);
      // A failed parcel is written the way the grids report it: six zeros and a failure flag of 1.
      // Failures are thus compared like any other value.
      expected[k * plane + cell] =
          r.ok() ? std::array<double, 7>{r.value().ecape, r.value().ncape, r.value().cape, r.value().cin,
                                         r.value().lfc.value_or(0.0), r.value().el.value_or(0.0), 0.0}
                 : std::array<double, 7>{0, 0, 0, 0, 0, 0, 1};
    }
  });

  const char* names[] = {"ecape", "ncape", "cape", "cin", "lfc", "el", "failed"};
  std::size_t with_ecape = 0;
  for (std::size_t k = 0; k < 3; ++k) {
    const EcapeParcelGrids& grids = fields.*kinds[k];
    for (std::size_t cell = 0; cell < plane; ++cell) {
      const std::array<double, 7> got{grids.ecape[cell], grids.ncape[cell], grids.cape[cell], grids.cin[cell],
                                      grids.lfc[cell],   grids.el[cell],    double(grids.failure_mask[cell])};
      const std::array<double, 7>& want = expected[k * plane + cell];
      for (std::size_t f = 0; f < got.size(); ++f) {
        // Relative to the larger of the two magnitudes, so two zeros pass as 0 <= 0. A flag of 0
        // against 1 differs by 1 and fails, and so does a NaN on either side, because the
        // comparison is then false.
        ASSERT_LE(std::abs(got[f] - want[f]), 1e-6 * std::max(std::abs(got[f]), std::abs(want[f])))
            << names[f] << " of kind " << k << " at cell " << cell << ": " << got[f] << " against " << want[f];
      }
      // Counts pairs of cell and kind, not cells: at most 30000 here. The checks below want more
      // than 2500 and fewer than all of them.
      if (want[0] > 0.0) ++with_ecape;
    }
  }
  // The band holds columns with and without entraining CAPE, so both roads of the model are compared.
  EXPECT_GT(with_ecape, plane / 4);
  EXPECT_LT(with_ecape, 3 * plane);
}

// A failed cell reads 0 in every value grid, just like a column that has no CAPE, so the mask is
// what tells the two apart.
TEST(EcapeGrid, AnAllNanColumnFailsAloneForAllThreeKinds) {
  const EcapeGridData clean = make_ecape_grid(3, 2, 20);
  EcapeGridData broken = clean;
  const std::size_t bad = 4;
  for (std::size_t k = 0; k < broken.nz; ++k) {
    // The plane holds 3 * 2 = 6 cells, so level 2 of cell 4 sits at 2 * 6 + 4 = 16. Only the
    // volumes are overwritten; the surface values of the cell stay finite.
    const std::size_t i = k * 6 + bad;
    broken.pressure[i] = broken.temperature[i] = broken.qvapor[i] = kNaN;
    broken.height[i] = broken.u[i] = broken.v[i] = kNaN;
  }
  const EcapeGridFieldsWithFailureMask good = run_volume(clean);
  const EcapeGridFieldsWithFailureMask fields = run_volume(broken);
  for (const auto* pair : {&fields.surface_based, &fields.mixed_layer, &fields.most_unstable}) {
    EXPECT_EQ(pair->failure_mask[bad], 1);
    for (const auto* values : {&pair->ecape, &pair->ncape, &pair->cape, &pair->cin, &pair->lfc, &pair->el}) {
      EXPECT_EQ((*values)[bad], 0.0);
    }
  }
  for (std::size_t cell = 0; cell < 6; ++cell) {
    // The other cells must match the clean run exactly, which shows that nothing from the bad
    // column leaks into its neighbours. One value is sampled per parcel kind.
    if (cell == bad) continue;
    EXPECT_EQ(fields.surface_based.failure_mask[cell], 0);
    EXPECT_EQ(fields.surface_based.ecape[cell], good.surface_based.ecape[cell]);
    EXPECT_EQ(fields.mixed_layer.cape[cell], good.mixed_layer.cape[cell]);
    EXPECT_EQ(fields.most_unstable.cin[cell], good.most_unstable.cin[cell]);
  }
}

// Neither call is told how the levels are stored, so the driver has to find the order from the
// data. The surface grids are the same in both runs.
TEST(EcapeGrid, TopFirstStorageGivesTheSameGrids) {
  const EcapeGridData g = make_ecape_grid(2, 2, 24);
  expect_same_triplet(run_volume(g), run_volume(testing::upside_down(g)));
}

TEST(EcapeGrid, LevelPressuresGiveTheSameGridsAsTheVolume) {
  EcapeGridData g = make_ecape_grid(2, 2, 24);
  std::vector<double> levels(g.nz);
  for (std::size_t k = 0; k < g.nz; ++k) {
    // The plane has 4 cells, so k * 4 is level k of cell 0. Writing that pressure to all four
    // cells makes the volume and the level list agree by construction.
    levels[k] = g.pressure[k * 4];
    for (std::size_t c = 0; c < 4; ++c) g.pressure[k * 4 + c] = levels[k];
  }
  EcapeVolumes per_level = volumes_of(g);
  per_level.pressure_pa = levels;
  auto from_levels = compute_ecape_triplet_with_failure_mask_levels(per_level, surface_of(g), shape_of(g),
                                                                    right_moving());
  ASSERT_TRUE(from_levels.ok());
  expect_same_triplet(from_levels.value(), run_volume(g));

  // Top-first levels: the per-level driver turns every column by its heights.
  const EcapeGridData flipped = testing::upside_down(g);
  // Reversed together with the volumes, so that entry k still belongs to level k of the flipped
  // grid.
  std::vector<double> flipped_levels(levels.rbegin(), levels.rend());
  EcapeVolumes flipped_volumes = volumes_of(flipped);
  flipped_volumes.pressure_pa = flipped_levels;
  auto from_flipped = compute_ecape_triplet_with_failure_mask_levels(flipped_volumes, surface_of(g),
                                                                     shape_of(g), right_moving());
  ASSERT_TRUE(from_flipped.ok());
  expect_same_triplet(from_flipped.value(), from_levels.value());
}

// Each case pairs an input with the exact error text. Two of the short inputs also carry a lone
// storm_u and still expect the length message, which fixes the order of the checks: array sizes
// come before storm options.
TEST(EcapeGrid, ChecksRefuseTheWholeGridWithTheirTexts) {
  const EcapeGridData g = make_ecape_grid(2, 1, 5);
  // One value short of the 2 * 1 * 5 = 10 the shape asks for.
  const std::vector<double> short_volume(g.temperature.begin(), g.temperature.end() - 1);
  const std::vector<double> short_surface(g.t2.begin(), g.t2.end() - 1);
  const std::vector<double> four_levels = {100000, 90000, 80000, 70000};
  struct Case {
    const char* name;
    bool per_level;
    EcapeVolumes volumes;
    EcapeSurface surface;
    EcapeDriverOptions options;
    std::string expected;
  };
  EcapeDriverOptions only_u = right_moving();
  only_u.storm_u = 5.0;
  EcapeDriverOptions unknown;
  // The leading space and the capitals must come back unchanged in the error, which quotes the
  // type as it was given.
  unknown.storm_motion_type = " North-West";
  EcapeVolumes five_levels = volumes_of(g);
  std::vector<double> level_pressures;
  // Takes cell 0 of each level, as the plane has 2 cells. Five entries match nz, so the
  // entrainment case run through the per-level driver gets past the level count check and reaches
  // the one it is meant for.
  for (std::size_t k = 0; k < g.nz; ++k) level_pressures.push_back(g.pressure[k * 2]);
  five_levels.pressure_pa = level_pressures;
  EcapeDriverOptions huge_rate = right_moving();
  huge_rate.entrainment_rate = 1e6;
  EcapeDriverOptions negative_rate = right_moving();
  negative_rate.entrainment_rate = -2e-4;
  EcapeVolumes short_t = volumes_of(g);
  short_t.temperature_c = short_volume;
  EcapeVolumes short_p = volumes_of(g);
  short_p.pressure_pa = short_volume;
  EcapeVolumes wrong_levels = volumes_of(g);
  wrong_levels.pressure_pa = four_levels;
  EcapeSurface short_t2 = surface_of(g);
  short_t2.t2_k = short_surface;
  const Case cases[] = {
      {"level count", true, wrong_levels, surface_of(g), right_moving(),
       "ECAPE pressure levels input must have length nz"},
      {"short temperature", false, short_t, surface_of(g), only_u,
       "ECAPE 3-D inputs must all have length nx*ny*nz"},
      {"short pressure volume", false, short_p, surface_of(g), right_moving(),
       "ECAPE 3-D inputs must all have length nx*ny*nz"},
      {"short 2 m temperature", false, volumes_of(g), short_t2, only_u,
       "ECAPE surface inputs must all have length nx*ny"},
      {"storm u alone", false, volumes_of(g), surface_of(g), only_u,
       "storm_u and storm_v must either both be provided or both be omitted"},
      {"unknown type", false, volumes_of(g), surface_of(g), unknown,
       "unsupported ECAPE storm_motion_type ' North-West'; expected 'right_moving', 'bunkers_rm', "
       "'left_moving', 'bunkers_lm', or 'mean_wind'"},
      {"entrainment rate of a million per metre", true, five_levels, surface_of(g), huge_rate,
       "ECAPE entrainment_rate must be a finite rate between 0 and 0.05 per metre, got 1000000"},
      {"negative entrainment rate", false, volumes_of(g), surface_of(g), negative_rate,
       "ECAPE entrainment_rate must be a finite rate between 0 and 0.05 per metre, got -0.0002"},
  };
  for (const Case& c : cases) {
    const auto result = c.per_level
                            ? compute_ecape_triplet_with_failure_mask_levels(c.volumes, c.surface, shape_of(g), c.options)
                            : compute_ecape_triplet_with_failure_mask(c.volumes, c.surface, shape_of(g), c.options);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error(), c.expected) << c.name;
  }
  // A grid whose size overflows is refused, not indexed.
  const EcapeGridShape huge{std::size_t{1} << 40, std::size_t{1} << 30, 2};
  // The plane alone would be 2^70 cells, which wraps to 0 in a 64-bit size_t. The expected answer
  // is the ordinary length error, not one of its own.
  const auto overflow = compute_ecape_triplet_with_failure_mask(volumes_of(g), surface_of(g), huge, right_moving());
  ASSERT_FALSE(overflow.ok());
  EXPECT_EQ(overflow.error(), "ECAPE 3-D inputs must all have length nx*ny*nz");
}

TEST(EcapeGrid, GivenStormMotionWinsOverEveryType) {
  const EcapeGridData g = make_ecape_grid(2, 1, 24);
  EcapeDriverOptions left;
  left.storm_motion_type = "left_moving";
  EcapeDriverOptions mean;
  mean.storm_motion_type = "mean_wind";
  // Shows first that the two types give different results on this grid; otherwise the equality
  // below would prove nothing about the given motion.
  EXPECT_NE(run_volume(g, left).surface_based.ecape, run_volume(g, mean).surface_based.ecape);
  for (auto* o : {&left, &mean}) {
    o->storm_u = 12.0;
    o->storm_v = 4.0;
  }
  expect_same_triplet(run_volume(g, left), run_volume(g, mean));
}

TEST(EcapeGrid, StormMotionTypesPickTheirBunkersMover) {
  const EcapeGridData g = make_ecape_grid(1, 1, 24);
  const EcapeColumn column = build_surface_augmented_ecape_column(
      volumes_of(g), surface_point(surface_of(g), 0), shape_of(g), 0, ColumnOrientation::BottomFirst);
  std::vector<double> hpa;
  // The column is in Pa, while bunkers_storm_motion is called with hPa.
  for (const double p : column.pressure) hpa.push_back(p / 100.0);
  const wind::BunkersStormMotion b = wind::bunkers_storm_motion(hpa, column.u, column.v, column.height);
  const auto motion = [&](plumera::StormMotionType type) {
    return resolve_grid_storm_motion(column.pressure, column.height, column.u, column.v, {}, {}, type);
  };
  EXPECT_EQ(motion(plumera::StormMotionType::RightMoving).u, b.right_u);
  // UserDefined without given components falls back to the right mover.
  EXPECT_EQ(motion(plumera::StormMotionType::UserDefined).v, b.right_v);
  EXPECT_EQ(motion(plumera::StormMotionType::LeftMoving).u, b.left_u);
  EXPECT_EQ(motion(plumera::StormMotionType::MeanWind).v, b.mean_v);
  // Given components are returned untouched, even though the type asks for the left mover.
  const GridStormMotion given =
      resolve_grid_storm_motion(column.pressure, column.height, column.u, column.v, 3.0, -2.0,
                                plumera::StormMotionType::LeftMoving);
  EXPECT_EQ(given.u, 3.0);
  EXPECT_EQ(given.v, -2.0);
}

// The grid as a whole is accepted, yet each of its 4 cells is marked as failed with zero values. A
// lone surface level is not enough for a parcel.
TEST(EcapeGrid, ColumnsWithoutLevelsFailEveryCell) {
  for (const std::size_t nz : {std::size_t{0}, std::size_t{1}}) {
    EcapeGridData g = make_ecape_grid(2, 2, nz);
    // With one level below ground only the surface is left.
    for (double& z : g.height) z = -5.0;
    const EcapeGridFieldsWithFailureMask fields = run_volume(g);
    for (const auto* kind : {&fields.surface_based, &fields.mixed_layer, &fields.most_unstable}) {
      EXPECT_EQ(kind->failure_mask, std::vector<std::uint8_t>(4, 1)) << nz;
      EXPECT_EQ(kind->cape, std::vector<double>(4, 0.0)) << nz;
    }
    EcapeVolumes per_level = volumes_of(g);
    // Holds nz entries, none or one, so the length check of the per-level driver passes and the
    // failure comes from the columns themselves.
    const std::vector<double> levels(g.pressure.begin(), g.pressure.begin() + static_cast<long>(nz));
    per_level.pressure_pa = levels;
    const auto from_levels =
        compute_ecape_triplet_with_failure_mask_levels(per_level, surface_of(g), shape_of(g), right_moving());
    ASSERT_TRUE(from_levels.ok());
    EXPECT_EQ(from_levels.value().mixed_layer.failure_mask, std::vector<std::uint8_t>(4, 1));
  }
}

// A level is kept only if its six values are finite, its pressure is lower and its height greater
// than those of the last level. Each rejected case breaks one of these conditions, starting from
// 95000 Pa at 100 m.
TEST(EcapeColumnLevels, PushKeepsOnlyFiniteLevelsAboveTheLast) {
  struct Case {
    const char* name;
    EcapeLevel level;
    bool kept;
  };
  const Case cases[] = {
      {"above", {90000, 500, 290, 280, 1, 1}, true},
      {"same pressure", {95000, 500, 290, 280, 1, 1}, false},
      {"higher pressure", {96000, 500, 290, 280, 1, 1}, false},
      {"same height", {90000, 100, 290, 280, 1, 1}, false},
      {"below", {90000, 50, 290, 280, 1, 1}, false},
      {"NaN dewpoint", {90000, 500, 290, kNaN, 1, 1}, false},
      {"infinite wind", {90000, 500, 290, 280, INFINITY, 1}, false},
  };
  for (const Case& c : cases) {
    EcapeColumn column;
    push_ecape_level(column, {95000, 100, 295, 285, 0, 0});
    push_ecape_level(column, c.level);
    EXPECT_EQ(column.size(), c.kept ? 2u : 1u) << c.name;
  }
  // With no earlier level to compare against, the finite check still applies.
  EcapeColumn empty;
  push_ecape_level(empty, {kNaN, 0, 290, 280, 0, 0});
  EXPECT_EQ(empty.size(), 0u);
}

TEST(EcapeColumnLevels, SurfaceComesFirstAndBelowGroundLevelsAreDropped) {
  EcapeGridData g = make_ecape_grid(1, 1, 6);
  g.height[0] = 0.0;          // at the ground
  g.pressure[1] = g.psfc[0];  // as heavy as the surface
  const EcapeColumn column = build_surface_augmented_ecape_column(
      volumes_of(g), surface_point(surface_of(g), 0), shape_of(g), 0, ColumnOrientation::BottomFirst);
  // Six levels and the surface make seven; the level at height 0 and the one with the surface
  // pressure are dropped, leaving five. The grid has a single cell, so index 2 below is simply the
  // third level, the first one kept.
  ASSERT_EQ(column.size(), 5u);
  EXPECT_EQ(column.height[0], 0.0);
  EXPECT_EQ(column.pressure[0], g.psfc[0]);
  EXPECT_EQ(column.temperature[0], g.t2[0]);
  EXPECT_EQ(column.height[1], g.height[2]);
  EXPECT_DOUBLE_EQ(column.temperature[1], g.temperature[2] + 273.15);
  EXPECT_LE(column.dewpoint[1], column.temperature[1]);
  // Zero vapour still gives a finite (very low) dewpoint.
  EXPECT_TRUE(std::isfinite(dewpoint_from_vapor(0.0, 85000.0, 280.0)));
  EXPECT_LT(dewpoint_from_vapor(0.0, 85000.0, 280.0), 160.0);
  // 0.05 kg/kg at 1000 hPa is a vapour pressure of over 70 hPa, far above the roughly 19 hPa that
  // saturates air at 290 K, so the dewpoint is capped at the temperature.
  EXPECT_EQ(dewpoint_from_vapor(0.05, 100000.0, 290.0), 290.0);
}

// The shear points due east, so the right mover differs from the mean only by -7.5 in v and the
// left mover by +7.5. With u = 0.004 * z an unweighted 0-6 km mean would be 12, the value at 3 km.
TEST(Bunkers, MoversLieSevenAndAHalfMetresPerSecondRightAndLeftOfTheShear) {
  std::vector<double> z, p, u, v;
  for (int k = 0; k <= 40; ++k) {
    z.push_back(250.0 * k);
    p.push_back(1000.0 * std::exp(-250.0 * k / 8000.0));
    u.push_back(0.004 * 250.0 * k);  // westerly shear
    v.push_back(3.0);
  }
  const wind::BunkersStormMotion b = wind::bunkers_storm_motion(p, u, v, z);
  EXPECT_NEAR(b.right_u, b.mean_u, 1e-12);
  EXPECT_NEAR(b.right_v, b.mean_v - 7.5, 1e-12);
  EXPECT_NEAR(b.left_v, b.mean_v + 7.5, 1e-12);
  EXPECT_NEAR(b.mean_v, 3.0, 1e-12);
  // Pressure weighting leans the 0-6 km mean toward the denser low levels.
  EXPECT_LT(b.mean_u, 12.0);
  EXPECT_GT(b.mean_u, 10.0);

  // The same wind at every height leaves no shear beyond rounding, which takes the early return
  // where both movers are the mean itself; hence the exact comparison.
  const std::vector<double> calm(z.size(), 2.0);
  const wind::BunkersStormMotion c = wind::bunkers_storm_motion(p, calm, calm, z);
  EXPECT_EQ(c.right_u, c.mean_u);
  EXPECT_EQ(c.left_v, c.mean_v);
  EXPECT_NEAR(c.mean_u, 2.0, 1e-12);
}

TEST(WindDiagnostics, SingleLevelAndUpsideDownColumns) {
  const std::size_t nx = 2, ny = 1, nz = 13;
  std::vector<double> u(nx * ny * nz), v(nx * ny * nz), z(nx * ny * nz);
  for (std::size_t k = 0; k < nz; ++k) {
    for (std::size_t c = 0; c < 2; ++c) {
      // Both cells describe the same 0-6000 m profile; for cell 1, k = 0 gives kk = 12, the 6000 m
      // level.
      const std::size_t kk = c == 0 ? k : nz - 1 - k;  // cell 1 stored top first
      z[k * 2 + c] = 500.0 * static_cast<double>(kk);
      u[k * 2 + c] = 0.005 * z[k * 2 + c];
      v[k * 2 + c] = 10.0 * std::sin(z[k * 2 + c] / 3000.0);
    }
  }
  const WindDiagnostics d = compute_wind_diagnostics_bundle(u, v, z, nx, ny, nz);
  EXPECT_EQ(d.srh_01km[0], d.srh_01km[1]);
  EXPECT_EQ(d.srh_03km[0], d.srh_03km[1]);
  EXPECT_EQ(d.shear_06km[0], d.shear_06km[1]);
  // The wind is zero at the ground; at 6000 m u = 0.005 * 6000 = 30 and v = 10 * sin(2), so the
  // shear is the length of that vector.
  EXPECT_NEAR(d.shear_06km[0], std::hypot(30.0, 10.0 * std::sin(2.0)), 1e-9);
  // Guards the equalities above, which two zero helicities would satisfy as well.
  EXPECT_NE(d.srh_03km[0], 0.0);

  const std::vector<double> one = {100.0, 200.0};
  // One level per cell gives zero helicity and zero shear, unlike the case with no levels below,
  // where the shear is NaN.
  const WindDiagnostics single = compute_wind_diagnostics_bundle(one, one, one, 2, 1, 1);
  EXPECT_EQ(single.srh_01km, std::vector<double>(2, 0.0));
  EXPECT_EQ(single.srh_03km, std::vector<double>(2, 0.0));
  EXPECT_EQ(single.shear_06km, std::vector<double>(2, 0.0));

  // Without levels there is no helicity and no shear to speak of.
  const WindDiagnostics none = compute_wind_diagnostics_bundle({}, {}, {}, 2, 1, 0);
  EXPECT_EQ(none.srh_01km, std::vector<double>(2, 0.0));
  EXPECT_TRUE(std::isnan(none.shear_06km[1]));
}

}  // namespace
}  // namespace calcora::calc::severe::grid
