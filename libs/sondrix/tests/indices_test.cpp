// Stability and moisture indices of the sounding profile.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "sondrix/params/indices.hpp"
#include "sondrix/profile/columns.hpp"
#include "sounding_fixture.hpp"

namespace sp = sondrix::profile;
namespace si = sondrix::params::indices;

namespace {

// Checks moisture and stability indices on a capped plains sounding sampled every 10 hPa and on
// tiny hand-written profiles whose answers can be worked out on paper. Expected values are either
// recomputed from the profile's own interpolation or bounded by a plausible range. Much of the
// attention goes to layers that are reversed, empty or beyond the data, where the index must come
// back empty rather than as a number.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Only pressure, height, temperature and dewpoint are filled, in that order, which is also the
// order of the braced lists passed in below.
sp::Profile from(const sondrix::testing::Sounding& s) {
  return sp::Profile::create(s.p, s.z, s.t, s.td, {}, {}, {}, {"", "", kNaN, kNaN, kNaN}).value();
}

sp::Profile plains() { return from(sondrix::testing::make_sounding(sondrix::testing::plains_capped(), 10.0)); }

TEST(Indices, PrecipitableWaterIntegratesToTheTopOfTheData) {
  const auto s = sondrix::testing::make_sounding(sondrix::testing::plains_capped(), 10.0);
  const sp::Profile full = from(s);
  const auto pw = si::precip_water(full);
  ASSERT_TRUE(pw);
  EXPECT_GT(*pw, 1.0);
  EXPECT_LT(*pw, 2.0);
  // Cut at 455 hPa: up to 455 hPa only, the same as asking for 455 on the full profile.
  sondrix::testing::Sounding cut = s;
  // The levels run 965, 955 and so on, so 455 hPa is itself a level and becomes the new top. All
  // four columns shrink together to stay the same length.
  while (cut.p.back() < 455.0) {
    cut.p.pop_back();
    cut.z.pop_back();
    cut.t.pop_back();
    cut.td.pop_back();
  }
  EXPECT_NEAR(*si::precip_water(from(cut)), *si::precip_water(full, std::nullopt, 455.0), 1e-12);
  // A missing dewpoint inside the layer gives up.
  sondrix::testing::Sounding gap = s;
  // Level 20 is 965 - 20 * 10 = 765 hPa, well inside the integrated layer.
  gap.td[20] = kNaN;
  EXPECT_FALSE(si::precip_water(from(gap)));
}

TEST(Indices, LayerMeansWalkWholeHectopascalsToTheTop) {
  const sp::Profile p = plains();
  auto expected_mean = [&](std::vector<double> samples) {
    double sum = 0;
    // The dewpoint is interpolated first and then turned into a mixing ratio; averaging
    // interpolated mixing ratios would give a different number.
    for (const double s : samples) sum += sp::mixing_ratio(s, p.interp_by_pressure(p.dwpc, s));
    return sum / samples.size();
  };
  std::vector<double> samples;
  for (int i = 0; i <= 100; ++i) samples.push_back(965.0 - i);  // 101 samples, the last on ptop
  EXPECT_NEAR(*si::mean_mixratio(p), expected_mean(samples), 1e-12);
  samples.back() = 865.0;
  // The 1 hPa walk ends at 865 and the top is added as a sample of its own. It carries full weight
  // although the last step is only half a hectopascal, because the mean divides by the number of
  // samples.
  samples.push_back(864.5);  // 102 samples for a 100.5 hPa layer
  EXPECT_NEAR(*si::mean_mixratio(p, 965.0, 864.5), expected_mean(samples), 1e-12);
  // A layer whose top has the higher pressure, or one of no thickness as on the next line, has no
  // mean.
  EXPECT_FALSE(si::mean_mixratio(p, 850.0, 900.0));
  EXPECT_FALSE(si::mean_relh(p, 850.0, 850.0));
  const auto rh = si::mean_relh(p, 700.0, 500.0);
  ASSERT_TRUE(rh);
  EXPECT_GT(*rh, 0.0);
  EXPECT_LE(*rh, 100.0);
}

TEST(Indices, LapseRates) {
  const sp::Profile p = plains();
  // The last argument tells how the bounds are read: true for pressures in hPa, false for heights
  // in metres.
  EXPECT_FALSE(si::lapse_rate(p, 700.0, 100.0, true));  // the data stop at 150 hPa
  EXPECT_FALSE(si::lapse_rate(p, 1000.0, 1000.0, false));
  const auto lr = si::lapse_rate(p, 700.0, 500.0, true);
  ASSERT_TRUE(lr);
  EXPECT_GT(*lr, 5.0);
  // 9.8 degC/km is about the dry adiabatic rate, which a deep layer of this kind should not reach.
  EXPECT_LT(*lr, 9.8);
  EXPECT_TRUE(si::lapse_rate(p, 0.0, 3000.0, false));
}

TEST(Indices, KIndexAndTotalTotalsNeed500hPa) {
  const sp::Profile p = plains();
  const double t850 = p.interp_by_pressure(p.tmpc, 850), t700 = p.interp_by_pressure(p.tmpc, 700),
               t500 = p.interp_by_pressure(p.tmpc, 500), td850 = p.interp_by_pressure(p.dwpc, 850),
               td700 = p.interp_by_pressure(p.dwpc, 700);
  EXPECT_DOUBLE_EQ(*si::k_index(p), (t850 - t500) + td850 - (t700 - td700));
  EXPECT_DOUBLE_EQ(*si::t_totals(p), (td850 - t500) + (t850 - t500));
  // The data end at 550 hPa, so 850 and 700 hPa can still be read and only the 500 hPa temperature
  // is out of reach. Both indices must give up rather than extrapolate.
  const sp::Profile low = from(sondrix::testing::make_sounding({{1000, 20, 10}, {850, 12, 5}, {550, -5, -15}}, 10.0));
  EXPECT_FALSE(si::k_index(low));
  EXPECT_FALSE(si::t_totals(low));
}

TEST(Indices, TempLvlTakesTheLowestCrossing) {
  // 2, -1, 1, 0, -3 degC: the value 0 is crossed between the first two
  // levels, below the level that is exactly 0.
  const sp::Profile p = from({{1000, 900, 800, 700, 600}, {0, 1000, 2000, 3000, 4000}, {2, -1, 1, 0, -3},
                              {0, -3, -2, -2, -6}});
  const auto lvl = si::temp_lvl(p, 0.0, false);
  ASSERT_TRUE(lvl);
  // From 2 to -1 degC the zero lies 2/3 of the way up, measured in ln p, which puts it near 932
  // hPa; interpolating in pressure itself would give 933.3 and fail.
  EXPECT_NEAR(*lvl, std::exp(std::log(1000.0) + 2.0 / 3.0 * (std::log(900.0) - std::log(1000.0))), 1e-9);
  // An exact level below any crossing is that level.
  const sp::Profile q = from({{1000, 900, 800}, {0, 1000, 2000}, {3, 0, -3}, {0, -3, -6}});
  EXPECT_EQ(*si::temp_lvl(q, 0.0, false), 900.0);
  const sp::Profile cold = from({{1000, 900}, {0, 1000}, {-2, -5}, {-4, -9}});
  // The whole profile is below 0 degC, so there is no crossing to report.
  EXPECT_FALSE(si::temp_lvl(cold, 0.0, false));
  EXPECT_TRUE(si::temp_lvl(plains(), 0.0, true));
}

TEST(Indices, ThetaEDifferenceAndConvectiveTemperature) {
  // Theta-e increasing with height: no difference.
  const sp::Profile stable = from({{1000, 900, 800}, {0, 900, 1900}, {0, 2, 4}, {-10, -5, 0}});
  EXPECT_EQ(*si::thetae_diff(stable), 0.0);
  const auto d = si::thetae_diff(plains());
  ASSERT_TRUE(d);
  EXPECT_GT(*d, 10.0);
  const auto ct = si::conv_t(plains());
  ASSERT_TRUE(ct);
  EXPECT_GT(*ct, 25.0);
  EXPECT_LT(*ct, 45.0);
}

}  // namespace
