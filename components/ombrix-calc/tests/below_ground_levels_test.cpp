// Column indices over high terrain: a model's pressure levels under the
// ground hold extrapolated air (here much warmer and moister than the real
// air above) and heights held at the ground, as the products' height volume
// gives them. Only the air above the ground may count.
#include "aero_math/thermo.hpp"
#include "grid_fixture.hpp"
#include "ombrix_calc/derived.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

using namespace ombrix_calc;
using ombrix_calc::testing::GridFixture;

namespace {

namespace th = aero_math::thermo;

// Levels without 500 hPa, as a coarse level set has them.
const std::vector<double> kLevelsHpa{1000, 850, 700, 600, 400, 250};
const std::vector<double> kHeightMsl{110, 1460, 3010, 4200, 7180, 10360};
const std::vector<double> kAirT{24, 14, 3, -5, -24, -48};
const std::vector<double> kAirTd{19, 10, -4, -15, -34, -58};
// What the extrapolation below the ground leaves at those levels.
const std::vector<double> kBuriedT{38, 31, 24, 19};
const std::vector<double> kBuriedTd{30, 27, 22, 18};

struct Cell {
  const char* place;
  double psfc_hpa, terrain_m, t2_c, td2_c;
};

// Side by side: a sea-level cell, a Rockies cell with 1000 to 700 hPa below
// ground, a Tibetan cell with 1000 to 600 hPa below ground, and a foothills
// cell with only 1000 hPa below ground.
const std::vector<Cell> kCells{{"sea level", 1013, 0, 26, 20},
                               {"rockies", 690, 3100, -1, -9},
                               {"plateau", 560, 4750, -9, -20},
                               {"foothills", 900, 1000, 19, 13}};

std::vector<std::size_t> all_levels() {
  std::vector<std::size_t> k(kLevelsHpa.size());
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = i;
  return k;
}

struct TerrainGrid {
  std::size_t nx = kCells.size(), ny = 1, nz = 0;
  std::vector<double> p, level_p, t, q, z, u, v, psfc, t2, q2, u10, v10;

  // `rows` copies of the cells, on the given levels of the level set.
  explicit TerrainGrid(std::size_t rows = 1, const std::vector<std::size_t>& levels = all_levels())
      : ny(rows), nz(levels.size()) {
    const std::size_t plane = nx * ny;
    for (const std::size_t k : levels) level_p.push_back(kLevelsHpa[k] * 100.0);
    p.resize(plane * nz), t.resize(plane * nz), q.resize(plane * nz), z.resize(plane * nz);
    u.assign(plane * nz, 5.0), v.assign(plane * nz, 5.0);
    for (std::size_t row = 0; row < ny; ++row) {
      for (std::size_t i = 0; i < nx; ++i) {
        const Cell& c = kCells[i];
        const std::size_t cell = row * nx + i;
        double below = 0.0;
        for (std::size_t kk = 0; kk < nz; ++kk) {
          const std::size_t k = levels[kk];
          const std::size_t at = kk * plane + cell;
          const bool buried = kLevelsHpa[k] >= c.psfc_hpa;
          p[at] = kLevelsHpa[k] * 100.0;
          t[at] = buried ? kBuriedT[k] : kAirT[k];
          q[at] = GridFixture::mixing_ratio_of_dewpoint(buried ? kBuriedTd[k] : kAirTd[k], kLevelsHpa[k]);
          // Heights above ground as the products make them: never below 0, rising 1 m a level.
          const double h = std::max(kHeightMsl[k] - c.terrain_m, 0.0);
          z[at] = kk == 0 ? h : std::max(h, below + 1.0);
          below = z[at];
        }
        psfc.push_back(c.psfc_hpa * 100.0);
        t2.push_back(c.t2_c + 273.15);
        q2.push_back(GridFixture::mixing_ratio_of_dewpoint(c.td2_c, c.psfc_hpa));
        u10.push_back(3.0), v10.push_back(3.0);
      }
    }
  }

  VolumeInputs volume() const { return {p, t, q, z, u, v, nz}; }
  // The same volume with its pressure given once per level.
  VolumeInputs volume_with_level_pressures() const { return {level_p, t, q, z, u, v, nz}; }
  SurfaceInputs surface() const { return {psfc, t2, q2, u10, v10}; }
};

// The surface followed by the air levels above it: the column a forecaster lifts from.
double lifted_index_above_ground(const Cell& c) {
  const double td2 = th::dewpoint_from_mixing_ratio(GridFixture::mixing_ratio_of_dewpoint(c.td2_c, c.psfc_hpa),
                                                    c.psfc_hpa, 0.0);
  std::vector<double> p{c.psfc_hpa}, t{c.t2_c}, td{td2};
  for (std::size_t k = 0; k < kLevelsHpa.size(); ++k) {
    if (kLevelsHpa[k] >= c.psfc_hpa) continue;
    p.push_back(kLevelsHpa[k]);
    t.push_back(kAirT[k]);
    td.push_back(th::dewpoint_from_mixing_ratio(GridFixture::mixing_ratio_of_dewpoint(kAirTd[k], kLevelsHpa[k]),
                                                kLevelsHpa[k], 0.0));
  }
  return th::lifted_index(p, t, td);
}

}  // namespace

TEST(BelowGroundLevels, LiftedIndexLiftsThroughTheAirAboveTheGroundOnly) {
  const TerrainGrid g;
  const auto li = derived::compute_lifted_index(g.nx, g.ny, g.volume(), g.surface()).value();
  // On the plateau 500 hPa lies between the ground and 400 hPa: its environment is the surface
  // air and the 400 hPa air, not the buried 600 hPa level's 19 degC.
  for (std::size_t i = 0; i < kCells.size(); ++i) {
    SCOPED_TRACE(kCells[i].place);
    EXPECT_DOUBLE_EQ(li[i], lifted_index_above_ground(kCells[i]));
  }
}

TEST(BelowGroundLevels, SevenHundredToFiveHundredIsMissingWhere700hPaIsUnderground) {
  const TerrainGrid g;
  const auto lr = derived::compute_lapse_rate_700_500(g.nx, g.ny, g.volume(), g.surface()).value();
  // 700 hPa is a level; 500 hPa lies between 600 and 400, interpolated linearly in pressure.
  const auto tv = [](std::size_t k) {
    const double td = th::dewpoint_from_mixing_ratio(GridFixture::mixing_ratio_of_dewpoint(kAirTd[k], kLevelsHpa[k]),
                                                     kLevelsHpa[k], 0.0);
    return th::virtual_temperature_from_dewpoint(kAirT[k], td, kLevelsHpa[k]);
  };
  const double tv500 = tv(3) + (500.0 - 600.0) * (tv(4) - tv(3)) / (400.0 - 600.0);
  const double z500 = kHeightMsl[3] + (500.0 - 600.0) * (kHeightMsl[4] - kHeightMsl[3]) / (400.0 - 600.0);
  const double expected = (tv(2) - tv500) / ((z500 - kHeightMsl[2]) / 1000.0);
  EXPECT_NEAR(lr[0], expected, 1e-9);
  EXPECT_TRUE(std::isnan(lr[1])) << "rockies: " << lr[1];
  EXPECT_TRUE(std::isnan(lr[2])) << "plateau: " << lr[2];
  EXPECT_NEAR(lr[3], expected, 1e-9);  // the same air over lower ground
}

TEST(BelowGroundLevels, ZeroToThreeKmStartsAtTheSurface) {
  const TerrainGrid g;
  const auto lr = derived::compute_lapse_rate_0_3km(g.nx, g.ny, g.volume(), g.surface()).value();
  // Over the Rockies 3 km above ground lies between 600 hPa (1100 m) and 400 hPa (4080 m).
  const double f = (3000.0 - 1100.0) / (4080.0 - 1100.0);
  EXPECT_NEAR(lr[1], (kCells[1].t2_c - (kAirT[3] + f * (kAirT[4] - kAirT[3]))) / 3.0, 1e-9);

  // With only 1000, 850, 400 and 250 hPa the first air over the Rockies is 400 hPa, 4080 m up:
  // the layer runs from the surface to it, not from the buried 850 hPa level held at 1 m.
  const TerrainGrid sparse(1, {0, 1, 4, 5});
  const auto coarse = derived::compute_lapse_rate_0_3km(sparse.nx, sparse.ny, sparse.volume(), sparse.surface());
  const double t3 = kCells[1].t2_c + 3000.0 / 4080.0 * (kAirT[4] - kCells[1].t2_c);
  EXPECT_NEAR(coarse.value()[1], (kCells[1].t2_c - t3) / 3.0, 1e-9);
}

TEST(BelowGroundLevels, RowsOfAGridGiveTheValuesOfTheirCellsAlone) {
  const TerrainGrid one, many(37);
  const auto single = derived::compute_lifted_index(one.nx, one.ny, one.volume(), one.surface()).value();
  const auto lifted = derived::compute_lifted_index(many.nx, many.ny, many.volume(), many.surface()).value();
  const auto lapse = derived::compute_lapse_rate_700_500(many.nx, many.ny, many.volume(), many.surface()).value();
  const auto lapse_one = derived::compute_lapse_rate_700_500(one.nx, one.ny, one.volume(), one.surface()).value();
  const auto low = derived::compute_lapse_rate_0_3km(many.nx, many.ny, many.volume(), many.surface()).value();
  const auto low_one = derived::compute_lapse_rate_0_3km(one.nx, one.ny, one.volume(), one.surface()).value();
  ASSERT_EQ(lifted.size(), many.nx * many.ny);
  for (std::size_t cell = 0; cell < lifted.size(); ++cell) {
    const std::size_t i = cell % many.nx;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(lifted[cell]), std::bit_cast<std::uint64_t>(single[i])) << cell;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(lapse[cell]), std::bit_cast<std::uint64_t>(lapse_one[i])) << cell;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(low[cell]), std::bit_cast<std::uint64_t>(low_one[i])) << cell;
  }
}

// An isobaric level's pressure is one number: given once per level, every index takes the same
// levels as above or below the ground as with a pressure per cell, to the bit.
TEST(BelowGroundLevels, PressuresGivenPerLevelGiveTheValuesOfAPressurePerCell) {
  using Index = decltype(&derived::compute_lifted_index);
  const std::vector<std::pair<const char*, Index>> indices{{"lifted index", &derived::compute_lifted_index},
                                                           {"lapse 700-500", &derived::compute_lapse_rate_700_500},
                                                           {"lapse 0-3 km", &derived::compute_lapse_rate_0_3km}};
  const TerrainGrid g(3), sparse(2, {0, 1, 4, 5});
  for (const TerrainGrid* grid : {&g, &sparse}) {
    for (const auto& [name, index] : indices) {
      SCOPED_TRACE(name);
      const auto per_cell = index(grid->nx, grid->ny, grid->volume(), grid->surface()).value();
      const auto per_level = index(grid->nx, grid->ny, grid->volume_with_level_pressures(), grid->surface()).value();
      ASSERT_EQ(per_level.size(), per_cell.size());
      for (std::size_t cell = 0; cell < per_cell.size(); ++cell) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(per_level[cell]), std::bit_cast<std::uint64_t>(per_cell[cell])) << cell;
      }
    }
  }
}
