// The undiluted ascent against the parcel CAPE of the column thermodynamics:
// different moist adiabats (mixed-phase 20 m steps here, pseudo-adiabatic
// Runge-Kutta there), so the two agree to within a few tenths of the CAPE.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "aero_math/thermo.hpp"
#include "plumera/ecape_parcel.hpp"
#include "soundings.hpp"

namespace plumera {
namespace {

struct PlainParcel {
  double cape;
  double lfc;
};

// The thermodynamics library takes the surface apart from the levels above it.
PlainParcel plain_parcel(const testing::Sounding& s, const char* parcel) {
  const auto above = [](const std::vector<double>& v) { return std::vector<double>(v.begin() + 1, v.end()); };
  const aero_math::thermo::CapeCinResult r = aero_math::thermo::cape_cin_core(
      above(s.pressure), above(s.temperature), above(s.dewpoint), above(s.height), s.pressure[0],
      s.temperature[0], s.dewpoint[0], parcel, 100.0, 300.0, std::nullopt);
  return {r.cape, r.lfc_height};
}

TEST(UndilutedCape, AgreesWithThePlainParcelOfTheThermodynamics) {
  const testing::Sounding s = testing::weisman_klemp();
  const struct {
    const char* text;
    EcapeParcelType type;
  } parcels[] = {{"sb", kSurfaceBasedParcel}, {"ml", kMixedLayerParcel}, {"mu", kMostUnstableParcel}};
  for (const auto& parcel : parcels) {
    const PlainParcel plain = plain_parcel(s, parcel.text);
    ASSERT_GT(plain.cape, 1000.0) << parcel.text;
    for (const std::uint8_t adiabat : {0, 1}) {
      EcapeParcelOptions options;
      options.parcel_type = parcel.type;
      options.entrainment_rate = 0.0;
      options.adiabat = adiabat;
      const auto r = calc_ecape_parcel(s.height, s.pressure, s.temperature, s.dewpoint, s.u, s.v, options);
      ASSERT_TRUE(r.ok());
      EXPECT_NEAR(r.value().cape, plain.cape, 0.15 * plain.cape) << parcel.text << int(adiabat);
      ASSERT_TRUE(r.value().lfc.has_value());
      EXPECT_NEAR(*r.value().lfc, plain.lfc, 300.0) << parcel.text << int(adiabat);
    }
  }
}

TEST(UndilutedCape, StableColumnHasNoneInEither) {
  const testing::Sounding s = testing::stable_column();
  EXPECT_EQ(plain_parcel(s, "sb").cape, 0.0);
  EcapeParcelOptions options;
  options.entrainment_rate = 0.0;
  const auto r = calc_ecape_parcel(s.height, s.pressure, s.temperature, s.dewpoint, s.u, s.v, options);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().cape, 0.0);
}

}  // namespace
}  // namespace plumera
