// The sounding profile: cleaning, level order, derived columns, interpolation.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "sondrix/profile/columns.hpp"
#include "sondrix/profile/profile.hpp"

namespace sp = sondrix::profile;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

sp::StationInfo station() { return {"TEST", "2026-12-16T00:00Z", 35.0, -97.0, 0.0}; }

// Winds default to empty arrays, which create accepts as not measured: the direction and component
// columns then exist at full length but hold NaN. The omega array is always passed empty.
sp::Profile make(std::vector<double> p, std::vector<double> z, std::vector<double> t, std::vector<double> td,
                 std::vector<double> wdir = {}, std::vector<double> wspd = {}) {
  auto r = sp::Profile::create(p, z, t, td, wdir, wspd, {}, station());
  if (!r) ADD_FAILURE() << sp::display(r.error());
  return std::move(r).value();
}

// Each derive function takes pressure in hPa, then temperature and dewpoint in degC. The same
// level is reused with one input spoiled at a time, so the checks show which columns depend on
// that input.
TEST(SoundingProfile, DerivedColumnsOfOneLevel) {
  EXPECT_NEAR(sp::derive_wvmr(1000, 20, 10), 7.727, 5e-4);
  EXPECT_NEAR(sp::derive_relh(1000, 20, 10), 52.51, 5e-3);
  // 1000 hPa is the reference pressure of potential temperature, so the result is just the
  // temperature in kelvin: 20 + 273.15 = 293.15.
  EXPECT_NEAR(sp::derive_theta(1000, 20, 10), 293.15, 1e-9);
  EXPECT_NEAR(sp::derive_thetae(1000, 20, 10), 315.57, 5e-3);
  // The logarithm is base 10, so 1000 hPa gives exactly 3.
  EXPECT_EQ(sp::derive_logp(1000, 20, 10), 3.0);

  // A missing dewpoint.
  EXPECT_TRUE(std::isnan(sp::derive_wvmr(1000, 20, kNaN)));
  EXPECT_TRUE(std::isnan(sp::derive_relh(1000, 20, kNaN)));
  EXPECT_TRUE(std::isnan(sp::derive_thetae(1000, 20, kNaN)));
  // Virtual temperature falls back to the plain temperature when the moisture is unknown, where
  // the other moisture columns become NaN. The same fallback applies at a pressure of 0.
  EXPECT_EQ(sp::derive_vtmp(1000, 20, kNaN), 20.0);
  EXPECT_FALSE(std::isnan(sp::derive_theta(1000, 20, kNaN)));
  EXPECT_FALSE(std::isnan(sp::derive_logp(1000, 20, kNaN)));
  // A pressure of 0.
  EXPECT_TRUE(std::isnan(sp::derive_logp(0, 20, 10)));
  EXPECT_TRUE(std::isnan(sp::derive_wvmr(0, 20, 10)));
  EXPECT_TRUE(std::isnan(sp::derive_theta(0, 20, 10)));
  EXPECT_TRUE(std::isnan(sp::derive_thetae(0, 20, 10)));
  EXPECT_EQ(sp::derive_vtmp(0, 20, 10), 20.0);
  // Supersaturation is reported as saturation.
  EXPECT_EQ(sp::derive_relh(1000, 20, 25), 100.0);
  EXPECT_GT(sp::derive_vtmp(1000, 20, 10), 20.0);
}

TEST(SoundingProfile, WetBulb) {
  // Saturated air is already at its wet-bulb temperature; the tolerance leaves room for an
  // approximate solution.
  EXPECT_NEAR(sp::wetbulb(1000, 15, 15), 15.0, 0.005);
  const double wb = sp::wetbulb(1000, 30, 20);
  EXPECT_GT(wb, 20.0);
  EXPECT_LT(wb, 30.0);
  // Saturated at the wet-bulb temperature, the air has the level's theta-e.
  EXPECT_NEAR(sp::thetae(1000, wb, wb), sp::thetae(1000, 30, 20), 0.05);
  EXPECT_TRUE(std::isnan(sp::wetbulb(kNaN, 30, 20)));
  EXPECT_TRUE(std::isnan(sp::wetbulb(-5, 30, 20)));
}

TEST(SoundingProfile, LevelOrderAndSentinels) {
  // Heights mark the input levels.
  const sp::Profile p = make({850, kNaN, 1000, 850}, {1, 2, 3, 4}, {10, 5, 20, -9999}, {0, 0, 0, 0});
  // Pressures sort to 1000, 850, 850, NaN. The two 850 hPa levels keep their input order, so
  // height 1 comes before height 4, and every column moves with its pressure.
  EXPECT_EQ(p.hght, (std::vector<double>{3, 1, 4, 2}));
  EXPECT_TRUE(std::isnan(p.pres[3]));
  EXPECT_TRUE(std::isnan(p.tmpc[2]));  // the sentinel is missing
  EXPECT_EQ(p.sfc, 0u);
  // The top is the last level with a temperature, even if its pressure is missing: the sorted
  // temperatures are 20, 10, NaN, 5, so index 3 counts.
  EXPECT_EQ(p.top, 3u);

  const sp::Profile q = make({1000, 900, 800, 700}, {0, 1, 2, 3}, {-9999 + 0.5, 15, 10, kNaN}, {0, 0, 0, 0});
  EXPECT_EQ(q.tmpc[0], -9998.5);  // half a degree away from the sentinel stays
  const sp::Profile r = make({1000, 900, 800, 700}, {0, 1, 2, 3}, {kNaN, 15, 10, kNaN}, {0, 0, 0, 0});
  // Missing temperatures at both ends move the surface and top indices inward, but the levels stay
  // in the arrays.
  EXPECT_EQ(r.sfc, 1u);
  EXPECT_EQ(r.top, 2u);
  // Ascending input comes out descending.
  const sp::Profile s = make({500, 1000}, {5000, 0}, {-20, 20}, {-30, 10});
  EXPECT_EQ(s.pres, (std::vector<double>{1000, 500}));
  EXPECT_EQ(s.tmpc, (std::vector<double>{20, -20}));
}

TEST(SoundingProfile, PressuresNoAtmosphereHasAreMissing) {
  // Heights mark the input levels; the impossible pressures sort last, in input order.
  const sp::Profile p = make({1e308, sp::kMaxPressureHpa, 1e6, 850, 0, -5, 1e-3}, {1, 2, 3, 4, 5, 6, 7},
                             {20, 20, 20, 10, 0, -10, -60}, {0, 0, 0, 0, -20, -30, -90});
  // The maximum pressure itself is still accepted, and so is a tiny positive one. 1e308, 1e6, 0
  // and -5 become missing and follow in the order they were given.
  EXPECT_EQ(p.hght, (std::vector<double>{2, 4, 7, 1, 3, 5, 6}));
  EXPECT_EQ(p.pres[0], sp::kMaxPressureHpa);
  EXPECT_EQ(p.pres[2], 1e-3);
  for (std::size_t i = 3; i < p.size(); ++i) EXPECT_TRUE(std::isnan(p.pres[i])) << i;
}

TEST(SoundingProfile, ConstructionErrors) {
  const std::vector<double> two = {1000, 900};
  const std::vector<double> one = {1000};
  const std::vector<double> three = {1, 2, 3};
  struct Case {
    const char* text;
    sondrix::Result<sp::Profile, sp::ProfileError> result;
  };
  // Each case breaks one requirement and keeps the others. A pressure of exactly 100 hPa does not
  // satisfy the pressure check, and all-missing pressures give the same error. A sentinel
  // temperature counts as missing, like NaN.
  const Case cases[] = {
      {"invalid array length: pressure array must have at least 2 levels",
       sp::Profile::create(one, one, one, one, {}, {}, {}, station())},
      {"invalid array length: pres, hght, tmpc, and dwpc arrays must all have the same length",
       sp::Profile::create(two, two, three, two, {}, {}, {}, station())},
      {"invalid array length: wdir and wspd arrays must match pres length",
       sp::Profile::create(two, two, two, two, two, one, {}, station())},
      {"invalid array length: omeg array must match pres length",
       sp::Profile::create(two, two, two, two, {}, {}, three, station())},
      {"invalid array length: u and v arrays must match pres length",
       sp::Profile::from_uv(two, two, two, two, two, one, {}, station())},
      {"all pressure values are below 100 hPa",
       sp::Profile::create(std::vector<double>{100, 50}, two, two, two, {}, {}, {}, station())},
      {"all pressure values are below 100 hPa",
       sp::Profile::create(std::vector<double>{kNaN, kNaN}, two, two, two, {}, {}, {}, station())},
      {"no valid temperature data found",
       sp::Profile::create(two, two, std::vector<double>{kNaN, -9999}, two, {}, {}, {}, station())},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.result.ok()) << c.text;
    EXPECT_EQ(sp::display(c.result.error()), c.text);
  }
  // No construction case above yields a parse error, so its text is checked on an error built
  // directly.
  EXPECT_EQ(sp::display(sp::ProfileError::parse_error("bad level")), "parse error: bad level");
}

TEST(SoundingProfile, WindFromComponents) {
  const std::vector<double> p = {1000, 900, 800, 700}, z = {0, 900, 1900, 3000}, t = {20, 14, 8, 2},
                            td = {10, 5, 0, -5};
  // Components point where the wind blows to, direction tells where it comes from: u = -10 blows
  // westward, so it is an east wind of 90 degrees.
  const auto r = sp::Profile::from_uv(p, z, t, td, std::vector<double>{0, -10, 0, kNaN},
                                      std::vector<double>{-10, 0, 0, 5}, {}, station());
  ASSERT_TRUE(r.ok());
  const sp::Profile& prof = r.value();
  EXPECT_EQ(prof.wdir[0], 0.0);  // from the north
  EXPECT_EQ(prof.wspd[0], 10.0);
  EXPECT_NEAR(prof.wdir[1], 90.0, 1e-12);
  EXPECT_EQ(prof.wdir[2], 0.0);  // calm
  EXPECT_EQ(prof.wspd[2], 0.0);
  EXPECT_EQ(prof.u[2], 0.0);
  EXPECT_EQ(prof.v[2], 0.0);
  // One missing component makes the whole wind missing: the last level has v = 5 but no u, so
  // neither speed nor direction can be formed.
  EXPECT_TRUE(std::isnan(prof.wdir[3]) && std::isnan(prof.wspd[3]) && std::isnan(prof.u[3]));
  EXPECT_NEAR(prof.u[0], 0.0, 1e-12);
  EXPECT_NEAR(prof.v[0], -10.0, 1e-12);
  EXPECT_NEAR(prof.u[1], -10.0, 1e-12);
  EXPECT_TRUE(std::isnan(prof.omeg[0]));

  const sp::Profile calm = make(p, z, t, td);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(std::isnan(calm.u[i]) && std::isnan(calm.wdir[i]));
}

TEST(SoundingProfile, Interpolation) {
  const sp::Profile p = make({1000, 900, 800, 700}, {0, 900, 900, 3000}, {20, kNaN, 8, 2}, {10, 5, 0, -5});
  EXPECT_EQ(p.interp_by_pressure(p.dwpc, 900), 5.0);
  EXPECT_EQ(p.interp_by_pressure(p.dwpc, 1000), 10.0);
  // There is no extrapolation: half a hectopascal below the lowest level already gives NaN.
  EXPECT_TRUE(std::isnan(p.interp_by_pressure(p.dwpc, 1000.5)));
  EXPECT_TRUE(std::isnan(p.interp_by_pressure(p.dwpc, 699)));
  EXPECT_TRUE(std::isnan(p.interp_by_pressure(p.dwpc, 0)));
  // At 900 hPa the pair (1000, 900) decides: its missing temperature wins
  // over the pair (900, 800).
  EXPECT_TRUE(std::isnan(p.interp_by_pressure(p.tmpc, 900)));
  // Interpolation is linear in the logarithm of pressure. Between 8 degC at 800 hPa and 2 degC at
  // 700 hPa, 750 hPa gives about 5.10, not the 5.0 of a straight line in pressure.
  EXPECT_NEAR(p.interp_by_pressure(p.tmpc, 750), 2 + std::log(750.0 / 700.0) / std::log(800.0 / 700.0) * 6, 1e-12);

  EXPECT_EQ(p.pres_at_height(0), 1000.0);
  EXPECT_EQ(p.pres_at_height(900), 900.0);  // two levels at one height: the lower one
  // Height 450 is halfway between 0 and 900, so the log pressure is the mean of the two ends,
  // which is their geometric mean, about 948.7 hPa.
  EXPECT_NEAR(p.pres_at_height(450), std::sqrt(1000.0 * 900.0), 1e-9);
  EXPECT_TRUE(std::isnan(p.pres_at_height(3001)));
  EXPECT_TRUE(std::isnan(p.pres_at_height(kNaN)));
}

TEST(SoundingProfile, SortIsStableWithMissingPressuresLast) {
  const std::vector<double> pres = {850, kNaN, 1000, 850, kNaN, 925};
  std::vector<std::size_t> idx = {0, 1, 2, 3, 4, 5};
  // Only the indices are reordered. NaN needs its own place in the ordering, because a plain
  // greater-than comparison would treat it as equal to every pressure and break the strict weak
  // ordering that standard sorts require.
  sp::sort_levels_by_pressure(pres, idx);
  EXPECT_EQ(idx, (std::vector<std::size_t>{2, 5, 0, 3, 1, 4}));
}

}  // namespace
