/*
 * Checks the grid kernels of aero_math: gradients and advection, height interpolation, helicity,
 * shear, and CAPE/CIN on a volume. The expected values are worked out by hand, or come from the
 * same atmosphere stored another way, which has to give the same answer. WindVolume and CapeVolume
 * spread one column over flat arrays with the level slowest, and the tests hand those arrays to
 * the kernels together with nx, ny and nz. The CAPE tests also tie the grid back to the
 * single-column cape_cin_core.
 */
#include "aero_math/composite.hpp"
#include "aero_math/dynamics.hpp"
#include "aero_math/thermo.hpp"
#include "sounding.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace composite = aero_math::composite;
namespace dynamics = aero_math::dynamics;

namespace {

// Marks a missing value. NaN is unequal even to itself, so results are checked with std::isnan.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A volume of nx * ny identical wind columns, level slowest.
struct WindVolume {
  // Declared ahead of the vectors because members are initialised in declaration order and the
  // vector sizes are computed from these three.
  std::size_t nx, ny, nz;
  std::vector<double> u, v, h;

  // The height column sets nz; uc and vc are indexed without a check, so they need at least as
  // many entries as hc.
  WindVolume(std::size_t nx_, std::size_t ny_, const std::vector<double>& hc, const std::vector<double>& uc,
             const std::vector<double>& vc)
      : nx(nx_), ny(ny_), nz(hc.size()), u(nx * ny * nz), v(nx * ny * nz), h(nx * ny * nz) {
    for (std::size_t k = 0; k < nz; ++k) {
      for (std::size_t c = 0; c < nx * ny; ++c) {
        // With nx = 2 and ny = 1, level 1 of cell 1 lands at 1 * 2 * 1 + 1 = 3.
        h[k * nx * ny + c] = hc[k];
        u[k * nx * ny + c] = uc[k];
        v[k * nx * ny + c] = vc[k];
      }
    }
  }
};

// Takes its argument by value, so the caller's column keeps its order.
std::vector<double> reversed(std::vector<double> v) {
  std::reverse(v.begin(), v.end());
  return v;
}

}  // namespace

TEST(Gradients, LinearFieldGivesItsSlopesEverywhereIncludingEdges) {
  const std::size_t nx = 5, ny = 4;
  // dy is negative, so the row spacing must keep its sign: one row adds b * dy = 1.25 to f, and
  // only division by -2500 gives back b = -5e-4.
  const double dx = 3000.0, dy = -2500.0, a = 2e-3, b = -5e-4;
  std::vector<double> f(nx * ny);
  for (std::size_t j = 0; j < ny; ++j)
    for (std::size_t i = 0; i < nx; ++i) f[j * nx + i] = a * i * dx + b * j * dy + 7.0;
  const auto gx = dynamics::gradient_x(f, nx, ny, dx);
  const auto gy = dynamics::gradient_y(f, nx, ny, dy);
  for (std::size_t k = 0; k < f.size(); ++k) {
    EXPECT_NEAR(gx[k], a, 1e-12) << k;
    EXPECT_NEAR(gy[k], b, 1e-12) << k;
  }
  // Advection of that field by (u, v) = (10, -4): -(10 a - 4 b).
  const std::vector<double> u(nx * ny, 10.0), v(nx * ny, -4.0);
  // The expected value is -(0.02 + 0.002) = -0.022 in every cell, edges included, because both
  // slopes are exact there.
  for (double x : dynamics::advection(f, u, v, nx, ny, dx, dy)) EXPECT_NEAR(x, -(10.0 * a - 4.0 * b), 1e-12);
}

TEST(Gradients, DegenerateLinesUseZeroOrThePlainDifference) {
  const std::vector<double> column{1.0, 4.0, 9.0};  // nx = 1, ny = 3
  // A line of one cell has no neighbour to difference against, so the slope is defined as exactly
  // 0 instead of a division by nothing.
  for (double g : dynamics::gradient_x(column, 1, 3, 1000.0)) EXPECT_EQ(g, 0.0);
  const std::vector<double> two_rows{1.0, 2.0, 3.0, 5.0, 7.0, 9.0};  // nx = 3, ny = 2
  // With two rows both get the same plain difference, for example (5 - 1) / 2 = 2 in the first
  // column.
  const auto gy = dynamics::gradient_y(two_rows, 3, 2, 2.0);
  const std::vector<double> expected{2.0, 2.5, 3.0, 2.0, 2.5, 3.0};
  for (std::size_t k = 0; k < 6; ++k) EXPECT_DOUBLE_EQ(gy[k], expected[k]);
  // Quadratic along x: second-order one-sided edges are exact, f = i^2.
  const std::vector<double> quad{0, 1, 4, 9};
  // At the left edge (-3 * 0 + 4 * 1 - 4) / 2 = 0 and at the right (3 * 9 - 4 * 4 + 1) / 2 = 6; a
  // plain edge difference would give 1 and 5.
  const auto gx = dynamics::gradient_x(quad, 4, 1, 1.0);
  const std::vector<double> slope{0, 2, 4, 6};
  for (std::size_t k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(gx[k], slope[k]);
}

TEST(InterpAtHeight, ClampsAtTheEndsAndIsNaNWhenEmpty) {
  const std::vector<double> h{100, 200, 400};
  const std::vector<double> v{1, 3, 7};
  EXPECT_EQ(composite::interp_at_height(h, v, 50), 1.0);
  EXPECT_EQ(composite::interp_at_height(h, v, 500), 7.0);
  // 300 lies halfway between 200 and 400, hence 3 + 0.5 * (7 - 3) = 5.
  EXPECT_DOUBLE_EQ(composite::interp_at_height(h, v, 300), 5.0);
  EXPECT_TRUE(std::isnan(composite::interp_at_height(std::vector<double>{}, std::vector<double>{}, 1.0)));
}

TEST(Helicity, CutLayerUsesTheWindInterpolatedAtTheDepth) {
  // Unidirectional westerly shear: the right-mover sits 7.5 m/s south of the mean wind,
  // so each layer adds 7.5 * du and 0-1000 m gives 7.5 * (u(1000 m) - u(0)) = 7.5 * 90/7.
  const WindVolume w(2, 1, {0, 800, 1500}, {0, 10, 20}, {0, 0, 0});
  const auto srh = composite::compute_srh(w.u, w.v, w.h, w.nx, w.ny, w.nz, 1000.0);
  for (double x : srh) EXPECT_NEAR(x, 7.5 * 90.0 / 7.0, 1e-9);
}

TEST(Helicity, UniformWindHasNoShearAndNoHelicity) {
  const WindVolume w(3, 2, {10, 500, 1500, 3000, 6500}, {12, 12, 12, 12, 12}, {-3, -3, -3, -3, -3});
  for (double x : composite::compute_srh(w.u, w.v, w.h, w.nx, w.ny, w.nz, 3000.0)) EXPECT_NEAR(x, 0.0, 1e-9);
  // 6000 m lies between the levels at 3000 and 6500 m, so the upper wind is interpolated between
  // equal values and must still cancel exactly.
  for (double x : composite::compute_shear(w.u, w.v, w.h, w.nx, w.ny, w.nz, 0.0, 6000.0)) EXPECT_EQ(x, 0.0);
  // A single level: helicity 0.
  const WindVolume one(1, 1, {10}, {5}, {5});
  EXPECT_EQ(composite::compute_srh(one.u, one.v, one.h, 1, 1, 1, 1000.0)[0], 0.0);
}

TEST(WindKernels, TopDownColumnsGiveTheBottomUpResults) {
  const std::vector<double> h{10, 250, 700, 1400, 2500, 4000, 5800, 7500};
  const std::vector<double> u{2, 6, 11, 15, 18, 22, 27, 31};
  const std::vector<double> v{1, 5, 8, 9, 8, 6, 5, 5};
  const WindVolume up(2, 2, h, u, v);
  // All three columns are turned together, so each height keeps its own wind.
  const WindVolume down(2, 2, reversed(h), reversed(u), reversed(v));
  for (double depth : {1000.0, 3000.0}) {
    const auto a = composite::compute_srh(up.u, up.v, up.h, 2, 2, 8, depth);
    const auto b = composite::compute_srh(down.u, down.v, down.h, 2, 2, 8, depth);
    // Rules out a pass in which both orders merely agree on zero.
    EXPECT_GT(a[0], 50.0);
    for (std::size_t c = 0; c < 4; ++c) EXPECT_EQ(a[c], b[c]);
  }
  const auto sa = composite::compute_shear(up.u, up.v, up.h, 2, 2, 8, 0.0, 6000.0);
  const auto sb = composite::compute_shear(down.u, down.v, down.h, 2, 2, 8, 0.0, 6000.0);
  EXPECT_EQ(sa, sb);
  // 0-6 km: from the lowest level's (2, 1) to the wind at 6000 m.
  const double u6 = 27 + (200.0 / 1700.0) * 4, v6 = 5.0;
  // 6000 m is 200 m into the 5800-7500 m layer, so u6 is about 27.47 and the shear about
  // hypot(25.47, 4) = 25.8 m/s.
  EXPECT_NEAR(sa[0], std::hypot(u6 - 2.0, v6 - 1.0), 1e-9);
}

TEST(WindKernels, MissingHeightsFallBackAndMissingWindsStayMissing) {
  // Without heights no layer can be formed: no helicity, and both interpolated
  // winds fall back to the top value, so no shear.
  const WindVolume no_heights(1, 1, {kNaN, kNaN, kNaN}, {1, 2, 3}, {1, 2, 3});
  EXPECT_EQ(composite::compute_srh(no_heights.u, no_heights.v, no_heights.h, 1, 1, 3, 1000.0)[0], 0.0);
  EXPECT_EQ(composite::compute_shear(no_heights.u, no_heights.v, no_heights.h, 1, 1, 3, 0.0, 6000.0)[0], 0.0);
  // The gap at 500 m lies inside the 0-1000 m layer, so helicity cannot be formed and must not
  // turn into a plausible number.
  const WindVolume no_wind(1, 1, {10, 500, 1500, 6500}, {1, kNaN, 3, 4}, {1, 2, 3, 4});
  EXPECT_TRUE(std::isnan(composite::compute_srh(no_wind.u, no_wind.v, no_wind.h, 1, 1, 4, 1000.0)[0]));
  // The wind at 6000 m needs the 6500 m level, whose u is missing.
  const WindVolume no_top(1, 1, {10, 500, 1500, 6500}, {1, 2, 3, kNaN}, {1, 2, 3, 4});
  EXPECT_TRUE(std::isnan(composite::compute_shear(no_top.u, no_top.v, no_top.h, 1, 1, 4, 0.0, 6000.0)[0]));
}

namespace {

// A 3 x 2 grid of the test sounding, pressures in Pa per cell, q from the dewpoints.
struct CapeVolume {
  std::size_t nx = 3, ny = 2, nz;
  // level_p has one pressure per level and p one per cell and level; psfc, t2 and q2 have one
  // value per cell.
  std::vector<double> level_p, p, t, q, z, psfc, t2, q2;

  explicit CapeVolume(bool top_first) {
    aero_math::testing::Sounding s;
    nz = s.p.size();
    const std::size_t cells = nx * ny;
    for (std::size_t kk = 0; kk < nz; ++kk) {
      // The sounding is stored bottom first, so with 18 levels and top_first set, kk = 0 reads k =
      // 17, the 200 hPa level.
      const std::size_t k = top_first ? nz - 1 - kk : kk;
      level_p.push_back(s.p[k] * 100.0);
      for (std::size_t c = 0; c < cells; ++c) {
        p.push_back(s.p[k] * 100.0);
        // Stays in degC, whereas t2 below is turned into kelvin.
        t.push_back(s.t[k]);
        q.push_back(aero_math::testing::mixing_ratio_of_dewpoint(s.td[k], s.p[k]));
        z.push_back(s.z[k]);
      }
    }
    for (std::size_t c = 0; c < cells; ++c) {
      psfc.push_back(s.psfc * 100.0);
      // Cell 0 keeps the sounding's 30 degC and cell 5 gets 31.5 degC.
      t2.push_back(s.tsfc + 273.15 + 0.3 * c);  // cells differ by their surface temperature
      q2.push_back(aero_math::testing::mixing_ratio_of_dewpoint(s.tdsfc, s.psfc));
    }
  }

  composite::CapeCinGrids per_cell(const char* parcel) const {
    return composite::compute_cape_cin(p, t, q, z, psfc, t2, q2, nx, ny, nz, parcel, std::nullopt);
  }
  composite::CapeCinGrids per_level(const char* parcel) const {
    return composite::compute_cape_cin_with_pressure_levels(level_p, t, q, z, psfc, t2, q2, nx, ny, nz, parcel,
                                                            std::nullopt);
  }
};

// EXPECT_NEAR fails on NaN, so all four fields must also be present on both sides.
void expect_same(const composite::CapeCinGrids& a, const composite::CapeCinGrids& b) {
  for (std::size_t c = 0; c < a.cape.size(); ++c) {
    EXPECT_NEAR(a.cape[c], b.cape[c], 1e-9) << c;
    EXPECT_NEAR(a.cin[c], b.cin[c], 1e-9) << c;
    EXPECT_NEAR(a.lcl_height[c], b.lcl_height[c], 1e-9) << c;
    EXPECT_NEAR(a.lfc_height[c], b.lfc_height[c], 1e-9) << c;
  }
}

}  // namespace

TEST(CapeCinGrid, PerLevelPerCellAndTopDownAgreeWithTheColumnRoutine) {
  const CapeVolume up(false), down(true);
  for (const char* parcel : {"sb", "ml", "mu"}) {
    const auto reference = up.per_cell(parcel);
    expect_same(reference, up.per_level(parcel));
    expect_same(reference, down.per_cell(parcel));
    expect_same(reference, down.per_level(parcel));
    EXPECT_GT(reference.cape[0], 500.0) << parcel;
    // Not a strict comparison, so a parcel that gains nothing from the warmer surface still
    // passes.
    EXPECT_LE(reference.cape[0], reference.cape[5]) << parcel;  // the warmer surface
  }
  // Cell 0 equals cape_cin_core on its column with Magnus dewpoints.
  aero_math::testing::Sounding s;
  const auto direct =
      aero_math::thermo::cape_cin_core(s.p, s.t, s.td, s.z, s.psfc, s.tsfc, s.tdsfc, "sb", 100.0, 300.0, {});
  // Cell 0 has no temperature offset, so it matches the sounding. The tolerance is relative
  // because the grid recovers its dewpoints from mixing ratios.
  EXPECT_NEAR(up.per_cell("sb").cape[0], direct.cape, 1e-6 * direct.cape);
}

TEST(CapeCinGrid, AMissingEndLevelDoesNotTurnAColumnOver) {
  // The top level of every cell missing (its pressure for the per-cell form,
  // its temperature for the per-level form): stored top first it is the first
  // value, and the orientation must come from the finite pressures.
  CapeVolume up(false), down(true);
  const std::size_t cells = up.nx * up.ny;
  // The level is slowest, so the top level starts at 17 * 6 = 102 when stored bottom first and at
  // 0 when stored top first.
  const std::size_t top_up = (up.nz - 1) * cells, top_down = 0;
  for (std::size_t c = 0; c < cells; ++c) {
    up.p[top_up + c] = kNaN;
    down.p[top_down + c] = kNaN;
    // Both forms read t, but only the per-cell form reads p; level_p stays complete.
    up.t[top_up + c] = kNaN;
    down.t[top_down + c] = kNaN;
  }
  for (const char* parcel : {"sb", "mu"}) {
    const auto reference = up.per_cell(parcel);
    EXPECT_GT(reference.cape[0], 500.0) << parcel;
    expect_same(reference, down.per_cell(parcel));
    expect_same(reference, up.per_level(parcel));
    expect_same(reference, down.per_level(parcel));
  }
}

TEST(CapeCinGrid, ZeroWaterVapourGivesAFiniteVeryLowDewpoint) {
  const double td = aero_math::thermo::dewpoint_from_mixing_ratio(0.0, 850.0);
  EXPECT_TRUE(std::isfinite(td));
  EXPECT_LT(td, -80.0);
  // A negative ratio must end at the same floor as zero, since neither has a usable logarithm.
  EXPECT_EQ(td, aero_math::thermo::dewpoint_from_mixing_ratio(-1e-3, 850.0));
}
