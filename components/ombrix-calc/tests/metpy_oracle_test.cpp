// Thermodynamic functions against MetPy as an independent oracle. The reference
// values are computed at test time by tests/fixtures/metpy_reference.py.
//
// Tolerances follow from the formulas: where this library and MetPy use the
// same definition (triple-point saturation vapour pressure, potential and
// Bolton equivalent potential temperature, the pseudo-adiabat's dT/dp) only
// rounding or integration error is allowed; where the library uses its own
// fitted forms (polynomial saturation vapour pressure, enhanced vapour
// pressure, the LCL fit, the Wobus moist adiabat) the tolerance covers the
// known error of the fit.
#include "aero_math/thermo.hpp"
#include "calcora/calc/atmo.hpp"
#include "ombrix_calc/derived.hpp"
#include "ombrix_calc/severe.hpp"
#include "grid_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>
#include <vector>
#include <unistd.h>

namespace fs = std::filesystem;
namespace thermo = aero_math::thermo;
using nlohmann::json;

namespace {

// Runs the reference script once per build (each test process reuses a result
// newer than the script) and parses its JSON.
const json& reference() {
  static const json ref = [] {
    const fs::path script = fs::path(OMBRIX_TEST_DIR) / "fixtures" / "metpy_reference.py";
    const fs::path out = fs::path(OMBRIX_TEST_BINARY_DIR) / "metpy_reference.json";
    std::error_code ec;
    const bool fresh = fs::exists(out, ec) && fs::last_write_time(out, ec) >= fs::last_write_time(script, ec);
    if (!fresh) {
      const fs::path tmp = out.string() + ".tmp-" + std::to_string(::getpid());
      const std::string cmd = std::string("\"") + OMBRIX_PYTHON + "\" \"" + script.string() + "\" \"" + tmp.string() + "\"";
      if (std::system(cmd.c_str()) != 0) return json();
      fs::rename(tmp, out, ec);
    }
    std::ifstream in(out);
    return in ? json::parse(in) : json();
  }();
  return ref;
}

class MetPyOracle : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(reference().is_null()) << "MetPy reference script failed (is metpy installed?)"; }
  const json& ref() const { return reference(); }
};

}  // namespace

TEST_F(MetPyOracle, TriplePointSaturationVapourPressureIsMetPys) {
  for (const auto& c : ref()["svp"]) {
    const double es = c["es_hpa"];
    EXPECT_NEAR(thermo::saturation_vapor_pressure_triple_point(double(c["t_c"]) + 273.15), es, 1e-10 * es) << c;
  }
}

TEST_F(MetPyOracle, PolynomialSaturationVapourPressureWithinItsFit) {
  // The polynomial fit stays within 0.5 % of the triple-point form from -40 to 40 degC.
  for (const auto& c : ref()["svp"]) {
    const double es = c["es_hpa"];
    EXPECT_NEAR(thermo::saturation_vapor_pressure(c["t_c"]), es, 5e-3 * es) << c;
  }
}

TEST_F(MetPyOracle, MixingRatioWithinTheEnhancementFactor) {
  // This library's mixing ratio includes the 0.4-0.6 % enhancement of vapour
  // pressure in moist air, which MetPy leaves out: allow 1.2 %.
  for (const auto& c : ref()["mixing_ratio"]) {
    const double w = c["w_gkg"];
    EXPECT_NEAR(thermo::mixing_ratio(c["p"], c["td"]), w, 1.2e-2 * w + 1e-6) << c;
  }
}

TEST_F(MetPyOracle, PotentialTemperatureIsMetPys) {
  for (const auto& c : ref()["theta"]) {
    const double theta = c["theta_k"];
    EXPECT_NEAR(thermo::potential_temperature(c["p"], c["t"]), theta, 1e-9 * theta) << c;
  }
}

TEST_F(MetPyOracle, LclFitWithinAFewTenthsOfAKelvin) {
  // The fitted LCL temperature against MetPy's iterative solution: 0.15 K, and
  // the pressure that follows from it through Poisson's equation within 2 hPa.
  for (const auto& c : ref()["lcl"]) {
    const double t_lcl = thermo::lcl_temperature(c["t"], c["td"]);
    EXPECT_NEAR(t_lcl, double(c["t_lcl"]), 0.15) << c;
    EXPECT_NEAR(thermo::lcl_pressure(c["p"], c["t"], t_lcl), double(c["p_lcl"]), 2.0) << c;
  }
}

TEST_F(MetPyOracle, WetBulbAlongTheWobusAdiabatWithinAFewTenths) {
  // The Wobus-function adiabat and the fitted LCL against MetPy's exact
  // pseudo-adiabat: up to 0.4 K in warm, dry air.
  for (const auto& c : ref()["wet_bulb"]) {
    EXPECT_NEAR(thermo::wet_bulb_temperature(c["p"], c["t"], c["td"]), double(c["tw"]), 0.4) << c;
  }
}

TEST_F(MetPyOracle, MoistLapseMatchesMetPysIntegration) {
  // Same dT/dp; RK4 in 5 hPa steps against an adaptive solver.
  for (const auto& c : ref()["moist_lapse"]) {
    const std::vector<double> ps = c["pressures"];
    const std::vector<double> expected = c["temps"];
    const auto got = thermo::moist_lapse(ps, c["t0"]);
    for (std::size_t k = 0; k < ps.size(); ++k) EXPECT_NEAR(got[k], expected[k], 0.005) << ps[k];
  }
}

TEST_F(MetPyOracle, SurfaceEquivalentPotentialTemperatureIsBoltons) {
  // The surface state's theta-e uses Bolton's formula exactly as MetPy does;
  // the dewpoint round-trips through the 2 m water vapour.
  for (const auto& c : ref()["theta_e"]) {
    const std::vector<double> psfc{double(c["p"]) * 100.0}, t2{double(c["t"]) + 273.15}, q2{c["q_kgkg"]}, wind{0.0};
    const auto state = ombrix_calc::derived::compute_surface_thermo_state(1, 1, {psfc, t2, q2, wind, wind});
    ASSERT_TRUE(state.ok());
    EXPECT_NEAR(state.value().dewpoint_2m_c[0], double(c["td"]), 1e-9) << c;
    const double the = c["theta_e_k"];
    EXPECT_NEAR(state.value().equivalent_potential_temperature_k[0], the, 1e-6 * the) << c;
  }
}

TEST_F(MetPyOracle, SurfaceBasedCapeCinOfSoundings) {
  // Both integrate virtual-temperature buoyancy of a parcel lifted dry to its
  // LCL and moist above; this library uses the fitted LCL and the level
  // heights from the hypsometric equation (zero heights given), MetPy the exact
  // LCL and the integral in log pressure with the LCL and crossings inserted.
  // Those differences move CAPE by 1-2 % and CIN by a few J/kg.
  for (const auto& s : ref()["soundings"]) {
    const std::vector<double> p = s["p"], t = s["t"], td = s["td"];
    const std::vector<double> col_p(p.begin() + 1, p.end()), col_t(t.begin() + 1, t.end()),
        col_td(td.begin() + 1, td.end()), zeros(col_p.size(), 0.0);
    const auto r = thermo::cape_cin_core(col_p, col_t, col_td, zeros, p[0], t[0], td[0], "sb", 100.0, 300.0, {});
    const double cape = s["cape"], cin = s["cin"];
    EXPECT_NEAR(r.cape, cape, 0.03 * cape + 10.0) << s["name"];
    EXPECT_NEAR(r.cin, cin, 0.05 * std::fabs(cin) + 10.0) << s["name"];
  }
}

TEST_F(MetPyOracle, HeatIndexRegressionAndWindChillAreMetPys) {
  // Same regression and adjustments (MetPy scales its constants for a
  // humidity fraction, so only rounding differs); same wind-chill formula.
  ASSERT_FALSE(ref()["heat_index"].empty());
  for (const auto& c : ref()["heat_index"]) {
    EXPECT_NEAR(calcora::calc::atmo::heat_index(c["t_c"], c["rh"]), double(c["hi_c"]), 1e-9) << c;
  }
  for (const auto& c : ref()["wind_chill"]) {
    EXPECT_NEAR(calcora::calc::atmo::wind_chill(c["t_c"], c["speed_ms"]), double(c["wc_c"]), 1e-9) << c;
  }
}

namespace {

constexpr double kQuietNaN = std::numeric_limits<double>::quiet_NaN();

// One sounding on the model's fixed levels, with its faults applied.
struct FixedLevelColumn {
  std::vector<double> p, t, td, z;
  double psfc, tsfc, tdsfc;
  // MetPy's input: the surface and the usable levels above it.
  std::vector<double> usable_p, usable_z;
};

FixedLevelColumn fixed_level_column(const json& s) {
  FixedLevelColumn c{s["p"], s["t"], s["td"], s["z"], s["psfc"], s["tsfc"], s["tdsfc"], {}, {}};
  std::vector<bool> faulty(c.p.size(), false);
  for (const auto& f : s["faults"]) {
    for (std::size_t k = 0; k < c.p.size(); ++k) {
      if (c.p[k] != double(f["p"])) continue;
      const double value = f["value"] == "inf" ? std::numeric_limits<double>::infinity() : kQuietNaN;
      (f["field"] == "t" ? c.t : c.td)[k] = value;
      faulty[k] = true;
    }
  }
  c.usable_p.push_back(c.psfc);
  c.usable_z.push_back(0.0);
  for (std::size_t k = 0; k < c.p.size(); ++k) {
    if (c.p[k] < c.psfc && !faulty[k]) {
      c.usable_p.push_back(c.p[k]);
      c.usable_z.push_back(c.z[k]);
    }
  }
  return c;
}

// Tolerances against MetPy, by parcel. Surface-based: the fitted LCL and the
// height integral move CAPE by 1-3 %. Mixed layer: this library averages
// potential temperature and dewpoint over the layer's levels and lifts the
// mean parcel through the real environment, MetPy averages in pressure and
// replaces the layer's environment by the mixed parcel itself; that moves
// CAPE by up to about 8 % and CIN by tens of J/kg. The LFC is searched along
// the Wobus adiabat and MetPy's along its own pseudo-adiabat: within 150 m and
// 5 %. The faults these soundings carry moved the numbers by far more: a
// most-unstable CAPE three times too large, an LFC 700 m low.
struct Tolerance {
  double cape_rel, cape_abs, cin_rel, cin_abs;
};

Tolerance tolerance_for(std::string_view parcel) {
  if (parcel == "ml") return {0.08, 30.0, 0.25, 15.0};
  return {0.03, 15.0, 0.1, 10.0};
}

void expect_like_metpy(const char* parcel, const aero_math::thermo::CapeCinResult& got, const json& want,
                       const FixedLevelColumn& c, const std::string& where) {
  const Tolerance tol = tolerance_for(parcel);
  const double cape = want["cape"], cin = want["cin"];
  EXPECT_NEAR(got.cape, cape, tol.cape_rel * cape + tol.cape_abs) << where;
  EXPECT_NEAR(got.cin, cin, tol.cin_rel * std::fabs(cin) + tol.cin_abs) << where;
  if (want["lfc_p"].is_null()) {
    // A marginal parcel may find a shallow free-convective layer of a few J/kg
    // that MetPy's parcel does not.
    if (!std::isnan(got.lfc_height)) EXPECT_LT(got.cape, tol.cape_abs) << where << ": LFC " << got.lfc_height;
    return;
  }
  const double lfc = thermo::get_height_at_pres(c.usable_p, c.usable_z, want["lfc_p"]);
  EXPECT_NEAR(got.lfc_height, lfc, 150.0 + 0.05 * lfc) << where;
}

}  // namespace

TEST_F(MetPyOracle, FixedLevelSoundingsSkipLevelsBelowGroundAndMissingOnes) {
  // Each sounding's column routine and grid cell (level pressures and cell
  // pressures) against MetPy on the same sounding with the levels below
  // ground and the faulty levels removed.
  const json& soundings = ref()["fixed_level_soundings"];
  ASSERT_GE(soundings.size(), 7u);
  const std::size_t nz = soundings[0]["p"].size();
  // Two more cells: every value missing, and a usable surface under missing levels.
  const std::size_t nx = soundings.size() + 2;
  std::vector<double> level_pa, p(nx * nz, kQuietNaN), t(nx * nz, kQuietNaN), q(nx * nz, kQuietNaN), z(nx * nz, kQuietNaN),
      wind(nx * nz, 0.0), psfc(nx, kQuietNaN), t2(nx, kQuietNaN), q2(nx, kQuietNaN), wind2(nx, 0.0);
  for (double pk : soundings[0]["p"]) level_pa.push_back(pk * 100.0);
  std::vector<FixedLevelColumn> columns;
  for (std::size_t cell = 0; cell < soundings.size(); ++cell) {
    const FixedLevelColumn c = fixed_level_column(soundings[cell]);
    for (std::size_t k = 0; k < nz; ++k) {
      p[k * nx + cell] = c.p[k] * 100.0;
      t[k * nx + cell] = c.t[k];
      q[k * nx + cell] = ombrix_calc::testing::GridFixture::mixing_ratio_of_dewpoint(c.td[k], c.p[k]);
      z[k * nx + cell] = c.z[k];
    }
    psfc[cell] = c.psfc * 100.0;
    t2[cell] = c.tsfc + 273.15;
    q2[cell] = ombrix_calc::testing::GridFixture::mixing_ratio_of_dewpoint(c.tdsfc, c.psfc);
    columns.push_back(c);
  }
  const std::size_t surface_only = soundings.size() + 1;
  psfc[surface_only] = 100000.0;
  t2[surface_only] = 303.15;
  q2[surface_only] = 0.015;

  for (const char* parcel : {"sb", "ml", "mu"}) {
    const ombrix_calc::SurfaceInputs sfc{psfc, t2, q2, wind2, wind2};
    const auto per_level =
        ombrix_calc::severe::compute_cape_cin(nx, 1, {level_pa, t, q, z, wind, wind, nz}, sfc, parcel, {}).value();
    const auto per_cell =
        ombrix_calc::severe::compute_cape_cin(nx, 1, {p, t, q, z, wind, wind, nz}, sfc, parcel, {}).value();
    for (std::size_t cell = 0; cell < columns.size(); ++cell) {
      const FixedLevelColumn& c = columns[cell];
      const std::string name = soundings[cell]["name"];
      const json& want = soundings[cell][parcel];
      const auto direct =
          thermo::cape_cin_core(c.p, c.t, c.td, c.z, c.psfc, c.tsfc, c.tdsfc, parcel, 100.0, 300.0, {});
      expect_like_metpy(parcel, direct, want, c, name + " " + parcel + " column");
      for (const auto* grid : {&per_level, &per_cell}) {
        const aero_math::thermo::CapeCinResult cell_result{grid->cape[cell], grid->cin[cell], grid->lcl_height[cell],
                                                           grid->lfc_height[cell]};
        expect_like_metpy(parcel, cell_result, want, c,
                          name + " " + parcel + (grid == &per_level ? " level pressures" : " cell pressures"));
      }
    }
    for (const auto* grid : {&per_level, &per_cell}) {
      for (const std::size_t cell : {soundings.size(), surface_only}) {
        EXPECT_TRUE(std::isnan(grid->cape[cell])) << parcel << " cell " << cell;
        EXPECT_TRUE(std::isnan(grid->cin[cell])) << parcel << " cell " << cell;
        EXPECT_TRUE(std::isnan(grid->lfc_height[cell])) << parcel << " cell " << cell;
      }
    }
  }
}
