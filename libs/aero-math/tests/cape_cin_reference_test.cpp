// The column CAPE/CIN routine and both grid kernels against the routine as
// first written, bit for bit, on a varied grid: terrain that puts levels below
// ground, stable to strongly unstable columns, columns without heights, levels
// stored either way up, every parcel, with and without a height cap.
//
// The first routine used the levels below ground as if they were air, and
// integrated a most-unstable parcel that starts aloft from the surface. The
// routine now drops those levels and starts the integral at the parcel's own
// level, so the reference gets the column it would have needed: levels below
// ground removed, and most-unstable cells compared only where the parcel
// starts at the surface (the others are counted, and the MetPy oracle in the
// calculation entry's tests covers them).
#include "aero_math/composite.hpp"
#include "aero_math/thermo.hpp"
#include "reference_cape_cin.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <optional>
#include <vector>

namespace composite = aero_math::composite;
namespace thermo = aero_math::thermo;

namespace {

constexpr std::size_t kNx = 36, kNy = 24, kNz = 40;

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

double magnus_mixing_ratio(double td_c, double p_hpa) {
  const double e = 6.112 * std::exp(17.67 * td_c / (td_c + 243.5));
  return 0.622 * e / (p_hpa - e);
}

double height_msl(double p_hpa) { return 287.05 * 255.0 / 9.80665 * std::log(1013.25 / p_hpa); }

struct Grid {
  std::vector<double> level_pa, p, t, q, z, psfc, t2, q2;

  explicit Grid(bool top_first) {
    const std::size_t plane = kNx * kNy;
    for (auto* v : {&p, &t, &q, &z}) v->resize(plane * kNz);
    for (std::size_t kk = 0; kk < kNz; ++kk) {
      const std::size_t k = top_first ? kNz - 1 - kk : kk;
      level_pa.push_back((1000.0 - 24.0 * double(k)) * 100.0);
    }
    for (std::size_t j = 0; j < kNy; ++j) {
      for (std::size_t i = 0; i < kNx; ++i) fill_cell(j * kNx + i, double(i) / kNx, double(j) / kNy, i % 7 == 3);
    }
  }

  void fill_cell(std::size_t c, double x, double y, bool without_heights) {
    const std::size_t plane = kNx * kNy;
    const double terrain = std::max(0.0, std::sin(3.1 * x) * std::cos(2.3 * y));
    const double psfc_hpa = 1013.0 - 180.0 * terrain;
    const double t2_c = 31.0 - 26.0 * y + 3.0 * std::sin(17.0 * x);
    const double depression = 3.0 + 16.0 * (0.5 + 0.5 * std::cos(9.0 * x + 5.0 * y));
    psfc.push_back(psfc_hpa * 100.0);
    t2.push_back(t2_c + 273.15);
    q2.push_back(magnus_mixing_ratio(t2_c - depression, psfc_hpa));
    const double z0 = height_msl(psfc_hpa);
    for (std::size_t k = 0; k < kNz; ++k) {
      const double level_hpa = level_pa[k] / 100.0;
      // Pressure per cell: the level, nudged so that cells differ.
      const double p_hpa = level_hpa * (1.0 - 1e-4 * x);
      const double zagl = height_msl(p_hpa) - z0;
      const double tk = std::max(t2_c - 6.4e-3 * zagl + 1.5 * std::sin(zagl / 900.0), -62.0);
      const double td = tk - depression - 3.0e-3 * std::max(zagl, 0.0);
      p[k * plane + c] = p_hpa * 100.0;
      t[k * plane + c] = tk;
      q[k * plane + c] = magnus_mixing_ratio(td, p_hpa);
      z[k * plane + c] = without_heights ? 0.0 : zagl;
    }
  }
};

// One cell's column bottom first, in hPa and degC, as the grid kernels build it.
struct Column {
  std::vector<double> p, t, td, z;
  double psfc, tsfc, tdsfc;
};

// above_ground_only leaves out the levels whose pressure is not below the surface's.
Column column_of(const Grid& g, std::size_t cell, bool per_cell_pressure, bool above_ground_only) {
  const std::size_t plane = kNx * kNy;
  Column c;
  for (std::size_t k = 0; k < kNz; ++k) {
    const double p = (per_cell_pressure ? g.p[k * plane + cell] : g.level_pa[k]) / 100.0;
    if (above_ground_only && !(p < g.psfc[cell] / 100.0)) continue;
    c.p.push_back(p);
    c.t.push_back(g.t[k * plane + cell]);
    c.td.push_back(thermo::dewpoint_from_mixing_ratio(g.q[k * plane + cell], p));
    c.z.push_back(g.z[k * plane + cell]);
  }
  if (c.p.front() < c.p.back()) {
    for (auto* v : {&c.p, &c.t, &c.td, &c.z}) std::reverse(v->begin(), v->end());
  }
  c.psfc = g.psfc[cell] / 100.0;
  c.tsfc = g.t2[cell] - 273.15;
  c.tdsfc = thermo::dewpoint_from_mixing_ratio(g.q2[cell], c.psfc);
  return c;
}

}  // namespace

TEST(CapeCinReference, ColumnRoutineAndGridKernelsGiveTheFirstImplementationsNumbers) {
  std::size_t unstable = 0, hypsometric_unstable = 0, below_ground = 0, elevated_mu = 0, compared_mu = 0;
  for (const bool top_first : {false, true}) {
    const Grid g(top_first);
    for (const char* parcel : {"sb", "ml", "mu"}) {
      for (const std::optional<double> cap : {std::optional<double>{}, std::optional<double>{3000.0}}) {
        const auto per_level = composite::compute_cape_cin_with_pressure_levels(
            g.level_pa, g.t, g.q, g.z, g.psfc, g.t2, g.q2, kNx, kNy, kNz, parcel, cap);
        const auto per_cell =
            composite::compute_cape_cin(g.p, g.t, g.q, g.z, g.psfc, g.t2, g.q2, kNx, kNy, kNz, parcel, cap);
        for (std::size_t cell = 0; cell < kNx * kNy; ++cell) {
          for (const bool cell_pressure : {false, true}) {
            const Column c = column_of(g, cell, cell_pressure, true);
            if (c.p.size() < kNz && std::string_view(parcel) == "sb" && !cap) ++below_ground;
            if (std::string_view(parcel) == "mu") {
              std::vector<double> p{c.psfc}, t{c.tsfc}, td{std::min(c.tdsfc, c.tsfc)};
              for (std::size_t k = 0; k < c.p.size(); ++k) {
                p.push_back(c.p[k]);
                t.push_back(c.t[k]);
                td.push_back(std::min(c.td[k], c.t[k]));
              }
              if (thermo::get_most_unstable_parcel(p, t, td, 300.0).pressure_hpa != c.psfc) {
                ++elevated_mu;
                continue;
              }
              ++compared_mu;
            }
            const auto want = aero_math::testing::reference::first_cape_cin_core(c.p, c.t, c.td, c.z, c.psfc, c.tsfc,
                                                                           c.tdsfc, parcel, 100.0, 300.0, cap);
            const auto direct =
                thermo::cape_cin_core(c.p, c.t, c.td, c.z, c.psfc, c.tsfc, c.tdsfc, parcel, 100.0, 300.0, cap);
            const auto& grid = cell_pressure ? per_cell : per_level;
            const auto where = ::testing::Message() << parcel << " cell " << cell << " per-cell pressure "
                                                    << cell_pressure << " top first " << top_first;
            for (const auto& [got_cape, got_cin, got_lcl, got_lfc] :
                 {std::tuple{direct.cape, direct.cin, direct.lcl_height, direct.lfc_height},
                  std::tuple{grid.cape[cell], grid.cin[cell], grid.lcl_height[cell], grid.lfc_height[cell]}}) {
              EXPECT_TRUE(same_bits(got_cape, want.cape)) << where << ": " << got_cape << " vs " << want.cape;
              EXPECT_TRUE(same_bits(got_cin, want.cin)) << where << ": " << got_cin << " vs " << want.cin;
              EXPECT_TRUE(same_bits(got_lcl, want.lcl_height)) << where;
              EXPECT_TRUE(same_bits(got_lfc, want.lfc_height)) << where;
            }
            if (want.cape > 100.0) {
              ++unstable;
              if (cell % kNx % 7 == 3) ++hypsometric_unstable;
            }
          }
        }
      }
    }
  }
  // The grid holds the cases that take the long road: buoyant parcels, with and without heights,
  // columns with levels below ground, and most-unstable parcels from the surface.
  EXPECT_GT(unstable, 1000u);
  EXPECT_GT(hypsometric_unstable, 100u);
  EXPECT_GT(below_ground, 200u);
  EXPECT_GT(compared_mu, 1000u);
  std::printf("reference comparison: %zu column runs with levels below ground, %zu most-unstable runs compared, "
              "%zu starting aloft left out\n",
              below_ground, compared_mu, elevated_mu);
}
