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

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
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
