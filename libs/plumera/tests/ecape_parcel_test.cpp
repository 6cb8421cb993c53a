/*
 * Tests calc_ecape_parcel from its input checks to its finished result. The tests build a
 * sounding, alter it or the options, and pass both through run(). Where two routes must do the
 * same arithmetic, the expected numbers are rebuilt from parcel_profile_from and
 * summarize_parcel_profile and compared exactly. Where only a direction is known, such as CAPE
 * against entrainment rate, the tests compare neighbouring runs instead. The options cover parcel
 * origin, entrainment, condensate treatment and storm motion.
 */
#include "plumera/ecape_parcel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "plumera/parcel_steps.hpp"
#include "plumera/saturation.hpp"
#include "soundings.hpp"

namespace plumera {
namespace {

using testing::Sounding;

// The six lists share one type, so swapping two of them would still compile; heights go before
// pressures. With default options the entrainment rate is left unset and is computed from the
// sounding.
Result<EcapeParcelResult, EcapeParcelError> run(const Sounding& s,
                                                 const EcapeParcelOptions& options = {}) {
  return calc_ecape_parcel(s.height, s.pressure, s.temperature, s.dewpoint, s.u, s.v, options);
}

// Gives the specific humidity that EnvironmentColumn takes as its fifth list, for tests that run
// the lower-level steps themselves. A Sounding carries dewpoint only.
std::vector<double> humidity_of(const Sounding& s) {
  std::vector<double> q;
  for (std::size_t i = 0; i < s.height.size(); ++i) {
    q.push_back(specific_humidity_from_dewpoint(s.dewpoint[i], s.pressure[i]));
  }
  return q;
}

// The error cases index levels up to 6, so the column must keep its ten levels. The check is an
// EXPECT because a gtest ASSERT cannot be used in a function that returns a value.
Sounding ten_levels() {
  Sounding s = testing::weisman_klemp(1000.0, 9000.0);
  EXPECT_EQ(s.height.size(), 10u);
  return s;
}

// Rows with a single fault pin its code; rows with two faults pin which one is reported. Together
// they show that an empty height list comes before a length mismatch, height order before pressure
// order on the same level, and column faults before option faults.
TEST(EcapeParcelErrors, CodesFollowTheValidationOrder) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*mutate)(Sounding&, EcapeParcelOptions&);
    EcapeParcelError expected;
  };
  const Case cases[] = {
      {"short v", [](Sounding& s, EcapeParcelOptions&) { s.v.pop_back(); },
       EcapeParcelError::LengthMismatch},
      {"short pressure", [](Sounding& s, EcapeParcelOptions&) { s.pressure.pop_back(); },
       EcapeParcelError::LengthMismatch},
      {"empty heights beside full lists", [](Sounding& s, EcapeParcelOptions&) { s.height.clear(); },
       EcapeParcelError::EmptyProfile},
      {"one level",
       [](Sounding& s, EcapeParcelOptions&) {
         // The lists shrink together so that their lengths still agree. The expected code then
         // shows that a single level counts as an empty profile.
         for (auto* l : {&s.height, &s.pressure, &s.temperature, &s.dewpoint, &s.u, &s.v}) l->resize(1);
       },
       EcapeParcelError::EmptyProfile},
      {"equal pressure", [](Sounding& s, EcapeParcelOptions&) { s.pressure[4] = s.pressure[3]; },
       EcapeParcelError::PressureNotDecreasing},
      {"rising pressure", [](Sounding& s, EcapeParcelOptions&) { s.pressure[4] = s.pressure[2]; },
       EcapeParcelError::PressureNotDecreasing},
      {"equal height", [](Sounding& s, EcapeParcelOptions&) { s.height[4] = s.height[3]; },
       EcapeParcelError::HeightNotIncreasing},
      {"height before pressure on one level",
       [](Sounding& s, EcapeParcelOptions&) {
         // Both orders break at level 4, so the expected code shows which check comes first.
         s.height[4] = s.height[3];
         s.pressure[4] = s.pressure[3];
       },
       EcapeParcelError::HeightNotIncreasing},
      {"NaN dewpoint", [](Sounding& s, EcapeParcelOptions&) { s.dewpoint[5] = NAN; },
       EcapeParcelError::NonFiniteValue},
      {"infinite wind", [](Sounding& s, EcapeParcelOptions&) { s.u[0] = INFINITY; },
       EcapeParcelError::NonFiniteValue},
      {"NaN below a bad order",
       [](Sounding& s, EcapeParcelOptions&) {
         // The NaN sits at level 2, under the repeated height at level 6, and must be the fault
         // reported.
         s.temperature[2] = std::numeric_limits<double>::quiet_NaN();
         s.height[6] = s.height[5];
       },
       EcapeParcelError::NonFiniteValue},
      {"parcel type 7", [](Sounding&, EcapeParcelOptions& o) { o.parcel_type = 7; },
       EcapeParcelError::UnsupportedParcelType},
      {"entrainment rate of a million per metre",
       [](Sounding&, EcapeParcelOptions& o) { o.entrainment_rate = 1e6; }, EcapeParcelError::OptionOutOfRange},
      {"entrainment rate just past the step limit",
       [](Sounding&, EcapeParcelOptions& o) { o.entrainment_rate = std::nextafter(kMaxEntrainmentRate, 1.0); },
       EcapeParcelError::OptionOutOfRange},
      {"negative entrainment rate", [](Sounding&, EcapeParcelOptions& o) { o.entrainment_rate = -1e-4; },
       EcapeParcelError::OptionOutOfRange},
      {"NaN entrainment rate", [](Sounding&, EcapeParcelOptions& o) { o.entrainment_rate = NAN; },
       EcapeParcelError::OptionOutOfRange},
      {"infinite origin pressure", [](Sounding&, EcapeParcelOptions& o) { o.origin_pressure_pa = INFINITY; },
       EcapeParcelError::OptionOutOfRange},
      {"NaN storm motion", [](Sounding&, EcapeParcelOptions& o) { o.storm_u_ms = NAN; },
       EcapeParcelError::OptionOutOfRange},
      {"mixed layer without depth", [](Sounding&, EcapeParcelOptions& o) { o.mixed_layer_depth_pa = 0.0; },
       EcapeParcelError::OptionOutOfRange},
      {"inflow layer upside down",
       [](Sounding&, EcapeParcelOptions& o) {
         // Both bounds are finite and reasonable alone; the bottom lying above the top is what
         // gets rejected.
         o.inflow_bottom_m = 2000.0;
         o.inflow_top_m = 500.0;
       },
       EcapeParcelError::OptionOutOfRange},
      {"bad option on a bad column",
       [](Sounding& s, EcapeParcelOptions& o) {
         s.height[4] = s.height[3];
         o.entrainment_rate = 1e6;
       },
       EcapeParcelError::HeightNotIncreasing},
  };
  for (const Case& c : cases) {
    // A fresh sounding and fresh options per row, so that one row's damage does not carry into the
    // next.
    Sounding s = ten_levels();
    EcapeParcelOptions options;
    c.mutate(s, options);
    const auto result = run(s, options);
    // This must stop the test, since error() has no meaning on a successful result.
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error(), c.expected) << c.name;
    EXPECT_FALSE(describe(result.error()).empty());
  }
}

// Type 7 is rejected in the table above when no origin is given. Here an origin by pressure or by
// height picks the start instead, so the type is not consulted.
TEST(EcapeParcelErrors, AnOriginMakesTheParcelTypeIrrelevant) {
  const Sounding s = ten_levels();
  EcapeParcelOptions by_pressure;
  by_pressure.parcel_type = 7;
  by_pressure.origin_pressure_pa = 85000.0;
  EXPECT_TRUE(run(s, by_pressure).ok());
  EcapeParcelOptions by_height;
  by_height.parcel_type = 7;
  by_height.origin_height_m = 1500.0;
  EXPECT_TRUE(run(s, by_height).ok());
}

TEST(EcapeParcel, StableColumnGivesTheZeroResultWithTheFirstAscentsCin) {
  const Sounding s = testing::stable_column();
  const auto result = run(s);
  ASSERT_TRUE(result.ok());
  const EcapeParcelResult& r = result.value();

  const std::vector<double> q = humidity_of(s);
  const EnvironmentColumn column{s.height, s.pressure, s.temperature, s.dewpoint, q, s.u, s.v};
  // ParcelStart{} with rate 0 and condensate kept must be the same ascent that the default options
  // run first, or the exact CIN comparison below fails.
  const CapeCinLfcEl first =
      summarize_parcel_profile(column, parcel_profile_from(column, ParcelStart{}, 0.0, false));
  ASSERT_EQ(first.cape, 0.0);
  // Makes sure the column has real inhibition; otherwise the CIN equality could hold as zero
  // against zero.
  ASSERT_LT(first.cin, -1.0);

  EXPECT_EQ(r.cin, first.cin);
  EXPECT_EQ(r.cape, 0.0);
  EXPECT_EQ(r.ecape, 0.0);
  EXPECT_FALSE(r.lfc.has_value());
  EXPECT_FALSE(r.el.has_value());
  // The zero result leaves the profile lists empty and does not return the points of the ascent
  // that gave the CIN.
  EXPECT_TRUE(r.parcel_profile.height.empty());
  EXPECT_TRUE(r.parcel_profile.buoyancy.empty());
}

TEST(EcapeParcel, ZeroEntrainmentRepeatsTheUndilutedAscent) {
  const Sounding s = testing::weisman_klemp();
  EcapeParcelOptions options;
  // A given zero differs from an unset rate: it switches mixing off, while an unset rate is
  // computed.
  options.entrainment_rate = 0.0;
  const auto result = run(s, options);
  ASSERT_TRUE(result.ok());
  const EcapeParcelResult& r = result.value();

  const std::vector<double> q = humidity_of(s);
  const EnvironmentColumn column{s.height, s.pressure, s.temperature, s.dewpoint, q, s.u, s.v};
  const ParcelProfile undiluted = parcel_profile_from(column, ParcelStart{}, 0.0, false);
  const CapeCinLfcEl summary = summarize_parcel_profile(column, undiluted);
  EXPECT_EQ(r.cape, summary.cape);
  EXPECT_EQ(r.cin, summary.cin);
  EXPECT_EQ(r.parcel_profile.temperature, undiluted.temperature);
  // The closed form still dilutes the undiluted CAPE.
  EXPECT_GT(r.cape, 1500.0);
  EXPECT_GT(r.ecape, 0.0);
  EXPECT_LT(r.ecape, r.cape);
}

TEST(EcapeParcel, CapeAndEcapeFallAsTheEntrainmentRateRises) {
  const Sounding s = testing::weisman_klemp();
  // Starting from infinity lets the first rate pass the comparisons without a special case.
  double previous_cape = std::numeric_limits<double>::infinity();
  double previous_ecape = std::numeric_limits<double>::infinity();
  // Up to the largest rate the ascent steps carry: the parcel is then the
  // environment after one step, and nothing diverges.
  for (const double rate : {0.0, 2e-5, 5e-5, 1e-4, 2e-4, 4e-4, kMaxEntrainmentRate}) {
    EcapeParcelOptions options;
    // One 20 m step removes 20 * rate of the parcel's excess over the environment: 0.8 percent at
    // 4e-4, and the whole of it at 1/20 per metre. A larger rate would overshoot.
    options.entrainment_rate = rate;
    const auto result = run(s, options);
    ASSERT_TRUE(result.ok()) << rate;
    EXPECT_LT(result.value().cape, previous_cape) << rate;
    // ECAPE may stay level between two rates, while CAPE must fall strictly.
    EXPECT_LE(result.value().ecape, previous_ecape) << rate;
    previous_cape = result.value().cape;
    previous_ecape = result.value().ecape;
  }
  EXPECT_LT(previous_cape, 1000.0);
}

TEST(EcapeParcel, ComputedRateDilutesBelowTheUndilutedCape) {
  const Sounding s = testing::weisman_klemp();
  for (const EcapeParcelType type : {kSurfaceBasedParcel, kMixedLayerParcel, kMostUnstableParcel}) {
    EcapeParcelOptions options;
    options.parcel_type = type;
    // Copied after the parcel type is set, so both runs lift the same parcel and differ in the
    // rate alone.
    EcapeParcelOptions undiluted_options = options;
    undiluted_options.entrainment_rate = 0.0;
    const double undiluted = run(s, undiluted_options).value().cape;
    const auto result = run(s, options);
    ASSERT_TRUE(result.ok());
    const EcapeParcelResult& r = result.value();
    EXPECT_GT(r.ecape, 500.0) << int(type);
    EXPECT_LT(r.ecape, undiluted) << int(type);
    EXPECT_LT(r.cape, undiluted) << int(type);
    EXPECT_GE(r.ncape, 0.0) << int(type);
    // Both levels must exist before they are dereferenced in the comparison below.
    ASSERT_TRUE(r.lfc && r.el);
    EXPECT_LT(*r.lfc, *r.el);
  }
}

// Entrained dry air costs buoyancy: NCAPE rises and ECAPE falls as the air
// above the moist layer dries.
TEST(EcapeParcel, DrierMidLevelsRaiseNcapeAndLowerEcape) {
  // Below zero, so that an NCAPE of exactly zero still passes at the first moisture.
  double previous_ncape = -1.0;
  double previous_ecape = std::numeric_limits<double>::infinity();
  for (const double moisture : {0.6, 0.3, 0.1}) {
    Sounding s = testing::weisman_klemp();
    for (std::size_t i = 0; i < s.height.size(); ++i) {
      // The lowest 1500 m keep their moisture, so the surface parcel starts from the same air in
      // the three runs and the change comes from the air it meets higher up.
      if (s.height[i] <= 1500.0) continue;
      const double r = moisture * testing::saturation_mixing_ratio(s.temperature[i], s.pressure[i]);
      // The cap keeps the rebuilt dewpoint from exceeding the air temperature.
      s.dewpoint[i] = std::min(s.temperature[i], testing::dewpoint_from_mixing_ratio(r, s.pressure[i]));
    }
    const EcapeParcelResult r = run(s).value();
    EXPECT_GT(r.ncape, previous_ncape) << moisture;
    EXPECT_LT(r.ecape, previous_ecape) << moisture;
    previous_ncape = r.ncape;
    previous_ecape = r.ecape;
  }
  EXPECT_GT(previous_ncape, 0.0);
}

TEST(EcapeParcel, AdiabatModesOneAndTwoAgreeAndOthersFollowParity) {
  const Sounding s = testing::weisman_klemp();
  const auto with_adiabat = [&](std::uint8_t adiabat) {
    EcapeParcelOptions options;
    options.adiabat = adiabat;
    return run(s, options).value();
  };
  const EcapeParcelResult kept = with_adiabat(0);
  const EcapeParcelResult removed = with_adiabat(1);
  EXPECT_NE(kept.cape, removed.cape);
  // Without condensate loading the parcel is lighter.
  EXPECT_GT(removed.cape, kept.cape);
  // Mode 2 is even yet behaves like 1; from 3 upwards odd modes remove condensate and even ones
  // keep it, as far as the values here show.
  for (const std::uint8_t mode : {2, 3, 255}) {
    EXPECT_EQ(with_adiabat(mode).ecape, removed.ecape) << int(mode);
  }
  for (const std::uint8_t mode : {4, 254}) {
    EXPECT_EQ(with_adiabat(mode).ecape, kept.ecape) << int(mode);
  }
}

TEST(EcapeParcel, StormMotionIsUsedOnlyWhenBothComponentsAreGiven) {
  const Sounding s = testing::weisman_klemp();
  const EcapeParcelResult right = run(s).value();

  EcapeParcelOptions only_u;
  // A lone component must be ignored. At 40 m/s it would be plain to see if it leaked into the
  // result.
  only_u.storm_u_ms = 40.0;
  EXPECT_EQ(run(s, only_u).value().storm_u, right.storm_u);
  EXPECT_EQ(run(s, only_u).value().storm_v, right.storm_v);

  EcapeParcelOptions both = only_u;
  both.storm_v_ms = -3.0;
  // A conflicting motion type is set on purpose: two given components must win over it.
  both.storm_motion_type = StormMotionType::LeftMoving;
  const EcapeParcelResult given = run(s, both).value();
  EXPECT_EQ(given.storm_u, 40.0);
  EXPECT_EQ(given.storm_v, -3.0);

  EcapeParcelOptions left;
  left.storm_motion_type = StormMotionType::LeftMoving;
  EcapeParcelOptions mean;
  mean.storm_motion_type = StormMotionType::MeanWind;
  EcapeParcelOptions user;
  user.storm_motion_type = StormMotionType::UserDefined;
  const EcapeParcelResult l = run(s, left).value();
  const EcapeParcelResult m = run(s, mean).value();
  // The Bunkers movers lie 7.5 m/s either side of the mean wind.
  EXPECT_NEAR((l.storm_u + right.storm_u) / 2.0, m.storm_u, 1e-9);
  EXPECT_NEAR((l.storm_v + right.storm_v) / 2.0, m.storm_v, 1e-9);
  EXPECT_NEAR(std::hypot(right.storm_u - m.storm_u, right.storm_v - m.storm_v), 7.5, 1e-9);
  // UserDefined without components falls back to the same motion as the default options.
  EXPECT_EQ(run(s, user).value().storm_u, right.storm_u);
}

}  // namespace
}  // namespace plumera
