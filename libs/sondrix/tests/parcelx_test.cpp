// Lifting a parcel through the profile: parcelx and the fast CAPE.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sondrix/params/cape.hpp"
#include "sounding_fixture.hpp"

namespace cape = sondrix::params::cape;
using sondrix::testing::make_sounding;

namespace {

cape::ParcelResult surface_parcel(const cape::Profile& profile) {
  return cape::parcelx(profile, cape::define_parcel(profile, cape::ParcelKind::surface()));
}

TEST(Parcelx, OneLevelProfileLeavesEverythingMissing) {
  const cape::Profile one = cape::Profile::create({1000.0}, {0.0}, {20.0}, {10.0}, 0);
  const cape::ParcelResult r = surface_parcel(one);
  EXPECT_TRUE(r.trace_pres.empty() && r.trace_tv.empty());
  EXPECT_TRUE(std::isnan(r.lpl_pres) && std::isnan(r.cape) && std::isnan(r.cin) && std::isnan(r.lcl_pres));
  const cape::ParcelResult f = cape::cape(one, cape::ParcelLevel::user_defined(1000.0, 20.0, 10.0));
  EXPECT_TRUE(std::isnan(f.lpl_pres) && std::isnan(f.cape));
}

// Each reference sounding lifted three ways: the measured quantities keep
// the order their definitions impose.
TEST(Parcelx, ResultsAreConsistentOnReferenceSoundings) {
  for (const auto* keys : {&sondrix::testing::plains_capped(), &sondrix::testing::moist_tropical()}) {
    const cape::Profile profile = make_sounding(*keys, 10.0).profile();
    for (const auto kind : {cape::ParcelKind::surface(), cape::ParcelKind::mixed_layer(100.0),
                            cape::ParcelKind::most_unstable(300.0)}) {
      const cape::ParcelLevel parcel = cape::define_parcel(profile, kind);
      const cape::ParcelResult r = cape::parcelx(profile, parcel);
      SCOPED_TRACE(testing::Message() << "sounding from " << keys->front().p << " hPa, parcel kind " << kind.number());
      EXPECT_EQ(r.lpl_pres, parcel.pres);
      EXPECT_GT(r.cape, 1000.0);
      EXPECT_LE(r.cin, 0.0);
      EXPECT_LE(r.lcl_pres, parcel.pres);
      EXPECT_LE(r.lfc_pres, r.lcl_pres);
      EXPECT_GT(r.lcl_hght_agl, 0.0);
      EXPECT_GE(r.lfc_hght_agl, r.lcl_hght_agl);
      EXPECT_LE(r.cape_0_3km, r.cape_0_6km);
      EXPECT_LE(r.cape_0_6km, r.cape);
      EXPECT_LE(r.cape_below_0c, r.cape_below_m10c);
      EXPECT_LE(r.cape_below_m10c, r.cape_below_m20c);
      EXPECT_LE(r.cape_below_m20c, r.cape_below_m30c);
      EXPECT_LE(r.cape_below_m30c, r.cape);
      EXPECT_GT(r.pres_0c, r.pres_m10c);
      EXPECT_GT(r.pres_m10c, r.pres_m20c);
      EXPECT_GT(r.pres_m20c, r.pres_m30c);
      EXPECT_LT(r.hght_0c, r.hght_m10c);
      EXPECT_LT(r.lifted_index_500, 0.0);
      if (!std::isnan(r.el_pres)) {
        EXPECT_LE(r.max_lifted_index, r.lifted_index_500);
      }
      EXPECT_LE(r.min_buoyancy, 0.0);
      EXPECT_GE(r.min_buoyancy_pres, 500.0);
      EXPECT_FALSE(r.el_pres <= 0.0);
      // The path: the start, the LCL, then one point per level above it.
      ASSERT_GE(r.trace_pres.size(), 3u);
      EXPECT_EQ(r.trace_pres.size(), r.trace_tv.size());
      EXPECT_EQ(r.trace_pres[0], parcel.pres);
      EXPECT_NEAR(r.trace_pres[1], r.lcl_pres, 1e-9);
      for (std::size_t k = 2; k < r.trace_pres.size(); ++k) EXPECT_LT(r.trace_pres[k], r.trace_pres[k - 1]);
      // The fast lift measures the same CAPE and CIN, save for where the
      // moist ascent starts (at the LCL temperature itself, not a lift to it).
      const cape::ParcelResult f = cape::cape(profile, parcel);
      EXPECT_NEAR(f.cape, r.cape, 0.01 * r.cape);
      EXPECT_NEAR(f.cin, r.cin, 2.0);
      EXPECT_TRUE(f.trace_pres.empty());
      EXPECT_TRUE(std::isnan(f.lcl_pres));
    }
  }
}

// Parcels that never become buoyant: no CAPE, no inhibition reported, and
// with no LFC no EL or MPL either (the first layer of the rise is not the
// end of a positive area).
TEST(Parcelx, ParcelThatNeverBecomesBuoyant) {
  struct Case {
    const char* name;
    const std::vector<sondrix::testing::KeyLevel>& keys;
    cape::ParcelKind kind;
  };
  const Case cases[] = {{"winter, surface", sondrix::testing::winter_inversion(), cape::ParcelKind::surface()},
                        {"winter, most unstable", sondrix::testing::winter_inversion(),
                         cape::ParcelKind::most_unstable(300.0)},
                        {"elevated, surface", sondrix::testing::elevated_convection(), cape::ParcelKind::surface()},
                        {"elevated, mixed layer", sondrix::testing::elevated_convection(),
                         cape::ParcelKind::mixed_layer(100.0)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const cape::Profile profile = make_sounding(c.keys, 10.0).profile();
    const cape::ParcelResult r = cape::parcelx(profile, cape::define_parcel(profile, c.kind));
    EXPECT_EQ(r.cape, 0.0);
    EXPECT_EQ(r.cin, 0.0);
    EXPECT_GT(r.lcl_hght_agl, 0.0);
    EXPECT_TRUE(std::isnan(r.lfc_pres) && std::isnan(r.lfc_hght_agl));
    EXPECT_TRUE(std::isnan(r.el_pres)) << r.el_pres << " hPa, the LCL at " << r.lcl_pres;
    EXPECT_TRUE(std::isnan(r.el_hght_agl));
    EXPECT_TRUE(std::isnan(r.mpl_pres) && std::isnan(r.mpl_hght_agl));
    EXPECT_GT(r.lifted_index_500, 0.0);
  }
  // Above the cold layer of the elevated sounding the most unstable parcel
  // has both.
  const cape::Profile profile = make_sounding(sondrix::testing::elevated_convection(), 10.0).profile();
  const cape::ParcelResult mu =
      cape::parcelx(profile, cape::define_parcel(profile, cape::ParcelKind::most_unstable(300.0)));
  EXPECT_GT(mu.cape, 500.0);
  EXPECT_LT(mu.el_pres, mu.lfc_pres);
}

// The MPL's height is the height of its pressure, or missing with it. Each
// parcel here has an LFC low down and an EL high up; the tropical sounding
// reaches into a warm stratosphere where the parcel's energy runs out, the
// plains sounding ends 20 hPa above its EL with the energy still unspent.
// An earlier layer (the first one, below the LFC) must leave no height behind.
TEST(Parcelx, MaximumParcelLevelHeightIsThatOfItsPressure) {
  std::vector<sondrix::testing::KeyLevel> tall = sondrix::testing::moist_tropical();
  tall.push_back({100, -78.0, -90.0});
  tall.push_back({70, -66.0, -90.0});
  tall.push_back({50, -58.0, -90.0});
  struct Case {
    const char* name;
    std::vector<sondrix::testing::KeyLevel> keys;
    bool mpl_in_data;
  };
  const Case cases[] = {{"tall tropical", tall, true}, {"plains", sondrix::testing::plains_capped(), false}};
  for (const Case& c : cases) {
    const cape::Profile profile = make_sounding(c.keys, 10.0).profile();
    for (const auto kind : {cape::ParcelKind::surface(), cape::ParcelKind::mixed_layer(100.0),
                            cape::ParcelKind::most_unstable(300.0)}) {
      SCOPED_TRACE(testing::Message() << c.name << ", parcel kind " << kind.number());
      const cape::ParcelResult r = cape::parcelx(profile, cape::define_parcel(profile, kind));
      ASSERT_GT(r.lfc_hght_agl, r.lcl_hght_agl - 1e-9);
      ASSERT_GT(r.el_hght_agl, 10000.0);
      if (!c.mpl_in_data) {
        EXPECT_TRUE(std::isnan(r.mpl_pres));
        EXPECT_TRUE(std::isnan(r.mpl_hght_agl)) << r.mpl_hght_agl << " m, the LCL is at " << r.lcl_hght_agl;
        continue;
      }
      EXPECT_LT(r.mpl_pres, r.el_pres);
      EXPECT_DOUBLE_EQ(r.mpl_hght_agl, profile.interp(profile.hght(), r.mpl_pres) - profile.hght()[0]);
    }
  }
}

TEST(Parcelx, EquilibriumLevelAboveTheDataIsUnknown) {
  // Cut the tropical sounding at 250 hPa: the parcel is still buoyant there,
  // so the EL search leaves the data and finds nothing.
  std::vector<sondrix::testing::KeyLevel> keys;
  for (const auto& k : sondrix::testing::moist_tropical()) {
    if (k.p >= 250.0) keys.push_back(k);
  }
  keys.push_back({250.0, -42.0, -58.0});
  const cape::Profile profile = make_sounding(keys, 10.0).profile();
  const cape::ParcelResult r = surface_parcel(profile);
  EXPECT_GT(r.cape, 1000.0);
  EXPECT_FALSE(std::isnan(r.lfc_pres));
  EXPECT_TRUE(std::isnan(r.el_pres));
  EXPECT_TRUE(std::isnan(r.el_hght_agl));
  EXPECT_TRUE(std::isnan(r.mpl_pres));
}

TEST(Parcelx, SaturatedParcel) {
  const cape::Profile profile = make_sounding({{1000, 24.0, 24.0}, {900, 18.0, 17.0}, {700, 6.0, 0.0},
                                               {500, -10.0, -20.0}, {300, -38.0, -50.0}},
                                              10.0)
                                    .profile();
  const cape::ParcelResult r = surface_parcel(profile);
  EXPECT_NEAR(r.lcl_pres, 1000.0, 1e-6);
  EXPECT_NEAR(r.lcl_hght_agl, 0.0, 0.01);
  EXPECT_GT(r.cape, 0.0);
}

TEST(Parcelx, HighLclHasNoLowLevelCape) {
  // A hot, dry surface: the LCL lies over 3 km above the ground.
  const cape::Profile profile = make_sounding({{850, 38.0, -8.0}, {700, 20.0, -10.0}, {500, -4.0, -14.0},
                                               {400, -17.0, -27.0}, {300, -33.0, -45.0}, {200, -55.0, -70.0}},
                                              10.0, 1500.0)
                                    .profile();
  const cape::ParcelResult r = surface_parcel(profile);
  ASSERT_GE(r.lcl_hght_agl, 3000.0);
  EXPECT_EQ(r.cape_0_3km, 0.0);
  // The -10 degC level lies below that LCL: nothing below it counts either.
  ASSERT_GT(r.pres_m10c, r.lcl_pres);
  EXPECT_EQ(r.cape_below_m10c, 0.0);
}

// A parcel buoyant from the surface except in a warm layer from 750 to 700
// hPa, the data ending at 650 hPa (below 500 hPa) or going on above 500 hPa
// with the parcel buoyant there. The warm layer, the last full layer when
// the data end at 650 hPa, is inhibition once, wherever the data stop.
TEST(Parcelx, TopLayerInhibitionCountsOnce) {
  const std::vector<sondrix::testing::KeyLevel> low = {{1000, 26.0, 26.0}, {850, 20.0, 18.0}, {750, 14.0, 10.0},
                                                        {700, 20.0, -10.0}, {650, 8.0, -12.0}};
  std::vector<sondrix::testing::KeyLevel> high = low;
  high.push_back({450, -14.0, -30.0});
  high.push_back({400, -20.0, -35.0});
  const auto s_low = make_sounding(low, 50.0);
  auto s_high = make_sounding(high, 50.0);
  ASSERT_EQ(s_high.p[4], 800.0);
  ASSERT_EQ(s_low.p.back(), 650.0);
  for (std::size_t i = 0; i < s_low.p.size(); ++i) {  // same levels below 650 hPa
    s_high.t[i] = s_low.t[i];
    s_high.td[i] = s_low.td[i];
    s_high.z[i] = s_low.z[i];
  }
  const cape::Profile ends_low = s_low.profile();
  const cape::Profile goes_on = cape::Profile::create(s_high.p, s_high.z, s_high.t, s_high.td, 0);
  const cape::ParcelLevel parcel = cape::define_parcel(ends_low, cape::ParcelKind::surface());

  const cape::ParcelResult a = cape::parcelx(ends_low, parcel);
  const cape::ParcelResult b = cape::parcelx(goes_on, parcel);
  ASSERT_GT(a.cape, 0.0);
  ASSERT_LT(a.cin, -1.0);
  EXPECT_NEAR(a.cin, b.cin, 1e-9);
  const cape::ParcelResult fa = cape::cape(ends_low, parcel);
  const cape::ParcelResult fb = cape::cape(goes_on, parcel);
  ASSERT_LT(fa.cin, -1.0);
  EXPECT_NEAR(fa.cin, fb.cin, 1e-9);
}

TEST(Parcelx, LclAboveTheData) {
  // Dry air over a shallow profile: the LCL lies above its top.
  const cape::Profile profile =
      cape::Profile::create({1000.0, 950.0, 900.0}, {0.0, 450.0, 920.0}, {30.0, 25.0, 20.0}, {0.0, -2.0, -4.0}, 0);
  const cape::ParcelResult r = surface_parcel(profile);
  EXPECT_LT(r.lcl_pres, 900.0);
  EXPECT_TRUE(std::isnan(r.lcl_hght_agl));
  EXPECT_TRUE(std::isnan(r.cape) && std::isnan(r.cin) && std::isnan(r.lfc_pres) && std::isnan(r.el_pres));
  EXPECT_EQ(r.trace_pres.size(), 2u);  // the start and the LCL
  const cape::ParcelResult f = cape::cape(profile, cape::define_parcel(profile, cape::ParcelKind::surface()));
  EXPECT_TRUE(std::isnan(f.cape) && std::isnan(f.cin));
}

TEST(Parcelx, FastCapeNeedsBothEndsInsideTheProfile) {
  const cape::Profile profile = make_sounding(sondrix::testing::plains_capped(), 10.0).profile();
  const auto parcel = cape::define_parcel(profile, cape::ParcelKind::surface());
  for (const double ptop : {100.0, 2000.0, cape::kNaN}) {
    const cape::ParcelResult r = cape::cape(profile, parcel, std::nullopt, ptop);
    EXPECT_EQ(r.lpl_pres, 965.0);
    EXPECT_EQ(r.lpl_tmpc, 31.0);
    EXPECT_EQ(r.lpl_dwpc, 20.0);
    EXPECT_TRUE(std::isnan(r.cape) && std::isnan(r.cin)) << ptop;
  }
  // A parcel from below the data is lifted from the bottom of the data only
  // when that bottom is inside; here the parcel is where the data start.
  const cape::ParcelResult r = cape::cape(profile, parcel, std::nullopt, 500.0);
  EXPECT_GT(r.cape, 0.0);
  EXPECT_LT(r.cape, cape::cape(profile, parcel).cape);
}

TEST(Parcelx, MissingAndBrokenInputsNeverCrash) {
  const auto s = make_sounding(sondrix::testing::plains_capped(), 25.0);
  struct Case {
    const char* what;
    std::vector<double> p, t, td;
  };
  std::vector<Case> cases;
  auto with = [&](const char* what, auto change) {
    Case c{what, s.p, s.t, s.td};
    change(c);
    cases.push_back(c);
  };
  with("surface temperature missing", [](Case& c) { c.t[0] = cape::kNaN; });
  with("surface pressure missing", [](Case& c) { c.p[0] = cape::kNaN; });
  with("every dewpoint missing", [](Case& c) { c.td.assign(c.td.size(), cape::kNaN); });
  with("a missing level mid-way", [](Case& c) { c.t[10] = c.td[10] = c.p[10] = cape::kNaN; });
  with("top pressure missing", [](Case& c) { c.p.back() = cape::kNaN; });
  with("pressures rising", [](Case& c) { std::reverse(c.p.begin(), c.p.end()); });
  with("dewpoint above temperature", [](Case& c) { c.td[0] = c.t[0] + 5.0; });
  with("two levels", [](Case& c) {
    c.p.resize(2);
    c.t.resize(2);
    c.td.resize(2);
  });
  for (const auto& c : cases) {
    std::vector<double> z(s.z.begin(), s.z.begin() + static_cast<std::ptrdiff_t>(c.p.size()));
    const cape::Profile profile = cape::Profile::create(c.p, z, c.t, c.td, 0);
    for (const auto kind : {cape::ParcelKind::surface(), cape::ParcelKind::mixed_layer(100.0),
                            cape::ParcelKind::most_unstable(300.0)}) {
      const cape::ParcelResult r = cape::parcelx(profile, cape::define_parcel(profile, kind));
      EXPECT_EQ(r.trace_pres.size(), r.trace_tv.size()) << c.what;
      EXPECT_FALSE(r.el_pres <= 0.0) << c.what;
      EXPECT_FALSE(r.mpl_pres <= 0.0) << c.what;
      EXPECT_FALSE(r.cape < 0.0) << c.what;
    }
    // Bounds the wrong way round.
    const auto parcel = cape::define_parcel(profile, cape::ParcelKind::surface());
    const cape::ParcelResult upside = cape::parcelx(profile, parcel, 500.0, 800.0);
    EXPECT_EQ(upside.trace_pres.size(), upside.trace_tv.size()) << c.what;
    EXPECT_FALSE(cape::cape(profile, parcel, 500.0, 800.0).cape < 0.0) << c.what;
    const cape::DcapeResult d = cape::dcape(profile);
    EXPECT_FALSE(std::isnan(d.dcape_value)) << c.what;
    EXPECT_EQ(d.trace_pres.size(), d.trace_tmpc.size()) << c.what;
    cape::effective_inflow_layer(profile, std::nullopt, 100.0, -250.0);
  }
}

TEST(TempLvl, FirstPairFromTheLowestLevel) {
  // Levels: 20, 10, 10, 0, 10 degC.
  const cape::Profile p = cape::Profile::create({1000, 900, 800, 700, 600}, {0, 1, 2, 3, 4}, {20, 10, 10, 0, 10},
                                                {0, 0, 0, 0, 0}, 2);
  EXPECT_NEAR(cape::temp_lvl(p, 10.0), 900.0, 1e-9);  // met first at the pair (0, 1), bound included
  EXPECT_NEAR(cape::temp_lvl(p, 20.0), 1000.0, 1e-9);
  EXPECT_NEAR(cape::temp_lvl(p, 15.0), std::exp(0.5 * (std::log(1000.0) + std::log(900.0))), 1e-9);
  EXPECT_NEAR(cape::temp_lvl(p, 5.0), std::exp(0.5 * (std::log(800.0) + std::log(700.0))), 1e-9);
  EXPECT_TRUE(std::isnan(cape::temp_lvl(p, 25.0)));
  // Equal temperatures at the searched value on two successive levels: the lower one.
  const cape::Profile flat = cape::Profile::create({1000, 900, 800}, {0, 1, 2}, {0, 0, -5}, {0, 0, 0}, 0);
  EXPECT_EQ(cape::temp_lvl(flat, 0.0), 1000.0);
  const cape::Profile one = cape::Profile::create({1000}, {0}, {0}, {0}, 0);
  EXPECT_TRUE(std::isnan(cape::temp_lvl(one, 0.0)));
}

}  // namespace
