/*
 * Runs the derived, severe and windowed entry points on small synthetic grids and compares them
 * with column routines, hand calculations or each other. Most tests start from a fixture holding a
 * full volume and surface, then overwrite a few values to create the case they need. Volumes are
 * stored level by level, so a cell's value at level k sits at k times the cells per level plus the
 * cell index. Several tests repeat a call on a top-down volume to pin whether the level order
 * matters.
 */
#include "aero_math/thermo.hpp"
#include "grid_fixture.hpp"
#include "ombrix_calc/derived.hpp"
#include "ombrix_calc/severe.hpp"
#include "ombrix_calc/windowed.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

using namespace ombrix_calc;
using ombrix_calc::testing::GridFixture;

namespace {
constexpr double kNotANumber = std::numeric_limits<double>::quiet_NaN();
// Negated, this is what the window maximum leaves in a cell that has no number in any field.
constexpr double kInf = std::numeric_limits<double>::infinity();
}  // namespace

// The lifted index refuses a top-down volume with NaN, unlike the 700-500 hPa lapse rate, which
// accepts either order.
TEST(LiftedIndex, MatchesTheColumnRoutineAndNeedsABottomFirstColumnSpanning500hPa) {
  GridFixture g(2, 1);
  const auto li = derived::compute_lifted_index(2, 1, g.volume(), g.surface()).value();
  // The expected column starts with the surface values, in hPa and degC, and the levels follow
  // upward. Pressures in the volume are in Pa, hence the division by 100 below.
  std::vector<double> p{1000.0}, t{30.0}, td{aero_math::thermo::dewpoint_from_mixing_ratio(g.q2[0], 1000.0, 0.0)};
  for (std::size_t k = 0; k < g.nz; ++k) {
    p.push_back(g.p[k * 2] / 100.0);
    t.push_back(g.t[k * 2]);
    td.push_back(aero_math::thermo::dewpoint_from_mixing_ratio(g.q[k * 2], g.p[k * 2] / 100.0, 0.0));
  }
  EXPECT_DOUBLE_EQ(li[0], aero_math::thermo::lifted_index(p, t, td));
  EXPECT_LT(li[0], -4.0);
  EXPECT_LT(li[1], li[0]);  // the warmer surface is more unstable

  GridFixture high(2, 1);
  // A surface at 450 hPa already lies above 500 hPa, so the column has no air at the level the
  // index needs.
  high.psfc.assign(2, 45000.0);
  for (double x : derived::compute_lifted_index(2, 1, high.volume(), high.surface()).value()) EXPECT_TRUE(std::isnan(x));
  GridFixture down(2, 1, true);
  for (double x : derived::compute_lifted_index(2, 1, down.volume(), down.surface()).value()) EXPECT_TRUE(std::isnan(x));
}

TEST(LapseRates, ZeroToThreeKmInterpolatesAt3000m) {
  GridFixture g(1, 1);
  // The levels at 2455 m and 3020 m bracket 3000 m. The fraction is 545 / 565, about 0.965, so the
  // temperature there is about 7.12 degC and the expected lapse rate about 7.63 degC per km.
  const double f = (3000.0 - 2455.0) / (3020.0 - 2455.0);
  const double t3 = 10.5 + f * (7.0 - 10.5);
  EXPECT_NEAR(derived::compute_lapse_rate_0_3km(1, 1, g.volume(), g.surface()).value()[0], (30.0 - t3) / 3.0, 1e-9);
  // The highest level below 3000 m gives NaN.
  for (double& z : g.z) z = std::min(z, 2900.0);
  EXPECT_TRUE(std::isnan(derived::compute_lapse_rate_0_3km(1, 1, g.volume(), g.surface()).value()[0]));
}

TEST(LapseRates, SevenHundredToFiveHundredIsTheSameTopDown) {
  GridFixture up(1, 1), down(1, 1, true);
  const double a = derived::compute_lapse_rate_700_500(1, 1, up.volume(), up.surface()).value()[0];
  const double b = derived::compute_lapse_rate_700_500(1, 1, down.volume(), down.surface()).value()[0];
  namespace th = aero_math::thermo;
  // With one cell the flat index is the level number, so levels 7 and 11 supply the humidity at
  // 700 and 500 hPa. The rate uses virtual temperature, not plain temperature.
  const double tv700 = th::virtual_temperature_from_dewpoint(7.0, th::dewpoint_from_mixing_ratio(up.q[7], 700.0, 0.0), 700.0);
  const double tv500 =
      th::virtual_temperature_from_dewpoint(-10.5, th::dewpoint_from_mixing_ratio(up.q[11], 500.0, 0.0), 500.0);
  // 2.61 is the height difference between the two levels in km, from 3020 m to 5630 m.
  EXPECT_NEAR(a, (tv700 - tv500) / 2.61, 1e-9);
  EXPECT_NEAR(b, a, 1e-12);
}

TEST(SurfaceThermo, HumidityDeficitsAndTheFireCompositeOfAWarmMoistCell) {
  GridFixture g(2, 1);
  // So much vapor puts the dewpoint above the air temperature. Relative humidity is allowed to
  // pass 100, while the depression and the vapor pressure deficit stop at 0.
  g.q2[1] = 0.05;  // supersaturated
  g.t2[1] = 303.15;
  const auto s = derived::compute_surface_thermo_state(2, 1, g.surface()).value();
  EXPECT_NEAR(s.dewpoint_2m_c[0], 22.0, 1e-9);  // the fixture's q2 is the Magnus inverse of 22 degC
  EXPECT_NEAR(s.relative_humidity_pct[0], 62.6, 0.5);
  EXPECT_GT(s.relative_humidity_pct[1], 100.0);
  EXPECT_EQ(s.dewpoint_depression_c[1], 0.0);
  EXPECT_EQ(s.vapor_pressure_deficit_hpa[1], 0.0);
  EXPECT_NEAR(s.dewpoint_depression_c[0], 30.0 - 22.0, 1e-9);
  for (std::size_t c = 0; c < 2; ++c) {
    EXPECT_GE(s.fire_weather_composite[c], 0.0);
    EXPECT_LE(s.fire_weather_composite[c], 100.0);
  }
  EXPECT_GT(s.wet_bulb_temperature_c[0], 22.0);
  EXPECT_LT(s.wet_bulb_temperature_c[0], 30.0);
  EXPECT_GT(s.equivalent_potential_temperature_k[0], 340.0);
  EXPECT_GT(s.heat_index_c[0], 30.0);
  // In this warm cell the apparent temperature is the heat index itself, hence the exact
  // comparison.
  EXPECT_EQ(s.apparent_temperature_c[0], s.heat_index_c[0]);

  // The narrower entries must return the same numbers as the full state. Comparing whole vectors
  // also requires that they hold no NaN, since NaN is not equal to itself.
  const auto plain = derived::compute_surface_thermo(2, 1, g.surface()).value();
  EXPECT_EQ(plain.fire_weather_composite, s.fire_weather_composite);
  EXPECT_EQ(plain.wind_chill_c, s.wind_chill_c);
  EXPECT_EQ(derived::compute_2m_apparent_temperature(2, 1, g.surface()).value(), s.apparent_temperature_c);
}

TEST(SurfaceThermo, DryWindyAirDrivesTheFireComposite) {
  GridFixture g(2, 1);
  g.q2 = {0.002, 0.002};
  g.t2 = {308.15, 308.15};
  // Temperature and humidity are set alike in both cells, so the wind of 1 against 15 m/s is what
  // must raise the composite.
  g.u10 = {1.0, 15.0};
  g.v10 = {0.0, 0.0};
  const auto s = derived::compute_surface_thermo_state(2, 1, g.surface()).value();
  EXPECT_LT(s.relative_humidity_pct[0], 15.0);
  EXPECT_GT(s.fire_weather_composite[1], s.fire_weather_composite[0]);
  EXPECT_GT(s.fire_weather_composite[1], 50.0);
}

TEST(SurfaceThermo, NaNInputsAreMissingExceptWhereAMaximumClamps) {
  GridFixture g(1, 1);
  g.t2[0] = kNotANumber;
  const auto s = derived::compute_surface_thermo_state(1, 1, g.surface()).value();
  EXPECT_TRUE(std::isnan(s.relative_humidity_pct[0]));
  EXPECT_TRUE(std::isnan(s.equivalent_potential_temperature_k[0]));
  EXPECT_TRUE(std::isnan(s.wet_bulb_temperature_c[0]));
  EXPECT_TRUE(std::isnan(s.heat_index_c[0]));
  // The two deficits come out as 0, not NaN, so a zero there does not prove that the cell had
  // data.
  EXPECT_EQ(s.dewpoint_depression_c[0], 0.0);
  EXPECT_EQ(s.vapor_pressure_deficit_hpa[0], 0.0);
}

TEST(WindowReductions, MaxIgnoresNaNAndSumPropagatesIt) {
  const std::vector<double> a{1, kNotANumber, kNotANumber, -5}, b{3, 2, kNotANumber, -7};
  const std::vector<Slice> fields{a, b};
  const auto mx = windowed::max_window_fields(2, 2, fields).value();
  // Cell by cell: 3 beats 1, the number 2 replaces the start value after a NaN, two NaNs leave the
  // start value of minus infinity, and -5 beats -7.
  EXPECT_EQ(mx, (std::vector<double>{3, 2, -kInf, -5}));
  const auto sum = windowed::sum_window_fields(2, 2, fields).value();
  EXPECT_EQ(sum[0], 4.0);
  EXPECT_TRUE(std::isnan(sum[1]));
  EXPECT_EQ(sum[3], -12.0);
}

TEST(WindFields, HelicityAndShearForwardersAgreeWithTopDownVolumes) {
  GridFixture up(2, 2), down(2, 2, true);
  const auto srh1 = derived::compute_srh_01km(up.wind()).value();
  const auto srh3 = derived::compute_srh_03km(up.wind()).value();
  // Exact equality: reversing the level order may not change even the last bit of the helicity.
  EXPECT_EQ(srh3, derived::compute_srh_03km(down.wind()).value());
  EXPECT_GT(srh3[0], srh1[0]);
  const auto shear6 = derived::compute_shear_06km(up.wind()).value();
  EXPECT_EQ(shear6, derived::compute_shear_06km(down.wind()).value());
  // Lowest level 220 m; the wind at 6000 m lies between the 5630 m and 6400 m levels.
  const double f = (6000.0 - 5630.0) / (6400.0 - 5630.0);
  // The fixture's wind at 220 m is 2.88 and 3.44 m/s. At 6000 m it works out to 26 and 6 m/s, so
  // the expected shear is the length of (23.12, 2.56), about 23.26 m/s.
  const double u_low = 2.0 + 0.88, v_low = 3.0 + 0.44;
  const double u_top = 2.0 + 0.004 * (5630.0 + f * 770.0);
  const double v_top = 3.0 + 6.0 - 0.001 * (2630.0 + f * 770.0);
  EXPECT_NEAR(shear6[0], std::hypot(u_top - u_low, v_top - v_low), 1e-9);
  // 0-1 km is bulk shear between the lowest level (clamped) and 1000 m.
  EXPECT_GT(derived::compute_shear_01km(up.wind()).value()[0], 0.0);
}

TEST(TemperatureAdvection, WarmAirBlowingTowardCoolerCells) {
  // T rises with i; a wind toward -x brings warm air: positive advection.
  const std::vector<double> t{0, 1, 2, 0, 1, 2}, u(6, -10.0), v(6, 0.0);
  // The temperature rises 1 degree per 1000 m along x and the wind is -10 m/s, so minus wind times
  // gradient gives 0.01 degrees per second. The field is linear, so edge cells must give the same
  // value as the middle ones.
  const auto adv = derived::compute_temperature_advection_700mb({t, u, v, 3, 2, 1000.0, 1000.0}).value();
  for (double x : adv) EXPECT_NEAR(x, 0.01, 1e-12);
}

TEST(CapeCinEntry, OrientationAndPressureFormsAgreeAndAStableCellHasNoLfc) {
  GridFixture up(3, 1), down(3, 1, true);
  // Cell 0: a cold, dry surface under the warm column never becomes buoyant.
  for (GridFixture* g : {&up, &down}) {
    g->t2[0] = 280.15;
    g->q2[0] = 0.002;
  }
  const auto ref = severe::compute_cape_cin(3, 1, up.volume(), up.surface(), "sb", std::nullopt).value();
  for (const auto& r : {severe::compute_cape_cin(3, 1, down.volume(), down.surface(), "sb", std::nullopt).value(),
                        severe::compute_cape_cin(3, 1, down.volume_with_level_pressures(), down.surface(), "sb",
                                                 std::nullopt)
                            .value(),
                        severe::compute_cape_cin(3, 1, up.volume_with_level_pressures(), up.surface(), "sb",
                                                 std::nullopt)
                            .value()}) {
    // Starts at cell 1 because cell 0 has a NaN LFC height, and EXPECT_NEAR fails on NaN even when
    // both sides are NaN.
    for (std::size_t c = 1; c < 3; ++c) {
      EXPECT_NEAR(r.cape[c], ref.cape[c], 1e-9);
      EXPECT_NEAR(r.cin[c], ref.cin[c], 1e-9);
      EXPECT_NEAR(r.lcl_height[c], ref.lcl_height[c], 1e-9);
      EXPECT_NEAR(r.lfc_height[c], ref.lfc_height[c], 1e-9);
    }
  }
  // A column that never becomes buoyant is not a missing one: CAPE and CIN are 0 and the LCL is
  // still found. Only the LFC height is NaN.
  EXPECT_EQ(ref.cape[0], 0.0);
  EXPECT_EQ(ref.cin[0], 0.0);
  EXPECT_TRUE(std::isfinite(ref.lcl_height[0]));
  EXPECT_TRUE(std::isnan(ref.lfc_height[0]));
  EXPECT_GT(ref.cape[1], 1000.0);
  EXPECT_LE(ref.cin[1], 0.0);
  EXPECT_LE(ref.lcl_height[1], ref.lfc_height[1]);
}

TEST(CapeCinEntry, AOnePassFillsTheAskedGridsOfEachParcelWithItsOwnCallsNumbers) {
  GridFixture g(4, 1);
  g.t2[0] = 280.15;  // a cell that never becomes buoyant
  g.psfc[1] = kNotANumber;  // and a missing one
  // The flags ask for CAPE, CIN, LCL height and LFC height, in that order. The first two parcels
  // ask for opposite halves, so a grid filled for the wrong parcel shows up.
  const severe::CapeCinRequest parcels[] = {{"sb", true, false, true, false}, {"ml", false, true, false, true},
                                            {"mu", true, true, true, true}};
  for (const VolumeInputs& vol : {g.volume(), g.volume_with_level_pressures()}) {
    const auto together = severe::compute_cape_cin(4, 1, vol, g.surface(), parcels, 3000.0).value();
    ASSERT_EQ(together.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      const auto alone = severe::compute_cape_cin(4, 1, vol, g.surface(), parcels[i].parcel, 3000.0).value();
      const auto& got = together[i];
      // A grid that was not asked for must stay empty. The others are compared by bits, because
      // the cell without surface pressure can hold NaN, which would fail an ordinary equality
      // test. A failed ASSERT leaves only this lambda, so the remaining grids are still checked.
      const auto expect_grid = [&](const std::vector<double>& grid, bool asked, const std::vector<double>& want) {
        if (!asked) {
          EXPECT_TRUE(grid.empty()) << parcels[i].parcel;
          return;
        }
        ASSERT_EQ(grid.size(), want.size());
        for (std::size_t c = 0; c < want.size(); ++c) {
          EXPECT_EQ(std::bit_cast<std::uint64_t>(grid[c]), std::bit_cast<std::uint64_t>(want[c])) << parcels[i].parcel;
        }
      };
      expect_grid(got.cape, parcels[i].cape, alone.cape);
      expect_grid(got.cin, parcels[i].cin, alone.cin);
      expect_grid(got.lcl_height, parcels[i].lcl_height, alone.lcl_height);
      expect_grid(got.lfc_height, parcels[i].lfc_height, alone.lfc_height);
    }
  }
  // The same refusal as one parcel's call, as an error.
  const auto refused = severe::compute_cape_cin(4, 1, g.volume(), g.surface(), parcels, kNotANumber);
  // A NaN height cap makes the kernel throw, and the entry turns that into an error result.
  // Stopping here if the call succeeded keeps the next line from asking a good result for its
  // error.
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(),
            severe::compute_cape_cin(4, 1, g.volume(), g.surface(), "sb", kNotANumber).error().to_string());
}

TEST(CapeCinEntry, MissingSurfaceValuesGiveMissingCellsAndOthersAreUntouched) {
  GridFixture g(3, 1);
  g.t2[0] = kNotANumber;
  g.psfc[1] = kNotANumber;
  // The flat index is level 5 times 3 cells per level, plus cell 2.
  g.t[5 * 3 + 2] = kNotANumber;  // one level of cell 2
  for (const char* parcel : {"sb", "ml", "mu"}) {
    const auto r = severe::compute_cape_cin(3, 1, g.volume(), g.surface(), parcel, std::nullopt).value();
    // The most-unstable search passes over a surface level without temperature
    // and may find its parcel aloft; a missing surface pressure loses every parcel.
    for (std::size_t c = std::string_view(parcel) == "mu" ? 1 : 0; c < 2; ++c) {
      EXPECT_TRUE(std::isnan(r.cape[c])) << parcel << c;
      EXPECT_TRUE(std::isnan(r.cin[c])) << parcel << c;
      EXPECT_TRUE(std::isnan(r.lcl_height[c])) << parcel << c;
    }
    // Losing one level must not lose the column: cell 2 still has to give substantial CAPE for
    // each parcel.
    EXPECT_GT(r.cape[2], 500.0) << parcel;
  }
}
