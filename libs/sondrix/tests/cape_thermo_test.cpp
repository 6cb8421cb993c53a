// The parcel module's formulas: the worked values they are known by, and the
// parcel profile's derived columns and interpolation.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "sondrix/params/cape.hpp"
#include "sounding_fixture.hpp"

namespace cape = sondrix::params::cape;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct WorkedValue {
  const char* what;
  double value;
  double expected;
  double tolerance;  // half a unit of the last digit given
};

TEST(ParcelThermo, WorkedValues) {
  const cape::Profile level = cape::Profile::create({1000.0, 900.0}, {0.0, 900.0}, {30.0, 20.0}, {20.0, 10.0}, 0);
  const double t_lcl = cape::lcl_temp(30.0, 20.0);
  const WorkedValue cases[] = {
      {"mixing_ratio(1000, 20)", cape::mixing_ratio(1000.0, 20.0), 14.955, 5e-4},
      {"vapor_pressure(20)", cape::vapor_pressure(20.0), 23.372, 5e-4},
      {"lcl_temp(30, 20)", t_lcl, 17.654, 5e-4},
      {"lcl_pressure(1000, 30, lcl_temp)", cape::lcl_pressure(1000.0, 30.0, t_lcl), 864.57, 5e-3},
      {"thetae column", level.thetae()[0], 76.78, 5e-3},
      {"wetbulb column", level.wetbulb()[0], 23.04, 5e-3},
      {"wetlift(1000, 20, 500)", cape::wetlift(1000.0, 20.0, 500.0), -8.47, 5e-3},
      {"wetlift(850, 10, 300)", cape::wetlift(850.0, 10.0, 300.0), -43.80, 5e-3},
  };
  for (const auto& c : cases) EXPECT_NEAR(c.value, c.expected, c.tolerance) << c.what;
}

TEST(ParcelThermo, WetliftToThousandHectopascalsIsTheMoistPotentialTemperature) {
  const double theta = cape::theta_c(700.0, 5.0);
  const double theta_m = theta - cape::wobus(theta) + cape::wobus(5.0);
  EXPECT_EQ(cape::wetlift(700.0, 5.0, 1000.0), theta_m);
  EXPECT_EQ(cape::wetlift(700.0, 5.0, 1000.0009), theta_m);
  EXPECT_EQ(cape::wetlift(700.0, 5.0, 999.9991), theta_m);
  EXPECT_NE(cape::wetlift(700.0, 5.0, 1000.01), theta_m);
  // Lifting and lowering along one adiabat come back to the start.
  EXPECT_NEAR(cape::wetlift(500.0, cape::wetlift(900.0, 15.0, 500.0), 900.0), 15.0, 0.05);
}

TEST(ParcelThermo, MixingRatioFormulasAreNotInverses) {
  // temp_at_mixing_ratio sits a little above the dewpoint it came from.
  const double at_0c = cape::temp_at_mixing_ratio(cape::mixing_ratio(1000.0, 0.0), 1000.0);
  const double at_25c = cape::temp_at_mixing_ratio(cape::mixing_ratio(1000.0, 25.0), 1000.0);
  EXPECT_NEAR(at_0c - 0.0, 0.07, 0.02);
  EXPECT_NEAR(at_25c - 25.0, 0.13, 0.02);
}

TEST(ParcelThermo, NegativeMixingRatioLeavesTheTemperature) {
  // At 5 hPa and 40 degC the vapour pressure exceeds the pressure.
  EXPECT_LT(cape::mixing_ratio(5.0, 40.0), 0.0);
  EXPECT_EQ(cape::virtual_temp(5.0, 40.0, 40.0), 40.0);
  EXPECT_EQ(cape::virtual_temp(1000.0, 20.0, kNaN), 20.0);
  EXPECT_GT(cape::virtual_temp(1000.0, 20.0, 15.0), 20.0);
}

TEST(ParcelProfile, DerivedColumnsAndTop) {
  const cape::Profile empty = cape::Profile::create({}, {}, {}, {}, 0);
  EXPECT_EQ(empty.top(), 0u);
  EXPECT_TRUE(empty.vtmp().empty());
  EXPECT_TRUE(std::isnan(cape::interp_log_pressure(empty.pres(), empty.tmpc(), 1000.0)));

  const cape::Profile one = cape::Profile::create({1000.0}, {0.0}, {20.0}, {10.0}, 0);
  EXPECT_EQ(one.top(), 0u);
  EXPECT_EQ(one.vtmp().size(), 1u);

  // A missing dewpoint leaves the temperature usable and the derived columns missing.
  const cape::Profile p = cape::Profile::create({1000.0, 900.0, 800.0}, {0.0, 900.0, 1900.0}, {20.0, 14.0, 8.0},
                                                {15.0, kNaN, 2.0}, 0);
  EXPECT_EQ(p.top(), 2u);
  EXPECT_TRUE(std::isnan(p.vtmp()[1]));
  EXPECT_TRUE(std::isnan(p.thetae()[1]));
  EXPECT_TRUE(std::isnan(p.wetbulb()[1]));
  EXPECT_EQ(p.tmpc()[1], 14.0);
  EXPECT_NEAR(p.interp(p.tmpc(), 950.0), 17.0, 0.2);
  EXPECT_TRUE(std::isnan(p.interp(p.vtmp(), 950.0)));
  EXPECT_DOUBLE_EQ(p.vtmp()[0], cape::virtual_temp(1000.0, 20.0, 15.0));
  EXPECT_LT(p.wetbulb()[0], 20.0);
  EXPECT_GT(p.wetbulb()[0], 15.0);

  EXPECT_THROW(cape::Profile::create({1000.0, 900.0}, {0.0}, {20.0, 10.0}, {10.0, 0.0}, 0), std::invalid_argument);
  EXPECT_THROW(cape::Profile::create({1000.0, 900.0}, {0.0, 1.0}, {20.0, 10.0}, {10.0}, 0), std::invalid_argument);
}

TEST(ParcelProfile, InterpolationAtTheEdgesAndAtRepeatedPressures) {
  const cape::Profile p = cape::Profile::create({1000.0, 900.0, 900.0, 800.0}, {0, 1, 2, 3}, {20.0, 10.0, 12.0, 4.0},
                                                {0, 0, 0, 0}, 0);
  EXPECT_EQ(p.interp(p.tmpc(), 1000.0), 20.0);
  EXPECT_TRUE(std::isnan(p.interp(p.tmpc(), 1000.0 + 1e-9)));
  EXPECT_EQ(p.interp(p.tmpc(), 800.0), 4.0);
  EXPECT_TRUE(std::isnan(p.interp(p.tmpc(), 799.999)));
  EXPECT_TRUE(std::isnan(p.interp(p.tmpc(), kNaN)));
  // 900 hPa first brackets in pair (0, 1): the lower level's value decides.
  EXPECT_DOUBLE_EQ(p.interp(p.tmpc(), 900.0), 10.0);
  // The repeated pressure (pair (1, 2)) is reached only by a pressure equal
  // to it, and gives the lower level's value rather than 0/0.
  const std::vector<double> pres = {1000.0, 900.0, 900.0, 800.0};
  const std::vector<double> column = {kNaN, 10.0, 12.0, 4.0};
  EXPECT_TRUE(std::isnan(cape::interp_log_pressure(pres, column, 900.0)));
  const std::vector<double> flat = {1000.0, 1000.0, 900.0};
  const std::vector<double> vals = {1.0, 2.0, 3.0};
  EXPECT_EQ(cape::interp_log_pressure(flat, vals, 1000.0), 1.0);
}

TEST(ParcelProfile, BisectionAgreesWithTheScanFromTheBottom) {
  // The sorted fast path must give the scan's answer everywhere, including at
  // level pressures and between repeated ones.
  const auto s = sondrix::testing::make_sounding(sondrix::testing::plains_capped(), 7.0);
  std::vector<double> pres = s.p;
  pres.insert(pres.begin() + 20, pres[20]);  // a repeated level
  std::vector<double> tmpc = s.t;
  tmpc.insert(tmpc.begin() + 20, tmpc[20] + 0.5);
  std::vector<double> z(pres.size(), 0.0);
  const cape::Profile sorted = cape::Profile::create(pres, z, tmpc, tmpc, 0);
  for (double p = pres.front() + 0.5; p >= pres.back() - 0.5; p -= 0.25) {
    const double fast = sorted.interp(sorted.tmpc(), p);
    const double scan = cape::interp_log_pressure(pres, tmpc, p);
    if (std::isnan(scan)) {
      EXPECT_TRUE(std::isnan(fast)) << p;
    } else {
      EXPECT_EQ(fast, scan) << p;
    }
  }
  for (const double p : pres) EXPECT_EQ(sorted.interp(sorted.tmpc(), p), cape::interp_log_pressure(pres, tmpc, p));
}

}  // namespace
