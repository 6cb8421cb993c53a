/*
 * Tests the building blocks of the parcel model separately: interpolation, layer means, the choice
 * of a starting level, the ascent and its summary. Most inputs are tiny hand-made columns whose
 * answers can be worked out on paper, which is why many checks are exact. The ascent and
 * most-unstable tests use the fuller sounding from the test helpers. The pieces follow the order
 * of a real run, in which a ParcelStart feeds parcel_profile_from and its profile feeds
 * summarize_parcel_profile.
 */
#include "plumera/parcel_steps.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "plumera/saturation.hpp"
#include "soundings.hpp"

namespace plumera {
namespace {

TEST(Interpolation, ProfileValuesAreClampedOutsideAndLinearInside) {
  const std::vector<double> z = {100.0, 200.0, 400.0};
  const std::vector<double> v = {1.0, 3.0, 7.0};
  EXPECT_EQ(interp_profile_at_height(z, v, 50.0), 1.0);
  EXPECT_EQ(interp_profile_at_height(z, v, 100.0), 1.0);
  // Halfway between 1.0 at 100 m and 3.0 at 200 m.
  EXPECT_EQ(interp_profile_at_height(z, v, 150.0), 2.0);
  EXPECT_EQ(interp_profile_at_height(z, v, 200.0), 3.0);
  EXPECT_EQ(interp_profile_at_height(z, v, 300.0), 5.0);
  EXPECT_EQ(interp_profile_at_height(z, v, 900.0), 7.0);
  // An empty profile gives NaN, not a crash or a zero.
  EXPECT_TRUE(std::isnan(interp_profile_at_height({}, {}, 1.0)));
}

// Unlike profile values, pressure continues along the slope of the nearest pair of levels. The
// lowest pair falls 10 Pa per metre, so 500 m below the ground gives 100000 + 5000 = 105000 Pa.
TEST(Interpolation, PressureIsExtrapolatedFromTheEndLevels) {
  const std::vector<double> z = {0.0, 1000.0, 3000.0};
  const std::vector<double> p = {100000.0, 90000.0, 70000.0};
  EXPECT_EQ(interp_pressure_to_height(z, p, -500.0), 105000.0);
  EXPECT_EQ(interp_pressure_to_height(z, p, 500.0), 95000.0);
  EXPECT_EQ(interp_pressure_to_height(z, p, 2000.0), 80000.0);
  EXPECT_EQ(interp_pressure_to_height(z, p, 4000.0), 60000.0);
  const std::vector<double> one_z = {10.0};
  const std::vector<double> one_p = {90000.0};
  // A single level has no slope, so its pressure is returned at any height.
  EXPECT_EQ(interp_pressure_to_height(one_z, one_p, 500.0), 90000.0);
}

TEST(WeightedAverage, IsThePressureWeightedLayerMean) {
  const std::vector<double> p = {100000.0, 90000.0, 80000.0, 70000.0};
  const std::vector<double> z = {0.0, 1000.0, 2000.0, 3000.0};
  const std::vector<double> constant = {4.0, 4.0, 4.0, 4.0};
  EXPECT_DOUBLE_EQ(weighted_continuous_average_height(p, z, constant, 0.0, 3000.0), 4.0);
  // The first entry is 0 while interpolation at 500 m would give 5, so the zero-depth check below
  // can tell the two apart.
  const std::vector<double> steps = {0.0, 10.0, 10.0, 0.0};
  // Trapezoids over 100-90, 90-80 and 80-70 kPa: (5 + 10 + 5) / 3.
  EXPECT_NEAR(weighted_continuous_average_height(p, z, steps, 0.0, 3000.0), 20.0 / 3.0, 1e-12);
  // A layer of zero depth has no span: the first value.
  EXPECT_EQ(weighted_continuous_average_height(p, z, steps, 500.0, 0.0), 0.0);
  // A layer ending above the column stops at its top.
  EXPECT_NEAR(weighted_continuous_average_height(p, z, steps, 0.0, 9000.0), 20.0 / 3.0, 1e-12);
}

TEST(Ascent, StopsAfterTwentyThousandStepsBelowAFarAwayTop) {
  const std::vector<double> z = {0.0, 1.0e7};
  // The top pressure is positive but out of reach: at 300 K the parcel is still near 1.5e-15 Pa
  // after 400 km, so the step limit has to end the ascent.
  const std::vector<double> p = {100000.0, 1e-300};
  const std::vector<double> t = {300.0, 300.0};
  const std::vector<double> td = {250.0, 250.0};
  const std::vector<double> q = {0.001, 0.001};
  const std::vector<double> wind = {0.0, 0.0};
  const EnvironmentColumn column{z, p, t, td, q, wind, wind};
  const ParcelProfile profile = parcel_profile_from(column, ParcelStart{}, 0.0, true);
  // The starting point plus 20000 steps.
  EXPECT_EQ(profile.height.size(), 20001u);
  EXPECT_EQ(profile.height.back(), 400000.0);
  EXPECT_EQ(profile.buoyancy.size(), 20001u);
}

TEST(Ascent, StopsOnceThePressureFallsBelowTheColumnTop) {
  const testing::Sounding s = testing::weisman_klemp();
  std::vector<double> q;
  for (std::size_t i = 0; i < s.height.size(); ++i) {
    q.push_back(specific_humidity_from_dewpoint(s.dewpoint[i], s.pressure[i]));
  }
  const EnvironmentColumn column{s.height, s.pressure, s.temperature, s.dewpoint, q, s.u, s.v};
  const ParcelProfile profile = parcel_profile_from(column, ParcelStart{}, 0.0, false);
  // Guards the size() - 2 index used below.
  ASSERT_GE(profile.pressure.size(), 2u);
  EXPECT_LT(profile.pressure.back(), s.pressure.back());
  // The point before the last is still inside the column, so the ascent goes exactly one step past
  // the top.
  EXPECT_GE(profile.pressure[profile.pressure.size() - 2], s.pressure.back());
  EXPECT_EQ(profile.height[1] - profile.height[0], 20.0);
  // The parcel starts as the surface air and is saturated within the lowest kilometre.
  EXPECT_EQ(profile.temperature[0], s.temperature[0]);
  EXPECT_EQ(profile.qv[0], q[0]);
}

TEST(ParcelStart, MostUnstableFindsTheMoistLevelAboveACoolDryLayer) {
  testing::Sounding s = testing::weisman_klemp();
  // Dry, cool air in the lowest 500 m moves the most unstable parcel above it.
  for (std::size_t i = 0; i < s.height.size() && s.height[i] < 600.0; ++i) {
    s.temperature[i] -= 6.0;
    // Uses the temperature already cooled on the line above, which leaves the air 20 K short of
    // saturation.
    s.dewpoint[i] = s.temperature[i] - 20.0;
  }
  std::vector<double> q;
  for (std::size_t i = 0; i < s.height.size(); ++i) {
    q.push_back(specific_humidity_from_dewpoint(s.dewpoint[i], s.pressure[i]));
  }
  const EnvironmentColumn column{s.height, s.pressure, s.temperature, s.dewpoint, q, s.u, s.v};
  const auto start = reference_parcel_start(column, kMostUnstableParcel, 10000.0);
  ASSERT_TRUE(start.ok());
  const std::size_t level = start.value().index;
  EXPECT_GE(s.height[level], 750.0);
  // The search reaches no higher than 300 hPa above the first level.
  EXPECT_LE(s.pressure[0] - s.pressure[level], 30000.0 + 2500.0);

  const auto mixed = reference_parcel_start(column, kMixedLayerParcel, 10000.0);
  ASSERT_TRUE(mixed.ok());
  // The mixed parcel starts at the first level's height, with its humidity given as an override of
  // that level's value.
  EXPECT_EQ(mixed.value().height, s.height[0]);
  ASSERT_TRUE(mixed.value().humidity.has_value());
  // The layer mean lies between the dry bottom and the moist air above it.
  EXPECT_GT(*mixed.value().humidity, q[0]);
  EXPECT_LT(*mixed.value().humidity, q[4]);
}

TEST(ParcelStart, OriginsPickTheLevelBelowTheirFirstLevel) {
  const std::vector<double> z = {0.0, 1000.0, 2000.0, 3000.0};
  const std::vector<double> p = {100000.0, 90000.0, 80000.0, 70000.0};
  // The starting level depends on pressure and height alone, so the height list merely fills the
  // other columns.
  const EnvironmentColumn column{z, p, z, z, z, z, z};
  EXPECT_EQ(parcel_start_at_pressure(column, 100500.0).index, 0u);
  EXPECT_EQ(parcel_start_at_pressure(column, 85000.0).index, 1u);
  // A pressure equal to a level's own picks the level beneath it: 80000 Pa is level 2, so the
  // start is level 1.
  EXPECT_EQ(parcel_start_at_pressure(column, 80000.0).index, 1u);
  EXPECT_EQ(parcel_start_at_pressure(column, 50000.0).index, 2u);
  EXPECT_EQ(parcel_start_at_height(column, -10.0).index, 0u);
  EXPECT_EQ(parcel_start_at_height(column, 2500.0).index, 2u);
  // Above the column the answer is the last level but one, not the top.
  EXPECT_EQ(parcel_start_at_height(column, 9000.0).index, 2u);
}

TEST(Summary, WalksDownFromTheTopForElLfcCapeAndCin) {
  // Environment: moist static energy lowest at 1000 m.
  const std::vector<double> z = {0.0, 1000.0, 2000.0};
  const std::vector<double> p = {100000.0, 90000.0, 80000.0};
  // With 1005 * t + 9.81 * z the levels give 301500, 296235 and 311070, so the minimum is at 1000
  // m.
  const std::vector<double> t = {300.0, 285.0, 290.0};
  const std::vector<double> q = {0.0, 0.0, 0.0};
  const EnvironmentColumn column{z, p, t, t, q, q, q};
  ParcelProfile profile;
  profile.height = {0.0, 200.0, 400.0, 600.0, 800.0, 1000.0, 1200.0};
  // The -0.3 at 1000 m is not below the energy minimum, so it neither sets the LFC nor enters CAPE
  // or CIN.
  profile.buoyancy = {0.0, -0.1, -0.2, 0.5, 0.5, -0.3, 0.4};
  profile.temperature.assign(7, 290.0);
  const CapeCinLfcEl s = summarize_parcel_profile(column, profile);
  ASSERT_TRUE(s.el && s.lfc);
  EXPECT_EQ(*s.el, 1200.0);
  // The first negative point below the energy minimum, met from the top, is at 400 m.
  EXPECT_EQ(*s.lfc, 400.0);
  EXPECT_NEAR(s.cin, (-0.1 - 0.2) * 200.0, 1e-12);
  // Each counted point stands for one 200 m interval, giving 1.4 * 200 = 280.
  EXPECT_NEAR(s.cape, (0.4 + 0.5 + 0.5) * 200.0, 1e-12);

  ParcelProfile one_point;
  one_point.height = {0.0};
  one_point.buoyancy = {1.0};
  const CapeCinLfcEl single = summarize_parcel_profile(column, one_point);
  EXPECT_EQ(single.cape, 0.0);
  EXPECT_EQ(single.cin, 0.0);
  // Comparing an optional with a number fails when it is empty, so this also checks that the LFC
  // is set. The EL stays empty even though the one point is buoyant.
  EXPECT_EQ(single.lfc, 0.0);
  EXPECT_FALSE(single.el.has_value());
}

}  // namespace
}  // namespace plumera
