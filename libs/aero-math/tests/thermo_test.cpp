/*
 * Tests the single-column thermodynamics, from the building blocks (saturated lifting,
 * interpolation in pressure, parcel choice, wet bulb) up to cape_cin_core, which combines a
 * bottom-first column with separate surface values. Expected values come from small columns solved
 * by hand or from a second run that must agree: in other units, with a bad level taken out, or
 * from a parcel started higher up. A missing answer is NaN and is kept apart from zero, which is a
 * valid result for a stable column. Tests that use the shared Sounding construct their own, so
 * they can alter it freely.
 */
#include "aero_math/thermo.hpp"
#include "sounding.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace thermo = aero_math::thermo;
using aero_math::testing::Sounding;

namespace {

// Stands for a missing input; results are tested with std::isnan because NaN never compares equal.
constexpr double kNotANumber = std::numeric_limits<double>::quiet_NaN();

}  // namespace

TEST(Satlift, ReturnsLabelAtOrBelow1000hPaAndStopsWithinSevenPasses) {
  EXPECT_EQ(thermo::satlift(1000.0, 17.3), 17.3);
  // Higher pressure than the 1000 hPa reference also returns the label unchanged, so there is no
  // lifting to undo and equality is exact.
  EXPECT_EQ(thermo::satlift(1013.0, 17.3), 17.3);
  const double t = thermo::satlift(100.0, 40.0);  // far from convergence after the first guess
  EXPECT_TRUE(std::isfinite(t));
  // Comparisons with NaN are false, so a loop that waited only for convergence would not end on
  // this input.
  EXPECT_TRUE(std::isnan(thermo::satlift(kNotANumber, 20.0)));
}

TEST(MoistLapse, EqualPressuresRepeatAndStepCountsFollowTheGap) {
  EXPECT_TRUE(thermo::moist_lapse(std::vector<double>{}, 20.0).empty());
  // A zero pressure gap must leave the temperature untouched, bit for bit.
  const auto same = thermo::moist_lapse(std::vector<double>{900.0, 900.0}, 15.0);
  EXPECT_EQ(same[1], 15.0);
  // Sub-stepping makes the result independent of how the pressures are listed
  // (the accuracy against an independent integrator is checked by the MetPy oracle).
  std::vector<double> chain{900.0};
  // Lists 900, 895, down to 800 hPa, the same span that the coarse call covers in one gap of 100
  // hPa.
  for (int k = 1; k <= 20; ++k) chain.push_back(900.0 - 5.0 * k);
  const auto fine = thermo::moist_lapse(chain, 15.0);
  const auto coarse = thermo::moist_lapse(std::vector<double>{900.0, 800.0}, 15.0);
  EXPECT_NEAR(fine.back(), coarse[1], 1e-6);
  // Temperature falls with pressure along a moist adiabat.
  EXPECT_LT(coarse[1], 15.0);
  // The missing pressure must show up in its own entry instead of repeating the last good
  // temperature.
  EXPECT_TRUE(std::isnan(thermo::moist_lapse(std::vector<double>{900.0, kNotANumber}, 15.0)[1]));
}

TEST(HeightAtPressure, ClampsOutsideAndInterpolatesLinearlyInPressure) {
  const std::vector<double> p{1000, 900, 800};
  const std::vector<double> z{0, 1000, 2000};
  // 1010 hPa is below the lowest level and 700 hPa above the highest; both take the nearest end's
  // height, without extrapolation.
  EXPECT_EQ(thermo::get_height_at_pres(p, z, 1010.0), 0.0);
  EXPECT_EQ(thermo::get_height_at_pres(p, z, 700.0), 2000.0);
  // 850 is midway between 900 and 800, which gives 1500 exactly. Interpolation in log pressure
  // would give about 1485, so this fixes the linear form.
  EXPECT_DOUBLE_EQ(thermo::get_height_at_pres(p, z, 850.0), 1500.0);
  EXPECT_TRUE(std::isnan(thermo::get_height_at_pres(p, z, kNotANumber)));
}

TEST(EnvironmentAtPressure, InterpolatesInLogPressureAndReturnsTopOutside) {
  const std::vector<double> p{1000, 500};
  const std::vector<double> t{20, -20};
  const std::vector<double> td{10, -30};
  // The geometric mean, about 707 hPa, is the midpoint in log pressure, so both values are plain
  // averages. Linear interpolation in pressure would give about -3.4 degC instead of 0.
  const auto [t_mid, td_mid] = thermo::get_env_at_pres(p, t, td, std::sqrt(1000.0 * 500.0));
  EXPECT_NEAR(t_mid, 0.0, 1e-12);
  EXPECT_NEAR(td_mid, -10.0, 1e-12);
  EXPECT_EQ(thermo::get_env_at_pres(p, t, td, 300.0).first, -20.0);
  EXPECT_EQ(thermo::get_env_at_pres(p, t, td, 1050.0).second, -30.0);  // below the bottom: top values too
}

TEST(Parcels, MostUnstableTakesTheLowerOfEqualThetaEAndMixedLayerAveragesTrapezoids) {
  // The first two levels are identical and so tie in theta-e; the colder and drier 900 hPa level
  // cannot win.
  const std::vector<double> p{1000, 1000, 900};
  const std::vector<double> t{25, 25, 10};
  const std::vector<double> td{20, 20, 5};
  const auto mu = thermo::get_most_unstable_parcel(p, t, td, 300.0);
  EXPECT_EQ(mu.pressure_hpa, 1000.0);
  EXPECT_EQ(mu.temperature_c, 25.0);

  // A dry-adiabatic, constant-dewpoint layer mixes to itself.
  const std::vector<double> pm{1000, 950, 900, 850};
  std::vector<double> tm, tdm(4, 10.0);
  // Gives each level a potential temperature of 300 K, for example about 286.4 K at 850 hPa, so
  // mixing must return 300 K at 1000 hPa.
  for (double pi : pm) tm.push_back(300.0 * std::pow(pi / 1000.0, 0.2857142857142857) - 273.15);
  // A depth of 100 hPa reaches from 1000 to 900 hPa, which leaves the 850 hPa level out of the
  // average.
  const auto ml = thermo::get_mixed_layer_parcel(pm, tm, tdm, 100.0);
  EXPECT_EQ(ml.pressure_hpa, 1000.0);
  EXPECT_NEAR(ml.temperature_c, 300.0 - 273.15, 1e-9);
  // End points weigh 1, the interior level 2: mean pressure (1000 + 900 + 2 * 950) / 4 = 950 hPa,
  // whose mixing ratio is brought down to the parcel's 1000 hPa.
  EXPECT_DOUBLE_EQ(ml.dewpoint_c,
                   thermo::temperature_at_mixing_ratio(thermo::mixing_ratio(950.0, 10.0), 1000.0));
  // The same vapour pressure makes a larger mixing ratio at 950 hPa than at 1000 hPa, so bringing
  // it down raises the dewpoint above 10. Returning the averaged dewpoint itself would fail here.
  EXPECT_GT(ml.dewpoint_c, 10.5);
}

TEST(WetBulb, LiesBetweenDewpointAndTemperature) {
  const double tw = thermo::wet_bulb_temperature(1000.0, 30.0, 20.0);
  EXPECT_GT(tw, 20.0);
  EXPECT_LT(tw, 30.0);
  // In saturated air the wet bulb equals the temperature; the tolerance leaves room for the error
  // of the method.
  EXPECT_NEAR(thermo::wet_bulb_temperature(1000.0, 20.0, 20.0), 20.0, 0.05);
}

TEST(LiftedIndex, NegativeForTheUnstableSounding) {
  Sounding s;
  // lifted_index takes no separate surface arguments, so the surface goes in as the first level
  // and pressure still falls along the column.
  std::vector<double> p{s.psfc}, t{s.tsfc}, td{s.tdsfc};
  p.insert(p.end(), s.p.begin(), s.p.end());
  t.insert(t.end(), s.t.begin(), s.t.end());
  td.insert(td.end(), s.td.begin(), s.td.end());
  EXPECT_LT(thermo::lifted_index(p, t, td), -4.0);
}

TEST(CapeCinCore, PaAndKelvinInputsMatchHpaAndCelsius) {
  Sounding s;
  for (const char* parcel : {"sb", "ml", "mu"}) {
    const auto hpa = thermo::cape_cin_core(s.p, s.t, s.td, s.z, s.psfc, s.tsfc, s.tdsfc, parcel, 100, 300, {});
    std::vector<double> p_pa, t_k, td_k;
    for (std::size_t i = 0; i < s.p.size(); ++i) {
      // Only units change here. No argument names them, so the routine has to tell Pa from hPa and
      // kelvin from degC by the values.
      p_pa.push_back(s.p[i] * 100.0);
      t_k.push_back(s.t[i] + 273.15);
      td_k.push_back(s.td[i] + 273.15);
    }
    // The layer depths stay at 100 and 300 in both calls, even though the column is now in Pa.
    const auto si = thermo::cape_cin_core(p_pa, t_k, td_k, s.z, s.psfc * 100.0, s.tsfc + 273.15, s.tdsfc + 273.15,
                                          parcel, 100, 300, {});
    EXPECT_GT(hpa.cape, 500.0) << parcel;
    // Relative, because converting the units rounds the inputs slightly.
    EXPECT_NEAR(si.cape, hpa.cape, 1e-6 * hpa.cape) << parcel;
    EXPECT_NEAR(si.cin, hpa.cin, 1e-6) << parcel;
    EXPECT_NEAR(si.lcl_height, hpa.lcl_height, 1e-6) << parcel;
    EXPECT_NEAR(si.lfc_height, hpa.lfc_height, 1e-6) << parcel;
  }
}

TEST(CapeCinCore, ParcelTextSelectsOnlyMlAndMu) {
  Sounding s;
  const auto sb = thermo::cape_cin_core(s.p, s.t, s.td, s.z, s.psfc, s.tsfc, s.tdsfc, "sb", 100, 300, {});
  // Unknown text, upper case and an empty string must fall back to the surface parcel and give
  // exactly its CAPE.
  for (const char* other : {"SB", "", "xx"}) {
    const auto r = thermo::cape_cin_core(s.p, s.t, s.td, s.z, s.psfc, s.tsfc, s.tdsfc, other, 100, 300, {});
    EXPECT_EQ(r.cape, sb.cape) << other;
  }
  const auto ml = thermo::cape_cin_core(s.p, s.t, s.td, s.z, s.psfc, s.tsfc, s.tdsfc, "ml", 100, 300, {});
  // Shows that the parcel text has an effect; otherwise the equalities above would prove nothing.
  EXPECT_NE(ml.cape, sb.cape);
}

TEST(CapeCinCore, StableColumnHasNoLfc) {
  // A strong inversion over a dry surface: the parcel never becomes buoyant.
  const std::vector<double> p{950, 900, 850, 700, 500};
  const std::vector<double> t{15, 18, 20, 12, -2};
  const std::vector<double> td{-10, -12, -15, -20, -40};
  const std::vector<double> z{450, 900, 1400, 3000, 5600};
  const auto r = thermo::cape_cin_core(p, t, td, z, 1000.0, 10.0, -10.0, "sb", 100, 300, {});
  EXPECT_EQ(r.cape, 0.0);
  // Without an LFC there is no inhibition to overcome, so CIN is 0 and not NaN.
  EXPECT_EQ(r.cin, 0.0);
  EXPECT_TRUE(std::isfinite(r.lcl_height));
  // A dewpoint spread of 20 K at roughly 125 m per kelvin puts the LCL near 2500 m. It exists even
  // though the parcel never becomes buoyant.
  EXPECT_GT(r.lcl_height, 1000.0);
  // NaN and not 0, which would read as an LFC at the ground.
  EXPECT_TRUE(std::isnan(r.lfc_height));
}

TEST(CapeCinCore, ZeroHeightsUseHypsometricThicknessForTheIntegral) {
  Sounding s;
  const std::vector<double> zeros(s.z.size(), 0.0);
  const auto given = thermo::cape_cin_core(s.p, s.t, s.td, s.z, s.psfc, s.tsfc, s.tdsfc, "sb", 100, 300, {});
  const auto hyps = thermo::cape_cin_core(s.p, s.t, s.td, zeros, s.psfc, s.tsfc, s.tdsfc, "sb", 100, 300, {});
  // LCL and LFC heights are looked up in the given heights, so an all-zero column can only return
  // 0.
  EXPECT_EQ(hyps.lcl_height, 0.0);
  EXPECT_EQ(hyps.lfc_height, 0.0);
  // Integrating over the given heights would make every layer 0 m thick and CAPE 0, so agreement
  // within 5 % shows that the thickness came from pressure and temperature.
  EXPECT_NEAR(hyps.cape, given.cape, 0.05 * given.cape);
}

TEST(CapeCinCore, HeightCapLowersCape) {
  Sounding s;
  const auto full = thermo::cape_cin_core(s.p, s.t, s.td, s.z, s.psfc, s.tsfc, s.tdsfc, "sb", 100, 300, {});
  // The last argument limits the integration to 3000 m; an empty one, as above, sets no limit.
  const auto capped = thermo::cape_cin_core(s.p, s.t, s.td, s.z, s.psfc, s.tsfc, s.tdsfc, "sb", 100, 300, 3000.0);
  EXPECT_GT(capped.cape, 0.0);
  EXPECT_LT(capped.cape, 0.5 * full.cape);
  // The cap may cut only the positive area here, so CIN must match bit for bit.
  EXPECT_EQ(capped.cin, full.cin);
}

TEST(CapeCinCore, MissingValuesGiveMissingResultsWithoutHanging) {
  Sounding s;
  const auto nan_sfc = thermo::cape_cin_core(s.p, s.t, s.td, s.z, s.psfc, s.tsfc, kNotANumber, "sb", 100, 300, {});
  EXPECT_TRUE(std::isnan(nan_sfc.cape));
  EXPECT_TRUE(std::isnan(nan_sfc.lcl_height));
  // Uses the mixed-layer parcel because its layer is measured from the surface pressure, which is
  // the missing value.
  const auto nan_p = thermo::cape_cin_core(s.p, s.t, s.td, s.z, kNotANumber, s.tsfc, s.tdsfc, "ml", 100, 300, {});
  EXPECT_TRUE(std::isnan(nan_p.cape));
  const std::vector<double> inf_p{900, std::numeric_limits<double>::infinity(), 500};
  const std::vector<double> three{0, 0, 0};
  const auto r = thermo::cape_cin_core(inf_p, three, three, three, 1000.0, 20.0, 15.0, "sb", 100, 300, {});
  // Accepts NaN as well as zero or more, since a comparison with NaN is false. What matters is
  // that the call returns and gives no negative CAPE.
  EXPECT_FALSE(r.cape < 0.0);
}

namespace {

// Works on its own copy, so the caller's sounding stays whole; k must be a valid index.
Sounding without_level(Sounding s, std::size_t k) {
  // Erases from all four vectors, because the entries at one index describe one level and must
  // stay aligned.
  for (auto* v : {&s.p, &s.t, &s.td, &s.z}) v->erase(v->begin() + static_cast<std::ptrdiff_t>(k));
  return s;
}

// The LFC needs its own branch because two NaN values never compare equal. For the other three
// fields a NaN counts as a failure.
void expect_same_result(const thermo::CapeCinResult& a, const thermo::CapeCinResult& b, const std::string& where) {
  EXPECT_EQ(a.cape, b.cape) << where;
  EXPECT_EQ(a.cin, b.cin) << where;
  EXPECT_EQ(a.lcl_height, b.lcl_height) << where;
  if (std::isnan(b.lfc_height)) {
    EXPECT_TRUE(std::isnan(a.lfc_height)) << where;
  } else {
    EXPECT_EQ(a.lfc_height, b.lfc_height) << where;
  }
}

}  // namespace

TEST(CapeCinCore, UnusableLevelsAreSkippedAndTheLayersEitherSideJoin) {
  // Each fault gives exactly the result of the column without that level.
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Fault {
    const char* what;
    std::size_t level;
    // A plain function pointer is enough because the lambdas capture nothing; they can still read
    // kInf because it is a constexpr constant.
    void (*apply)(Sounding&, std::size_t);
  };
  const Fault faults[] = {
      {"missing upper temperature", 9, [](Sounding& s, std::size_t k) { s.t[k] = kNotANumber; }},
      {"infinite temperature", 7, [](Sounding& s, std::size_t k) { s.t[k] = kInf; }},
      {"missing dewpoint near the ground", 1, [](Sounding& s, std::size_t k) { s.td[k] = kNotANumber; }},
      {"missing pressure", 4, [](Sounding& s, std::size_t k) { s.p[k] = kNotANumber; }},
      {"missing height", 3, [](Sounding& s, std::size_t k) { s.z[k] = kNotANumber; }},
      {"negative infinite dewpoint", 2, [](Sounding& s, std::size_t k) { s.td[k] = -kInf; }},
      // A model level under the ground, warm and moist from extrapolation.
      {"level below the ground", 0, [](Sounding& s, std::size_t k) {
         // 1005 hPa lies under the 1000 hPa surface. With 33 degC and a 27 degC dewpoint against
         // 30 and 22 at the surface, this level would become the most unstable parcel if it were
         // counted.
         s.p[k] = 1005.0, s.t[k] = 33.0, s.td[k] = 27.0, s.z[k] = -40.0;
       }},
  };
  for (const Fault& f : faults) {
    Sounding faulty;
    // The other faults damage an existing level, while this one needs an extra entry. The zeros
    // are placeholders that apply overwrites. The text must match the table entry exactly, or
    // nothing is inserted.
    if (std::string_view(f.what) == "level below the ground") {
      // Inserted in front, where a model's fixed levels would put it.
      for (auto* v : {&faulty.p, &faulty.t, &faulty.td, &faulty.z}) v->insert(v->begin(), 0.0);
    }
    f.apply(faulty, f.level);
    // The reference has 17 levels where an existing level was damaged and the original 18 where
    // one was inserted.
    const Sounding clean = without_level(faulty, f.level);
    for (const char* parcel : {"sb", "ml", "mu"}) {
      const auto got = thermo::cape_cin_core(faulty.p, faulty.t, faulty.td, faulty.z, faulty.psfc, faulty.tsfc,
                                             faulty.tdsfc, parcel, 100, 300, {});
      const auto want = thermo::cape_cin_core(clean.p, clean.t, clean.td, clean.z, clean.psfc, clean.tsfc,
                                              clean.tdsfc, parcel, 100, 300, {});
      // Makes sure the comparison is between real CAPE values and not between two zeros.
      EXPECT_GT(want.cape, 500.0) << f.what << " " << parcel;
      expect_same_result(got, want, std::string(f.what) + " " + parcel);
    }
  }
}

TEST(CapeCinCore, AColumnWithoutAUsableSurfaceOrLevelsIsMissingNeverZero) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  Sounding s;
  // Replaces temperature and dewpoint only; pressures and heights stay valid, so the levels fail
  // on their temperatures.
  const std::vector<double> nans(s.p.size(), kNotANumber);
  struct Case {
    const char* what;
    double psfc, tsfc, tdsfc;
    bool levels_missing;
  };
  const Case cases[] = {
      {"infinite surface pressure", kInf, s.tsfc, s.tdsfc, false},
      {"infinite surface temperature", s.psfc, -kInf, s.tdsfc, false},
      {"missing surface dewpoint", s.psfc, s.tsfc, kNotANumber, false},
      {"every level missing", s.psfc, s.tsfc, s.tdsfc, true},
      {"everything missing", kNotANumber, kNotANumber, kNotANumber, true},
  };
  for (const Case& c : cases) {
    for (const char* parcel : {"sb", "ml", "mu"}) {
      const auto r = c.levels_missing
                         ? thermo::cape_cin_core(s.p, nans, nans, s.z, c.psfc, c.tsfc, c.tdsfc, parcel, 100, 300, {})
                         : thermo::cape_cin_core(s.p, s.t, s.td, s.z, c.psfc, c.tsfc, c.tdsfc, parcel, 100, 300, {});
      // A zero here would look like a stable column, so all four results must be NaN, for the
      // surface parcel too, even when its own values are good.
      EXPECT_TRUE(std::isnan(r.cape)) << c.what << " " << parcel;
      EXPECT_TRUE(std::isnan(r.cin)) << c.what << " " << parcel;
      EXPECT_TRUE(std::isnan(r.lcl_height)) << c.what << " " << parcel;
      EXPECT_TRUE(std::isnan(r.lfc_height)) << c.what << " " << parcel;
    }
  }
}

TEST(CapeCinCore, MostUnstableParcelIsIntegratedFromItsOwnLevel) {
  // A hot, dry surface under a warm, dry inversion, and a moist layer at
  // 750 hPa whose parcel is the most unstable. Brought dry-adiabatically down
  // below its level that parcel would be colder than the inversion and warmer
  // than the surface; none of that may count. The result is that of a
  // surface-based parcel on the column that starts at its level.
  const std::vector<double> p{950, 900, 850, 800, 750, 700, 600, 500, 400, 300, 250, 200};
  const std::vector<double> t{29.0, 31.0, 27.0, 20.0, 12.0, 7.0, -2.0, -11.0, -22.0, -36.0, -45.0, -55.0};
  const std::vector<double> td{-2.0, -8.0, -10.0, -10.0, 11.5, -2.0, -15.0, -25.0, -35.0, -48.0, -58.0, -68.0};
  std::vector<double> z;
  double below_p = 1000.0, below_t = 30.0, height = 0.0;
  for (std::size_t k = 0; k < p.size(); ++k) {
    // Hypsometric thickness from the mean temperature of the layer. The first one is 287.05 *
    // 302.65 / 9.80665 * ln(1000 / 950), about 454 m.
    height += 287.05 * ((below_t + t[k]) / 2.0 + 273.15) / 9.80665 * std::log(below_p / p[k]);
    z.push_back(height);
    // Carried over only after the thickness is added, so that the next layer starts at this level.
    below_p = p[k];
    below_t = t[k];
  }
  // Index of the 750 hPa level in the column without the surface.
  const std::size_t start = 4;
  std::vector<double> all_p{1000.0}, all_t{30.0}, all_td{0.0};
  all_p.insert(all_p.end(), p.begin(), p.end());
  all_t.insert(all_t.end(), t.begin(), t.end());
  all_td.insert(all_td.end(), td.begin(), td.end());
  // The rest depends on the 750 hPa parcel being chosen, so the test stops here if another level
  // wins.
  ASSERT_EQ(thermo::get_most_unstable_parcel(all_p, all_t, all_td, 300.0).pressure_hpa, p[start]);

  const auto mu = thermo::cape_cin_core(p, t, td, z, 1000.0, 30.0, 0.0, "mu", 100, 300, {});
  // Starts one above the chosen level, because that level is passed separately as the surface; the
  // seven levels from 700 to 200 hPa remain.
  std::vector<double> up_p(p.begin() + start + 1, p.end()), up_t(t.begin() + start + 1, t.end()),
      up_td(td.begin() + start + 1, td.end()), up_z;
  // Heights are counted from the new surface, so z[start] has to be added back when the LCL and
  // LFC are compared below.
  for (std::size_t k = start + 1; k < z.size(); ++k) up_z.push_back(z[k] - z[start]);
  const auto from_level =
      thermo::cape_cin_core(up_p, up_t, up_td, up_z, p[start], t[start], td[start], "sb", 100, 300, {});
  EXPECT_GT(from_level.cape, 300.0);
  EXPECT_NEAR(mu.cape, from_level.cape, 1e-9 * from_level.cape);
  // Equal CIN shows that the warm inversion under 750 hPa adds no inhibition to the elevated
  // parcel.
  EXPECT_NEAR(mu.cin, from_level.cin, 1e-9);
  // Heights stay above the ground, not above the parcel's level.
  EXPECT_NEAR(mu.lfc_height, from_level.lfc_height + z[start], 1e-6);
  EXPECT_NEAR(mu.lcl_height, from_level.lcl_height + z[start], 1e-6);
}
