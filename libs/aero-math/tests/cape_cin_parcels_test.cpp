// Several parcels in one pass over a grid give, to the bit, what one call per
// parcel gives, on a small grid of unlike columns: unstable, capped, elevated,
// saturated, stable, high ground with levels below it, missing levels, no
// heights, no surface and nothing usable above the surface.
#include "aero_math/composite.hpp"
#include "aero_math/error.hpp"
#include "sounding.hpp"

#include <gtest/gtest.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace composite = aero_math::composite;

// Named, as the tests of one program are compiled together.
namespace one_pass {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Ten kinds of column side by side, repeated a little warmer: enough columns
// that the pool's ranges on one thread hold whole groups of them.
constexpr std::size_t kNx = 40, kNy = 20;
constexpr std::array<double, 24> kLevelsHpa{1000, 975, 950, 925, 900, 875, 850, 825, 800, 775, 750, 700,
                                            650,  600, 550, 500, 450, 400, 350, 300, 250, 200, 150, 100};
constexpr std::size_t kNz = kLevelsHpa.size();

enum class Kind { Unstable, Capped, Elevated, Saturated, Stable, HighGround, MissingLevels, NoHeights, NoSurface,
                  NothingAbove };
constexpr std::size_t kKinds = 10;

double height_msl(double p_hpa) { return 287.05 * 255.0 / 9.80665 * std::log(1013.25 / p_hpa); }

struct Air {
  double t, td;
};

// The air of a kind of column at z_km above its surface (negative below it).
Air air_at(Kind kind, double z_km, double warmer) {
  const double t_std = 30.0 + warmer - 6.5 * z_km;
  switch (kind) {
    case Kind::Capped: {
      const double t = t_std + (z_km > 1.2 && z_km < 2.0 ? 7.0 : 0.0);
      return {t, t - (z_km > 1.2 ? 18.0 : 3.0)};
    }
    case Kind::Elevated: {
      // A cool, dry surface layer under a warm, moist one.
      const double t = z_km < 1.5 ? 6.0 + warmer + 4.0 * z_km : 12.0 + warmer - 6.5 * (z_km - 1.5);
      return {t, t - (z_km < 1.0 ? 8.0 : 0.5)};
    }
    case Kind::Saturated: {
      const double t = 22.0 + warmer - 5.5 * z_km;
      return {t, t};
    }
    case Kind::Stable: {
      const double t = z_km < 2.0 ? -20.0 + warmer + 2.0 * z_km : -16.0 + warmer - 6.0 * (z_km - 2.0);
      return {t, t - 5.0};
    }
    default:
      return {t_std, t_std - 4.0 - 2.0 * std::max(z_km, 0.0)};
  }
}

struct Grid {
  std::vector<double> level_pa, p, t, q, z, psfc, t2, q2;

  Grid() {
    const std::size_t plane = kNx * kNy;
    for (const double level : kLevelsHpa) level_pa.push_back(level * 100.0);
    for (auto* v : {&p, &t, &q, &z}) v->resize(plane * kNz);
    for (std::size_t c = 0; c < plane; ++c) fill_cell(c, static_cast<Kind>(c % kKinds), 1.5 * double(c / kKinds % 4));
  }

  void fill_cell(std::size_t c, Kind kind, double warmer) {
    const std::size_t plane = kNx * kNy;
    const double psfc_hpa = kind == Kind::HighGround ? 820.0 : 1005.0 - double(c % 7);
    const Air s = air_at(kind, 0.0, warmer);
    psfc.push_back(kind == Kind::NoSurface ? kNaN : psfc_hpa * 100.0);
    t2.push_back(s.t + 273.15);
    q2.push_back(aero_math::testing::mixing_ratio_of_dewpoint(s.td, psfc_hpa));
    for (std::size_t k = 0; k < kNz; ++k) {
      // Pressure per cell: the level, nudged so that cells differ.
      const double p_hpa = kLevelsHpa[k] * (1.0 - 1e-4 * double(c));
      const double zagl = height_msl(p_hpa) - height_msl(psfc_hpa);
      const Air a = air_at(kind, zagl / 1000.0, warmer);
      const std::size_t at = k * plane + c;
      p[at] = p_hpa * 100.0;
      t[at] = a.t;
      q[at] = aero_math::testing::mixing_ratio_of_dewpoint(a.td, p_hpa);
      z[at] = kind == Kind::NoHeights ? 0.0 : zagl;
      if (kind == Kind::NothingAbove) t[at] = kNaN;
    }
    if (kind == Kind::MissingLevels) {
      t[11 * plane + c] = kNaN;  // 700 hPa
      q[15 * plane + c] = kNaN;  // 500 hPa
      z[3 * plane + c] = kNaN;   // 925 hPa
      p[19 * plane + c] = kNaN;  // 300 hPa, for the per-cell form
    }
  }

  // parcels: one parcel's name, or the requests of one pass.
  template <class Parcels>
  auto cape_cin(bool per_cell, const Parcels& parcels, std::optional<double> cap) const {
    if (per_cell) return composite::compute_cape_cin(p, t, q, z, psfc, t2, q2, kNx, kNy, kNz, parcels, cap);
    return composite::compute_cape_cin_with_pressure_levels(level_pa, t, q, z, psfc, t2, q2, kNx, kNy, kNz, parcels,
                                                            cap);
  }
};

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

void expect_same_bits(const std::vector<double>& got, const std::vector<double>& want, const std::string& where) {
  ASSERT_EQ(got.size(), want.size()) << where;
  for (std::size_t c = 0; c < got.size(); ++c) {
    EXPECT_TRUE(same_bits(got[c], want[c])) << where << " cell " << c << ": " << got[c] << " vs " << want[c];
  }
}

}  // namespace

TEST(CapeCinParcels, OnePassGivesEachParcelTheNumbersOfItsOwnCall) {
  const Grid g;
  const composite::CapeCinRequest all[] = {
      {"sb", true, true, true, true}, {"ml", true, true, true, true}, {"mu", true, true, true, true}};
  std::size_t missing = 0, without_cape = 0, elevated = 0;
  std::vector<std::size_t> with_cape(std::size(all));
  // On one thread the pool hands out long ranges of columns, so that groups
  // fill and a group's ascents go in several batches; on every thread the
  // ranges are short.
  for (const int threads : {1, int{oneapi::tbb::task_arena::automatic}}) {
    for (const bool per_cell : {false, true}) {
      for (const std::optional<double> cap : {std::optional<double>{}, std::optional<double>{2500.0}}) {
        std::vector<composite::CapeCinGrids> together;
        oneapi::tbb::task_arena(threads).execute([&] { together = g.cape_cin(per_cell, all, cap); });
        ASSERT_EQ(together.size(), std::size(all));
        for (std::size_t i = 0; i < std::size(all); ++i) {
          const auto alone = g.cape_cin(per_cell, all[i].parcel, cap);
          const std::string where = std::string(all[i].parcel) + (per_cell ? " per cell" : " per level") +
                                    (cap ? " capped" : "") + (threads == 1 ? " on one thread" : " on the pool");
          expect_same_bits(together[i].cape, alone.cape, where + " cape");
          expect_same_bits(together[i].cin, alone.cin, where + " cin");
          expect_same_bits(together[i].lcl_height, alone.lcl_height, where + " lcl");
          expect_same_bits(together[i].lfc_height, alone.lfc_height, where + " lfc");
          for (const double cape : alone.cape) {
            if (cape > 100.0) ++with_cape[i];
            if (cape == 0.0) ++without_cape;
            if (std::isnan(cape)) ++missing;
          }
        }
        for (std::size_t c = 0; c < kNx * kNy; ++c) {
          if (together[2].cape[c] > together[0].cape[c] + 100.0) ++elevated;
        }
      }
    }
  }
  // The grid takes every road: buoyant parcels of each kind, parcels that never
  // become buoyant, missing cells, and most-unstable parcels that start aloft.
  for (const std::size_t n : with_cape) EXPECT_GT(n, 10u);
  EXPECT_GT(without_cape, 10u);
  EXPECT_GT(missing, 10u);
  EXPECT_GT(elevated, 3u);
}

TEST(CapeCinParcels, OnlyTheAskedGridsAreFilled) {
  const Grid g;
  const composite::CapeCinRequest all[] = {{"sb", true, true, true, true}, {"mu", true, true, true, true}};
  const composite::CapeCinRequest some[] = {{"sb", false, false, true, false}, {"mu", true, false, false, true}};
  const std::size_t cells = kNx * kNy;
  for (const bool per_cell : {false, true}) {
    const auto full = g.cape_cin(per_cell, all, {});
    const auto part = g.cape_cin(per_cell, some, {});
    EXPECT_TRUE(part[0].cape.empty() && part[0].cin.empty() && part[0].lfc_height.empty());
    EXPECT_TRUE(part[1].cin.empty() && part[1].lcl_height.empty());
    ASSERT_EQ(part[0].lcl_height.size(), cells);
    expect_same_bits(part[0].lcl_height, full[0].lcl_height, "sb lcl");
    expect_same_bits(part[1].cape, full[1].cape, "mu cape");
    expect_same_bits(part[1].lfc_height, full[1].lfc_height, "mu lfc");
  }
}

TEST(CapeCinParcels, RefusesWhatTheOneParcelFormRefusesInTheSameWords) {
  struct Case {
    const char* what;
    std::function<void(Grid&)> spoil;
    std::optional<double> cap;
  };
  const Case cases[] = {
      {"a short temperature volume", [](Grid& g) { g.t.pop_back(); }, {}},
      {"a short surface pressure grid", [](Grid& g) { g.psfc.pop_back(); }, {}},
      {"one pressure too many",
       [](Grid& g) {
         g.level_pa.push_back(5000.0);
         g.p.push_back(5000.0);
       },
       {}},
      {"a height cap of NaN", [](Grid&) {}, kNaN},
  };
  const auto refusal = [](const std::function<void()>& call) -> std::string {
    try {
      call();
    } catch (const aero_math::InputError& e) {
      return e.what();
    }
    return "";
  };
  const composite::CapeCinRequest sb[] = {{"sb"}};
  for (const Case& c : cases) {
    Grid g;
    c.spoil(g);
    for (const bool per_cell : {false, true}) {
      const std::string alone = refusal([&] { g.cape_cin(per_cell, "sb", c.cap); });
      EXPECT_FALSE(alone.empty()) << c.what;
      EXPECT_EQ(refusal([&] { g.cape_cin(per_cell, sb, c.cap); }), alone) << c.what;
    }
  }
}

}  // namespace one_pass
