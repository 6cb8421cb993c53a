// All parameters of a sounding in one pass.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "sondrix/params/indices.hpp"
#include "sondrix/render/compositor.hpp"
#include "sounding_fixture.hpp"

namespace sp = sondrix::profile;
namespace sc = sondrix::render::compositor;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct WindKey {
  // Height in metres above the first level, and wind components in knots.
  double z_agl, u, v;
};

// A sounding with winds interpolated linearly in height between key winds
// (none when keys is empty).
sp::Profile with_winds(const std::vector<sondrix::testing::KeyLevel>& levels, const std::vector<WindKey>& keys) {
  // Heights in the keys are relative to the first level, while the sounding's own heights are not,
  // hence the subtraction of s.z[0] below.
  const auto s = sondrix::testing::make_sounding(levels, 10.0);
  std::vector<double> u(s.p.size(), kNaN), v(s.p.size(), kNaN);
  // Without keys the loop is skipped and every wind stays NaN, which is how the windless case is
  // made. A single key has no segment to interpolate in and ends the same way.
  for (std::size_t i = 0; i < s.p.size() && !keys.empty(); ++i) {
    const double z = s.z[i] - s.z[0];
    for (std::size_t k = 1; k < keys.size(); ++k) {
      // Takes the first segment that reaches up to z, or the last one when z is above all keys.
      // Keys must rise strictly in height, or the division below breaks down.
      if (z <= keys[k].z_agl || k + 1 == keys.size()) {
        // The cap at 1 holds the top key's wind above it. With kVeering, z = 2000 gives f = 0.5
        // between the 1000 and 3000 m keys, so u = 15 and v = 40.
        const double f = std::min(1.0, (z - keys[k - 1].z_agl) / (keys[k].z_agl - keys[k - 1].z_agl));
        u[i] = keys[k - 1].u + f * (keys[k].u - keys[k - 1].u);
        v[i] = keys[k - 1].v + f * (keys[k].v - keys[k - 1].v);
        break;
      }
    }
  }
  return sp::Profile::from_uv(s.p, s.z, s.t, s.td, u, v, {}, {"OUN", "", 35.2, -97.4, 357.0}).value();
}

// Backing-to-veering low-level jet under strong westerlies aloft (knots).
const std::vector<WindKey> kVeering = {{0, -10, 15}, {1000, 5, 40}, {3000, 25, 40}, {6000, 50, 25}, {9000, 65, 20}};

TEST(ComputeAllParams, LoadedGunGivesATornadoCode) {
  const sp::Profile p = with_winds(sondrix::testing::plains_capped(), kVeering);
  const sc::ComputedParams c = sc::compute_all_params(p);
  EXPECT_GT(c.sfc_parcel.cape, 3000.0);
  // 965 hPa is the lowest level, so the effective inflow layer starts at the ground.
  EXPECT_EQ(c.eff_inflow_bottom, 965.0);
  EXPECT_GT(c.srh_0_1km, 150.0);
  EXPECT_GT(c.srh_0_3km, c.srh_0_1km);
  // The optionals are dereferenced below, so a missing one has to end the test here.
  ASSERT_TRUE(c.stp_cin && c.stp_fixed && c.scp && c.ship);
  EXPECT_GE(*c.stp_cin, 1.0);
  EXPECT_GT(*c.scp, 4.0);
  EXPECT_TRUE(c.hazard_type == sc::WatchType::PdsTor || c.hazard_type == sc::WatchType::Tor)
      << sc::display(c.hazard_type);
  // The right mover lies to the right of the 0-6 km shear, 7.5 m/s off the mean wind.
  const auto [su, sv] = c.shear_0_6km;
  const double du = c.bunkers_right.first - c.bunkers_left.first;
  const double dv = c.bunkers_right.second - c.bunkers_left.second;
  // 7.5 m/s is 14.5788 kt, and the two movers lie on opposite sides of the mean wind, so they are
  // twice that apart.
  EXPECT_NEAR(std::sqrt(du * du + dv * dv), 2 * 14.578833675, 1e-6);
  // The cross product is negative when the left-to-right mover vector points to the right of the
  // shear. For shear (10, 0) and a vector (0, -29) it is -290.
  EXPECT_LT(su * dv - sv * du, 0.0);
  EXPECT_FALSE(std::isnan(c.critical_angle));
  // The 6 km key wind is (50, 25). atan2 gives the direction it blows towards, 63.4 degrees, and
  // adding 180 gives the one it comes from, 243.4.
  EXPECT_NEAR(c.wind_6km.first, std::atan2(50.0, 25.0) * 57.29577951308232 + 180.0, 1.0);
  // compute_all_params leaves the three ECAPE results as NaN, even for a sounding with plenty of
  // CAPE.
  for (const auto* e : {&c.sfc_ecape, &c.ml_ecape, &c.mu_ecape}) {
    EXPECT_TRUE(std::isnan(e->ecape) && std::isnan(e->cape) && std::isnan(e->el_agl));
  }
}

TEST(ComputeAllParams, WindlessProfileKeepsItsThermodynamics) {
  const sp::Profile p = with_winds(sondrix::testing::plains_capped(), {});
  const sc::ComputedParams c = sc::compute_all_params(p);
  for (const auto& pair : {c.bunkers_right, c.bunkers_left, c.corfidi_upshear, c.corfidi_downshear, c.shear_0_6km,
                           c.mean_wind_0_6km, c.wind_1km, c.wind_6km}) {
    EXPECT_TRUE(std::isnan(pair.first) && std::isnan(pair.second));
  }
  EXPECT_TRUE(std::isnan(c.srh_0_1km) && std::isnan(c.srh_0_3km_pos) && std::isnan(c.critical_angle));
  // Missing winds show up in two ways: plain numbers become NaN, while composite indices are empty
  // optionals.
  EXPECT_FALSE(c.stp_fixed || c.stp_cin || c.scp || c.ship || c.ehi_0_1km || c.ehi_0_3km);
  EXPECT_GT(c.sfc_parcel.cape, 3000.0);
  EXPECT_GT(c.dcape.dcape_value, 0.0);
  EXPECT_TRUE(c.k_index && c.total_totals && c.precip_water && c.lapse_rate_700_500 && c.freezing_level_agl);
  EXPECT_TRUE(c.vertical_totals && c.cross_totals && c.max_temp && c.mean_mixratio && c.low_rh && c.mid_rh);
  // With no wind, nothing but heat could make a watch, and 31 degC is not hot enough.
  EXPECT_EQ(c.hazard_type, sc::WatchType::NoWatch);
}

TEST(ComputeAllParams, StableSoundingHasNoWatch) {
  // The same winds as in the tornado case, so strong shear without instability is shown not to
  // raise a watch.
  const sp::Profile p = with_winds(sondrix::testing::winter_inversion(), kVeering);
  const sc::ComputedParams c = sc::compute_all_params(p);
  EXPECT_EQ(c.sfc_parcel.cape, 0.0);
  EXPECT_TRUE(std::isnan(c.eff_inflow_bottom));
  EXPECT_EQ(c.hazard_type, sc::WatchType::NoWatch);
  EXPECT_EQ(sc::display(c.hazard_type), "NONE");
}

TEST(ComputeAllParams, FreezingLevelAndMaxTemperature) {
  const sp::Profile p = with_winds(sondrix::testing::plains_capped(), kVeering);
  const sc::ComputedParams c = sc::compute_all_params(p);
  const double pf = *sondrix::params::indices::temp_lvl(p, 0.0, false);
  EXPECT_DOUBLE_EQ(*c.freezing_level_agl, p.interp_by_pressure(p.hght, pf) - p.hght[p.sfc]);
  // 865 hPa is 100 hPa above the 965 hPa surface.
  const double t865 = p.interp_by_pressure(p.tmpc, 865.0);
  // 275.15 is the Kelvin offset plus 2 degrees of heating. The warmed air is then brought down
  // dry-adiabatically to the surface: 20 degC at 865 hPa would give about 31.4 degC.
  EXPECT_DOUBLE_EQ(*c.max_temp, (t865 + 275.15) * std::pow(965.0 / 865.0, 0.28571426) - 273.15);
  // An always-freezing sounding has no freezing level.
  const sp::Profile cold = with_winds({{1000, -2, -5}, {850, -8, -12}, {500, -30, -40}, {300, -50, -60}}, kVeering);
  EXPECT_FALSE(sc::compute_all_params(cold).freezing_level_agl);
}

TEST(TableRows, LapseRateAglWindLevelsAndShearRow) {
  const sp::Profile p = with_winds(sondrix::testing::plains_capped(), kVeering);
  // A layer of no depth has no lapse rate, and gives NaN.
  EXPECT_TRUE(std::isnan(sc::lapse_rate_agl(p, 0, 0)));
  const double lr = sc::lapse_rate_agl(p, 0, 3000);
  EXPECT_GT(lr, 5.0);
  EXPECT_LT(lr, 10.0);
  const auto idx = sc::wind_indices_in_layer(p, 0, 1000);
  ASSERT_FALSE(idx.empty());
  EXPECT_EQ(idx.front(), 0u);
  for (const std::size_t i : idx) EXPECT_LE(p.hght[i] - p.hght[0], 1000.0);
  // The level just after the last index is already above 1000 m, so the layer was not cut short.
  // This relies on the profile reaching higher than the layer.
  EXPECT_GT(p.hght[idx.back() + 1] - p.hght[0], 1000.0);

  const sc::ComputedParams c = sc::compute_all_params(p);
  const double p1 = p.pres_at_height(p.hght[0] + 1000);
  // The layer is passed twice, as pressures and as heights above ground, and the two must describe
  // the same bounds; p1 is therefore taken from the profile at 1000 m.
  const auto row = sc::shear_row(p, c, "SFC-1km", p.pres[0], p1, 0, 1000);
  EXPECT_EQ(row.label, "SFC-1km");
  EXPECT_NEAR(row.srh, c.srh_0_1km, 1e-9);
  // SRH times surface-parcel CAPE over 160000: 200 and 3200 would give 4.
  EXPECT_NEAR(row.ehi, c.srh_0_1km * c.sfc_parcel.cape / 160000.0, 1e-9);
  EXPECT_NEAR(row.shear, std::hypot(c.shear_0_1km.first, c.shear_0_1km.second), 1e-9);
  EXPECT_GT(row.mean_wind, 0.0);
  EXPECT_GE(row.srw_dir, 0.0);
  EXPECT_LT(row.srw_dir, 360.0);
}

}  // namespace
