// Choosing a parcel's starting point.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sondrix/params/cape.hpp"
#include "sounding_fixture.hpp"

namespace cape = sondrix::params::cape;
using sondrix::testing::make_sounding;

namespace {

// Levels every 1 hPa from 1000 to 800 hPa on one dry adiabat (25 degC
// potential temperature), dewpoint falling with height.
cape::Profile isentropic_layer() {
  std::vector<double> p, z, t, td;
  for (int i = 0; i <= 200; ++i) {
    const double pres = 1000.0 - i;
    p.push_back(pres);
    z.push_back(8.0 * i);
    t.push_back((25.0 + 273.15) * std::pow(pres / 1000.0, cape::kR) - 273.15);
    td.push_back(16.0 - 0.05 * i);
  }
  return cape::Profile::create(p, z, t, td, 0);
}

TEST(ParcelDefinition, MixedLayerOfOnePotentialTemperature) {
  const cape::Profile profile = isentropic_layer();
  const cape::ParcelLevel ml = cape::define_parcel(profile, cape::ParcelKind::mixed_layer(100.0));
  EXPECT_EQ(ml.kind.kind, cape::ParcelKind::Kind::MixedLayer);
  EXPECT_EQ(ml.kind.a, 100.0);
  EXPECT_EQ(ml.pres, 1000.0);
  EXPECT_NEAR(ml.tmpc, profile.tmpc()[0], 1e-9);
  EXPECT_EQ(ml.dwpc, cape::temp_at_mixing_ratio(cape::mean_mixratio(profile, 1000.0, 900.0), 1000.0));
  // The mean moisture is that of the layer, below the surface dewpoint.
  EXPECT_LT(ml.dwpc, profile.dwpc()[0]);
  EXPECT_GT(ml.dwpc, profile.dwpc()[100]);

  const cape::ParcelLevel smm = cape::define_parcel(profile, cape::ParcelKind::surface_mean_moisture(100.0));
  EXPECT_EQ(smm.tmpc, profile.tmpc()[0]);
  EXPECT_EQ(smm.dwpc, ml.dwpc);
}

TEST(ParcelDefinition, MostUnstableAtTheSurface) {
  const cape::Profile profile = make_sounding(sondrix::testing::plains_capped(), 10.0).profile();
  const cape::ParcelLevel mu = cape::define_parcel(profile, cape::ParcelKind::most_unstable(300.0));
  EXPECT_EQ(mu.pres, 965.0);
  EXPECT_EQ(mu.tmpc, 31.0);
  EXPECT_EQ(mu.dwpc, 20.0);
}

TEST(ParcelDefinition, MostUnstableAloft) {
  // A cold, dry surface layer under a warm, moist one: the most unstable
  // sample is in the moist layer, at a whole hectopascal below the surface.
  const cape::Profile profile =
      make_sounding({{1000, 5.0, 0.0}, {900, 16.0, 14.0}, {850, 10.0, 5.0}, {500, -20.0, -30.0}, {300, -45.0, -55.0}},
                    10.0)
          .profile();
  const cape::ParcelLevel mu = cape::define_parcel(profile, cape::ParcelKind::most_unstable(300.0));
  EXPECT_NEAR(mu.pres, 900.0, 1.0);
  EXPECT_EQ(mu.pres, std::round(mu.pres));
  EXPECT_EQ(mu.tmpc, profile.interp(profile.tmpc(), mu.pres));
  EXPECT_EQ(mu.dwpc, profile.interp(profile.dwpc(), mu.pres));
}

TEST(ParcelDefinition, SamplesAreWholeHectopascalsFromTheBottom) {
  const cape::Profile profile = isentropic_layer();
  // A depth of 99.5 stops at pbot - 99: the same samples as a depth of 99.
  EXPECT_EQ(cape::mean_mixratio(profile, 1000.0, 900.5), cape::mean_mixratio(profile, 1000.0, 901.0));
  EXPECT_NE(cape::mean_mixratio(profile, 1000.0, 900.5), cape::mean_mixratio(profile, 1000.0, 900.0));
  EXPECT_TRUE(std::isnan(cape::mean_mixratio(profile, 850.0, 900.0)));
  EXPECT_TRUE(std::isnan(cape::mean_mixratio(profile, cape::kNaN, 900.0)));
  // Samples outside the profile do not count; a bottom far below the data
  // costs no more than the data's own span.
  EXPECT_EQ(cape::mean_mixratio(profile, 1e12, 900.0), cape::mean_mixratio(profile, 1000.0, 900.0));
  EXPECT_EQ(cape::most_unstable_level(profile, 1e300, 0.0), 1e300);  // nothing usable: pbot comes back
  EXPECT_EQ(cape::most_unstable_level(profile, 850.0, 900.0), 850.0);
}

TEST(ParcelDefinition, OneLevelProfile) {
  const cape::Profile one = cape::Profile::create({1000.0}, {0.0}, {20.0}, {10.0}, 0);
  const cape::ParcelLevel sfc = cape::define_parcel(one, cape::ParcelKind::surface());
  EXPECT_EQ(sfc.pres, 1000.0);
  EXPECT_EQ(sfc.tmpc, 20.0);
  EXPECT_EQ(sfc.dwpc, 10.0);
  const cape::ParcelLevel mu = cape::define_parcel(one, cape::ParcelKind::most_unstable(300.0));
  EXPECT_EQ(mu.pres, 1000.0);
  EXPECT_TRUE(std::isnan(mu.tmpc) && std::isnan(mu.dwpc));
  const cape::ParcelLevel ml = cape::define_parcel(one, cape::ParcelKind::mixed_layer(100.0));
  EXPECT_EQ(ml.pres, 1000.0);
  EXPECT_TRUE(std::isnan(ml.tmpc) && std::isnan(ml.dwpc));

  const cape::ParcelLevel user = cape::define_parcel(one, cape::ParcelKind::user_defined(850.0, 12.0, 30.0));
  EXPECT_EQ(user.pres, 850.0);
  EXPECT_EQ(user.tmpc, 12.0);
  EXPECT_EQ(user.dwpc, 30.0);  // unchecked, as given
}

TEST(ParcelDefinition, SurfaceIndexOutsideTheProfileGivesNaN) {
  const cape::Profile profile = cape::Profile::create({1000.0, 900.0}, {0.0, 900.0}, {20.0, 12.0}, {10.0, 5.0}, 7);
  for (const auto kind : {cape::ParcelKind::surface(), cape::ParcelKind::mixed_layer(100.0),
                          cape::ParcelKind::most_unstable(300.0), cape::ParcelKind::surface_mean_moisture(100.0)}) {
    const cape::ParcelLevel level = cape::define_parcel(profile, kind);
    EXPECT_TRUE(std::isnan(level.pres) && std::isnan(level.tmpc) && std::isnan(level.dwpc)) << kind.number();
  }
}

}  // namespace
