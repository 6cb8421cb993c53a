/*
 * Checks heat index, apparent temperature and wind chill in degC, percent and m/s against
 * hand-worked formulas, table values and one another. The heat index cases cover the simple
 * average, the regression and its dry and humid adjustments. The apparent temperature cases then
 * show which of the other two results, if either, is handed on.
 */
#include "calcora/calc/atmo.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace atmo = calcora::calc::atmo;

namespace {
double to_c(double f) { return (f - 32.0) * 5.0 / 9.0; }
}  // namespace

TEST(HeatIndex, SimpleFormulaBelow80FAndRegressionAbove) {
  // 20 degC = 68 degF, 50 %: simple = (68 + 0.5 * (68 + 61 + 0 + 4.7)) / 2 = 67.425 degF.
  EXPECT_NEAR(atmo::heat_index(20.0, 50.0), to_c(67.425), 1e-9);
  // 35 degC = 95 degF at 60 %: the NWS table reads 113-114 degF.
  EXPECT_NEAR(atmo::heat_index(35.0, 60.0), to_c(113.5), 0.5);
  // Dry adjustment at 95 degF, 5 %: -0.25 * (13 - 5) * sqrt(17 / 17) = -2 degF.
  const double tf = 95.0, rh = 5.0;
  // Kept in degF because the adjustment is added before the conversion to degC.
  const double regression = -42.379 + 2.04901523 * tf + 10.14333127 * rh - 0.22475541 * tf * rh -
                            0.00683783 * tf * tf - 0.05481717 * rh * rh + 0.00122874 * tf * tf * rh +
                            0.00085282 * tf * rh * rh - 0.00000199 * tf * tf * rh * rh;
  EXPECT_NEAR(atmo::heat_index(35.0, 5.0), to_c(regression - 2.0), 1e-9);
  // Humid adjustment: 85 degF at 90 %: + (5 / 10) * (2 / 5) = 0.2 degF.
  const double tf2 = 85.0, rh2 = 90.0;
  const double regression2 = -42.379 + 2.04901523 * tf2 + 10.14333127 * rh2 - 0.22475541 * tf2 * rh2 -
                             0.00683783 * tf2 * tf2 - 0.05481717 * rh2 * rh2 + 0.00122874 * tf2 * tf2 * rh2 +
                             0.00085282 * tf2 * rh2 * rh2 - 0.00000199 * tf2 * tf2 * rh2 * rh2;
  EXPECT_NEAR(atmo::heat_index(to_c(85.0), 90.0), to_c(regression2 + 0.2), 1e-9);
}

TEST(ApparentTemperature, ChoosesHeatIndexWindChillOrAirTemperature) {
  EXPECT_EQ(atmo::apparent_temperature(5.0, 70.0, 1.0), 5.0);  // 2.2 mph: calm
  // 41 degF with 5 m/s, or 11.2 mph: cold and windy enough for wind chill.
  EXPECT_DOUBLE_EQ(atmo::apparent_temperature(5.0, 70.0, 5.0), atmo::wind_chill(5.0, 5.0));
  EXPECT_LT(atmo::apparent_temperature(5.0, 70.0, 5.0), 5.0);
  EXPECT_DOUBLE_EQ(atmo::apparent_temperature(35.0, 60.0, 5.0), atmo::heat_index(35.0, 60.0));
  EXPECT_EQ(atmo::apparent_temperature(15.0, 60.0, 10.0), 15.0);  // 59 degF: neither
  // Comparisons with NaN are false, so a NaN temperature must still come out as NaN.
  EXPECT_TRUE(std::isnan(atmo::apparent_temperature(NAN, 60.0, 10.0)));
}

// Dividing by 3.6 turns km/h into m/s; 0.05 is half the table's last digit.
TEST(WindChill, MatchesTheCanadianTable) {
  // -10 degC at 20 km/h: the published table value is -17.9 degC.
  EXPECT_NEAR(atmo::wind_chill(-10.0, 20.0 / 3.6), -17.9, 0.05);
}
