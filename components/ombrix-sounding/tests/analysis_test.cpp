#include <cmath>

#include <gtest/gtest.h>

#include "column_fixture.hpp"
#include "ombrix_sounding/bridge.hpp"

namespace ombrix_sounding::bridge {
namespace {

bool all_missing(const EcapeParcelSummary& s) {
  for (double v : {s.ecape, s.ncape, s.cape, s.cin, s.cape_0_3km, s.cape_0_6km, s.lfc_m_agl, s.el_m_agl}) {
    if (!std::isnan(v)) return false;
  }
  return true;
}

TEST(NativeSounding, WarmSectorColumnHasEntrainingCapeBelowItsUndilutedCape) {
  const auto sounding = NativeSounding::from_column(testing::warm_sector_column());
  ASSERT_TRUE(sounding.ok());
  const auto& s = sounding.value();
  for (const auto& e : s.ecape) {
    ASSERT_TRUE(std::isfinite(e.ecape) && std::isfinite(e.cape));
    EXPECT_GT(e.cape, 500.0);
    EXPECT_LT(e.ecape, e.cape);
    EXPECT_LE(e.cape_0_3km, e.cape_0_6km);
    EXPECT_LE(e.cape_0_6km, e.cape + 1e-6);
    EXPECT_GT(e.el_m_agl, e.lfc_m_agl);
  }
  // The sondrix surface parcel sees the same column.
  EXPECT_NEAR(s.ecape[0].cape, s.parameters.sfc_parcel.cape, 0.35 * s.parameters.sfc_parcel.cape);
  EXPECT_EQ(s.metadata.station_id, "OUN");
}

TEST(NativeSounding, TwoLevelsOrTooFewUsableLevelsLeaveEverySummaryMissing) {
  SoundingColumn two;
  two.pressure_hpa = {1000, 900};
  two.height_m_msl = {100, 1000};
  two.temperature_c = {20, 12};
  two.dewpoint_c = {15, 5};
  two.u_ms = {1, 2};
  two.v_ms = {1, 2};
  const auto a = NativeSounding::from_column(two);
  ASSERT_TRUE(a.ok());
  for (const auto& e : a.value().ecape) EXPECT_TRUE(all_missing(e));

  // Dewpoint sentinels stay in the profile but not in the model's column.
  SoundingColumn c = testing::warm_sector_column(4);
  c.dewpoint_c[1] = c.dewpoint_c[2] = -9999.0;
  const auto b = NativeSounding::from_column(c);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b.value().profile.size(), 4u);
  EXPECT_EQ(ecape_inputs_from_profile(b.value().profile).pressure_pa.size(), 2u);
  for (const auto& e : b.value().ecape) EXPECT_TRUE(all_missing(e));
}

TEST(NativeSounding, TheModelGetsMetresPerSecondBack) {
  SoundingColumn c = testing::warm_sector_column(5);
  c.u_ms.assign(5, 10.0);
  const auto s = NativeSounding::from_column(c);
  ASSERT_TRUE(s.ok());
  const auto in = ecape_inputs_from_profile(s.value().profile);
  for (double u : in.u_ms) EXPECT_NEAR(u, 10.0, 1e-9);
  EXPECT_DOUBLE_EQ(in.surface_height_m, c.height_m_msl[0]);
  EXPECT_DOUBLE_EQ(in.pressure_pa[0], c.pressure_hpa[0] * 100.0);
}

plumera::EcapeParcelResult parcel(std::vector<double> z, std::vector<double> b, double cape) {
  plumera::EcapeParcelResult r;
  r.parcel_profile.height = std::move(z);
  r.parcel_profile.buoyancy = std::move(b);
  r.cape = cape;
  return r;
}

TEST(PositiveBuoyancy, TrapezoidsCutAtTheDepthAndAtZeroCrossings) {
  // Positive everywhere: the last layer is cut at exactly z0 + 3000.
  EXPECT_DOUBLE_EQ(positive_buoyancy_to_depth(parcel({100, 1100, 2100, 4100}, {0.1, 0.1, 0.2, 0.4}, 1), 3000),
                   1000 * 0.1 + 1000 * 0.15 + 1000 * (0.2 + 0.3) / 2);
  // From -0.1 to 0.3 over 1000 m: only the part above the crossing, 0.5 * 0.3 * 750.
  EXPECT_DOUBLE_EQ(positive_buoyancy_to_depth(parcel({0, 1000}, {-0.1, 0.3}, 1), 3000), 0.5 * 0.3 * 750);
  // From 0.3 to -0.1: the part below it.
  EXPECT_DOUBLE_EQ(positive_buoyancy_to_depth(parcel({0, 1000}, {0.3, -0.1}, 1), 3000), 0.5 * 0.3 * 750);
  // A non-finite pair is skipped, not propagated.
  EXPECT_DOUBLE_EQ(positive_buoyancy_to_depth(parcel({0, 1000, NAN, 3000}, {0.1, 0.1, 0.5, 0.5}, 1), 6000), 100);
  // An inconsistent parcel profile: 0 only when the run found no CAPE.
  EXPECT_EQ(positive_buoyancy_to_depth(parcel({0}, {0.1}, 0.0), 3000), 0.0);
  EXPECT_TRUE(std::isnan(positive_buoyancy_to_depth(parcel({0, 10}, {0.1}, 5.0), 3000)));
}

}  // namespace
}  // namespace ombrix_sounding::bridge
