// The effective inflow layer and downdraft CAPE.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sondrix/params/cape.hpp"
#include "sounding_fixture.hpp"

namespace cape = sondrix::params::cape;
using sondrix::testing::make_sounding;

namespace {

cape::Profile plains() { return make_sounding(sondrix::testing::plains_capped(), 10.0).profile(); }

cape::ParcelResult level_parcel(const cape::Profile& profile, std::size_t i) {
  return cape::cape(profile,
                    cape::ParcelLevel::user_defined(profile.pres()[i], profile.tmpc()[i], profile.dwpc()[i]));
}

cape::ParcelResult with_cape_cin(double cape_value, double cin_value) {
  cape::ParcelResult r;
  r.cape = cape_value;
  r.cin = cin_value;
  return r;
}

TEST(EffectiveInflowLayer, LayerOfQualifyingParcels) {
  const cape::Profile profile = plains();
  const auto [pbot, ptop] = cape::effective_inflow_layer(profile, std::nullopt, 100.0, -250.0);
  ASSERT_EQ(pbot, 965.0);
  ASSERT_FALSE(std::isnan(ptop));
  ASSERT_LT(ptop, pbot);
  // Every level of the layer qualifies; the level above its top does not.
  std::size_t k = 0;
  for (; profile.pres()[k] >= ptop; ++k) {
    const cape::ParcelResult r = level_parcel(profile, k);
    EXPECT_TRUE(r.cape >= 100.0 && r.cin > -250.0) << profile.pres()[k];
  }
  const cape::ParcelResult above = level_parcel(profile, k);
  EXPECT_TRUE(above.cape < 100.0 || above.cin <= -250.0);
}

TEST(EffectiveInflowLayer, MostUnstableThresholds) {
  const cape::Profile profile = plains();
  struct Case {
    double mucape, mucin;
    bool layer;
  };
  const Case cases[] = {
      {100.0, -10.0, true},    // exactly cape_min passes
      {3000.0, -250.0, false}, // exactly cin_min does not (exclusive)
      {3000.0, -249.9, true},
      {99.9, 0.0, false},
      {0.0, 0.0, false},
      {cape::kNaN, 0.0, false},
      {3000.0, cape::kNaN, false},
  };
  for (const Case& c : cases) {
    const auto [pbot, ptop] = cape::effective_inflow_layer(profile, with_cape_cin(c.mucape, c.mucin), 100.0, -250.0);
    EXPECT_EQ(!std::isnan(pbot), c.layer) << c.mucape << " " << c.mucin;
    if (!c.layer) {
      EXPECT_TRUE(std::isnan(ptop));
    }
  }
}

TEST(EffectiveInflowLayer, LayerEdges) {
  const cape::Profile profile = plains();
  // Thresholds every parcel meets (a parcel that cannot be lifted near the
  // top has NaN energies, which do not end the layer): it reaches the top.
  const auto all = cape::effective_inflow_layer(profile, with_cape_cin(500.0, 0.0), 0.0, -1e9);
  EXPECT_EQ(all.first, 965.0);
  EXPECT_TRUE(std::isnan(all.second));
  // The first failing level right after the bottom: the top is the bottom.
  const double sfc_cape = level_parcel(profile, 0).cape;
  ASSERT_LT(level_parcel(profile, 1).cape, sfc_cape);
  const auto thin = cape::effective_inflow_layer(profile, with_cape_cin(sfc_cape, 0.0), sfc_cape, -250.0);
  EXPECT_EQ(thin.first, 965.0);
  EXPECT_EQ(thin.second, 965.0);
  // A surface at the top level leaves no layer to search.
  const auto s = make_sounding(sondrix::testing::plains_capped(), 10.0);
  const cape::Profile at_top = cape::Profile::create(s.p, s.z, s.t, s.td, s.p.size() - 1);
  const auto none = cape::effective_inflow_layer(at_top, with_cape_cin(3000.0, 0.0), 100.0, -250.0);
  EXPECT_TRUE(std::isnan(none.first) && std::isnan(none.second));
}

TEST(EffectiveInflowLayer, CandidatesThatCannotBeLifted) {
  // A missing dewpoint leaves its level out and makes the level above it
  // unliftable (no virtual temperature to start from): NaN energies. Such a
  // candidate is never the bottom and never ends the layer.
  const auto intact = make_sounding(sondrix::testing::plains_capped(), 10.0);
  const auto reference = cape::effective_inflow_layer(intact.profile(), with_cape_cin(3000.0, 0.0), 100.0, -250.0);
  ASSERT_EQ(reference.first, 965.0);
  ASSERT_EQ(reference.second, 845.0);

  auto gap_inside = intact;
  gap_inside.td[2] = cape::kNaN;  // 945 hPa; the 935 hPa parcel cannot be lifted
  const cape::Profile inside = gap_inside.profile();
  ASSERT_TRUE(std::isnan(level_parcel(inside, 3).cin));
  const auto same = cape::effective_inflow_layer(inside, with_cape_cin(3000.0, 0.0), 100.0, -250.0);
  EXPECT_EQ(same.first, 965.0);
  EXPECT_EQ(same.second, 845.0);

  auto gap_below = intact;
  gap_below.td[0] = cape::kNaN;  // 965 hPa left out; the 955 hPa parcel cannot be lifted
  const auto shifted = cape::effective_inflow_layer(gap_below.profile(), with_cape_cin(3000.0, 0.0), 100.0, -250.0);
  EXPECT_EQ(shifted.first, 945.0);
  EXPECT_EQ(shifted.second, 845.0);
}

TEST(EffectiveInflowLayer, StableSoundingHasNone) {
  const cape::Profile profile = make_sounding(sondrix::testing::winter_inversion(), 10.0).profile();
  const auto [pbot, ptop] = cape::effective_inflow_layer(profile, std::nullopt, 100.0, -250.0);
  EXPECT_TRUE(std::isnan(pbot) && std::isnan(ptop));
}

TEST(Dcape, DowndraftFromTheDriestLayerToTheSurface) {
  const cape::Profile profile = plains();
  const cape::DcapeResult d = cape::dcape(profile);
  ASSERT_GE(d.trace_pres.size(), 2u);
  ASSERT_EQ(d.trace_pres.size(), d.trace_tmpc.size());
  EXPECT_GT(d.dcape_value, 500.0);
  EXPECT_TRUE(std::isfinite(d.dcape_value));
  // Surface first, source last; the source is 50 hPa above a level (the
  // bottom of its layer) and itself a level here, so the descent starts at
  // the level below it.
  EXPECT_EQ(d.trace_pres.front(), 965.0);
  const double src = d.trace_pres.back();
  EXPECT_GE(src, 965.0 - 400.0 - 50.0);
  const auto pres = profile.pres();
  EXPECT_NE(std::find(pres.begin(), pres.end(), src + 50.0), pres.end());
  EXPECT_EQ(d.trace_pres[d.trace_pres.size() - 2], src + 10.0);
  for (std::size_t k = 1; k < d.trace_pres.size(); ++k) {
    EXPECT_LT(d.trace_pres[k], d.trace_pres[k - 1]);
    // Descending along a saturated adiabat warms the parcel.
    EXPECT_LT(d.trace_tmpc[k], d.trace_tmpc[k - 1]);
  }
  // The source starts at its wet-bulb temperature, below the air temperature there.
  EXPECT_LT(d.trace_tmpc.back(), profile.interp(profile.tmpc(), src));
  // Its layer's mean theta-e is the lowest of the candidates'.
  auto mean_thetae = [&](double bottom) {
    double sum = 0.0;
    int n = 0;
    for (double p = bottom; p >= bottom - 100.0; p -= 1.0) {
      sum += cape::thetae(p, profile.interp(profile.tmpc(), p), profile.interp(profile.dwpc(), p));
      ++n;
    }
    return sum / n;
  };
  const double chosen = mean_thetae(src + 50.0);
  for (const double p : pres) {
    if (p < 965.0 - 400.0) continue;
    EXPECT_GE(mean_thetae(p), chosen) << p;
  }
}

TEST(Dcape, NoSourceLayerGivesTheEmptyResult) {
  auto s = make_sounding(sondrix::testing::plains_capped(), 10.0);
  s.td.assign(s.td.size(), cape::kNaN);
  const cape::DcapeResult none = cape::dcape(s.profile());
  EXPECT_TRUE(none.trace_pres.empty() && none.trace_tmpc.empty());
  EXPECT_EQ(none.dcape_value, 0.0);

  const cape::DcapeResult one = cape::dcape(cape::Profile::create({1000}, {0}, {20}, {10}, 0));
  EXPECT_TRUE(one.trace_pres.empty());
  EXPECT_EQ(one.dcape_value, 0.0);
}

TEST(Dcape, MissingAirAtTheSourceGivesTheEmptyResult) {
  // The source is chosen from the layers' mean theta-e, which passes over
  // missing samples; the point it lands on may itself have no dewpoint. No
  // saturated parcel can start there: empty, not NaN energies.
  const auto intact = make_sounding(sondrix::testing::plains_capped(), 10.0);
  const double src = cape::dcape(intact.profile()).trace_pres.back();
  struct Case {
    const char* what;
    double from, to;  // dewpoints missing for from >= p >= to
  };
  const Case cases[] = {{"at the source level", src, src}, {"from 700 hPa up", 700.0, 0.0}};
  for (const Case& c : cases) {
    auto s = intact;
    for (std::size_t i = 0; i < s.p.size(); ++i) {
      if (s.p[i] <= c.from && s.p[i] >= c.to) s.td[i] = cape::kNaN;
    }
    const cape::DcapeResult d = cape::dcape(s.profile());
    EXPECT_TRUE(d.trace_pres.empty() && d.trace_tmpc.empty()) << c.what;
    EXPECT_EQ(d.dcape_value, 0.0) << c.what;
  }
}

}  // namespace
