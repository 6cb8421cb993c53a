/*
 * Pins down which sounding columns are accepted, how the others are refused, and what reaches the
 * sondrix profile. Each test starts from a fresh valid column, changes a few fields and then
 * validates it, converts it or runs the full analysis, so no state passes between tests. Refusals
 * are compared as whole strings, which fixes both their wording and the order of the checks behind
 * them.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "column_fixture.hpp"
#include "ombrix_sounding/bridge.hpp"

namespace ombrix_sounding::bridge {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The valid baseline: pressure falls, height rises and no dewpoint exceeds its temperature. Omega
// and the metadata are left unset, which the tests below rely on. It has to stay valid, or the
// refusal cases would fail for reasons other than the one they name.
SoundingColumn four_levels() {
  SoundingColumn c;
  c.pressure_hpa = {1000, 925, 850, 700};
  c.height_m_msl = {100, 760, 1500, 3000};
  c.temperature_c = {25, 20, 15, 5};
  c.dewpoint_c = {20, 15, 10, -5};
  c.u_ms = {0, 5, 10, 15};
  c.v_ms = {5, 5, 5, 5};
  return c;
}

struct RefusalCase {
  const char* name;
  // Edits a fresh baseline in place, so the cases do not build on one another.
  std::function<void(SoundingColumn&)> change;
  std::optional<std::string> text;  // none: the profile's own refusal
};

// Several cases break two rules at once to fix which is reported. In "range before order" 1e308 is
// out of range and also rises from 925, and the range text must win; it is printed in full, a 1
// and 308 zeros.
TEST(SoundingColumn, RefusalsCarryTheirExactTexts) {
  const RefusalCase cases[] = {
      {"empty", [](SoundingColumn& c) { c = SoundingColumn{}; }, "field `pressure_hpa` needs at least 2 values, got 0"},
      {"one level", [](SoundingColumn& c) { c.pressure_hpa.resize(1); }, "field `pressure_hpa` needs at least 2 values, got 1"},
      {"short heights before short later arrays",
       [](SoundingColumn& c) {
         // Both arrays are short, and the text must name the heights. The expected 4 is the length
         // of the pressure array.
         c.height_m_msl.resize(3);
         c.v_ms.resize(1);
       },
       "field `height_m_msl` length mismatch: expected 4, got 3"},
      {"omega of two values", [](SoundingColumn& c) { c.omega_pa_s = {0.1, 0.2}; },
       "field `omega_pa_s` length mismatch: expected 4, got 2"},
      {"mismatch wins over NaN",
       [](SoundingColumn& c) {
         // The NaN sits in an earlier field than the short array, yet the length is what must be
         // reported, so lengths are checked for all the fields before any values.
         c.temperature_c[1] = kNaN;
         c.u_ms.resize(3);
       },
       "field `u_ms` length mismatch: expected 4, got 3"},
      {"NaN temperature", [](SoundingColumn& c) { c.temperature_c[2] = kNaN; },
       "field `temperature_c` contains invalid data: index 2 must be finite, got NaN"},
      {"infinite omega",
       [](SoundingColumn& c) { c.omega_pa_s = {0, 0, -std::numeric_limits<double>::infinity(), 0}; },
       "field `omega_pa_s` contains invalid data: index 2 must be finite, got -inf"},
      {"rising pressure", [](SoundingColumn& c) { c.pressure_hpa = {1000, 925, 925.5, 700}; },
       "field `pressure_hpa` contains invalid data: values must be monotonic non-increasing, but index 2 rose from "
       "925 to 925.5"},
      {"pressure beyond any atmosphere", [](SoundingColumn& c) { c.pressure_hpa[0] = 1100.001; },
       "field `pressure_hpa` contains invalid data: index 0 must be above 0 and at most 1100 hPa, got 1100.001"},
      {"range before order", [](SoundingColumn& c) { c.pressure_hpa = {1000, 925, 1e308, 700}; },
       "field `pressure_hpa` contains invalid data: index 2 must be above 0 and at most 1100 hPa, got "
       "1" + std::string(308, '0')},
      {"zero pressure at the top", [](SoundingColumn& c) { c.pressure_hpa[3] = 0; },
       "field `pressure_hpa` contains invalid data: index 3 must be above 0 and at most 1100 hPa, got 0"},
      {"falling height", [](SoundingColumn& c) { c.height_m_msl[1] = 90; },
       "field `height_m_msl` contains invalid data: values must be monotonic non-decreasing, but index 1 fell from "
       "100 to 90"},
      {"dewpoint above temperature",
       [](SoundingColumn& c) {
         // Half a degree of excess is refused, whereas the 0.0000005 used in the tolerance test
         // passes.
         c.temperature_c[0] = 10;
         c.dewpoint_c[0] = 10.5;
       },
       "field `dewpoint_c` contains invalid data: index 0 has dewpoint 10.5 C above temperature 10 C"},
      {"all pressures at or below 100 hPa",
       [](SoundingColumn& c) { c.pressure_hpa = {100, 90, 80, 70}; }, std::nullopt},
  };
  for (const auto& k : cases) {
    SoundingColumn c = four_levels();
    k.change(c);
    const auto profile = c.to_sondrix_profile();
    // An assertion rather than an expectation, because the lines below read the error, which a
    // success does not have. It ends the whole test, so later cases do not run.
    ASSERT_FALSE(profile.ok()) << k.name;
    if (k.text) {
      EXPECT_EQ(error::display(profile.error()), *k.text) << k.name;
    } else {
      // Here the profile itself refuses, so only the kind and a non-empty text are required, not
      // the wording.
      EXPECT_EQ(profile.error().kind, error::SoundingBridgeError::Kind::InvalidProfile) << k.name;
      EXPECT_FALSE(error::display(profile.error()).empty());
    }
  }
}

TEST(SoundingColumn, TolerancesAndSaturationPass) {
  SoundingColumn c = four_levels();
  // Equal neighbours are allowed in both directions: the rules are non-increasing pressure and
  // non-decreasing height, so the repeated 925 and 760 must pass.
  c.pressure_hpa = {1000, 925, 925, 700};
  c.height_m_msl = {100, 760, 760, 3000};
  c.dewpoint_c[0] = 25.0000005;
  // An empty omega counts as absent, not as a length mismatch.
  c.omega_pa_s = {};
  EXPECT_TRUE(c.validate().ok());
  // The upper end is inclusive, while the lower one excludes zero, so a tiny positive value stands
  // in for it.
  c.pressure_hpa = {1100, 925, 925, 0.001};  // the ends of the pressure range
  EXPECT_TRUE(c.validate().ok());
}

// The forty levels of a real column with one impossible pressure: refused before any analysis,
// which would walk the whole span in 1 hPa steps.
TEST(SoundingColumn, ImpossiblePressuresAreRefusedBeforeTheAnalysis) {
  // Each pair is a level index and the pressure put there. They fall on both sides of the range
  // and at the first, a middle and the last level, so the check has to cover the whole column.
  const std::pair<std::size_t, double> cases[] = {
      {39, -5}, {0, 1e6}, {0, 1e7}, {0, 1e308}, {0, -1000}, {39, 0}, {20, -std::numeric_limits<double>::max()}};
  for (const auto& [level, pressure] : cases) {
    SoundingColumn c = testing::warm_sector_column(40);
    c.pressure_hpa[level] = pressure;
    const auto sounding = NativeSounding::from_column(c);
    ASSERT_FALSE(sounding.ok()) << pressure;
    // The number in the expected text comes from plain_number itself, so this checks the message
    // around it; the number format has its own test below.
    EXPECT_EQ(error::display(sounding.error()),
              "field `pressure_hpa` contains invalid data: index " + std::to_string(level) +
                  " must be above 0 and at most 1100 hPa, got " + error::plain_number(pressure));
  }
}

TEST(SoundingColumn, NumbersPrintPlainAndShortest) {
  EXPECT_EQ(error::plain_number(850.0), "850");
  EXPECT_EQ(error::plain_number(850.5), "850.5");
  EXPECT_EQ(error::plain_number(1e-7), "0.0000001");
  // Large values get no exponent: the digits 125 are followed by 19 zeros.
  EXPECT_EQ(error::plain_number(-1.25e21), "-1250000000000000000000");
  // The shortest digits that read back as the same double, not the longer expansion of its stored
  // value.
  EXPECT_EQ(error::plain_number(0.1), "0.1");
  EXPECT_EQ(error::plain_number(std::numeric_limits<double>::infinity()), "inf");
}

TEST(SoundingColumn, WindsReachTheProfileInKnotsAndTheSentinelStaysMissing) {
  SoundingColumn c = four_levels();
  c.u_ms = {10, -9999.0, 0, 0};
  // Doubles near 9999 are about 2e-12 apart, so this is a different number from -9999. It must
  // still count as missing, which means the sentinel is matched with a tolerance.
  c.v_ms = {0, 0, 0, -9999.0 + 5e-11};
  const auto profile = c.to_sondrix_profile();
  ASSERT_TRUE(profile.ok());
  const auto& p = profile.value();
  // 10 m/s is about 19.438 knots.
  EXPECT_NEAR(p.u[0], 19.438444924406046, 1e-12);
  EXPECT_TRUE(std::isnan(p.u[1]));
  EXPECT_TRUE(std::isnan(p.v[3]));
  // Only u is missing at this level, v being 0, yet the speed has to be missing too.
  EXPECT_TRUE(std::isnan(p.wspd[1]));
}

TEST(SoundingColumn, WithoutMetadataTheStationRecordIsEmpty) {
  const auto profile = four_levels().to_sondrix_profile();
  ASSERT_TRUE(profile.ok());
  const auto& s = profile.value().station;
  EXPECT_EQ(s.station_id, "");
  EXPECT_EQ(s.valid_time, "");
  // The elevation stays missing even though the lowest level has a height of 100 m: it is not
  // filled in from the column.
  EXPECT_TRUE(std::isnan(s.latitude) && std::isnan(s.longitude) && std::isnan(s.elevation));
}

}  // namespace
}  // namespace ombrix_sounding::bridge
