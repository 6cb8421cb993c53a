// The entraining-CAPE summaries behind the sheet's parcel rows on realistic
// columns: the synthetic supercell, and the warm-sector column as a model
// gives it (21 isobaric levels written to GRIB2 by ecCodes and read back).
// LFC and CAPE are held against MetPy's parcels, computed at test time by
// tests/fixtures/metpy_parcels.py; NCAPE against its integral written out
// here from the profile.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "ombrix_sounding/bridge.hpp"
#include "sheet_fixture.hpp"

namespace ombrix_sounding::bridge {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr double kKnotsToMsExact = 0.5144444444444445;

json column_json(const sondrix::profile::Profile& p) {
  json c = {{"pressure_hpa", p.pres}, {"height_m_msl", p.hght}, {"temperature_c", p.tmpc}, {"dewpoint_c", p.dwpc}};
  std::vector<double> u, v;
  for (std::size_t i = 0; i < p.u.size(); ++i) {
    u.push_back(p.u[i] * kKnotsToMsExact);
    v.push_back(p.v[i] * kKnotsToMsExact);
  }
  c["u_ms"] = u;
  c["v_ms"] = v;
  return c;
}

// The columns with MetPy's parcels, by column name. Each test process has
// its own files: the tests of this suite run side by side.
const json& reference() {
  static const json ref = [] {
    const std::string own = std::to_string(::getpid());
    const fs::path dir = fs::path(OMBRIX_TEST_BINARY_DIR);
    const fs::path columns = dir / ("sheet_columns-" + own + ".json");
    const fs::path out = dir / ("metpy_parcels-" + own + ".json");
    std::ofstream(columns) << json{{"supercell", column_json(sondrix::testing::supercell_profile())}}.dump();
    const fs::path script = fs::path(OMBRIX_TEST_DIR) / "fixtures" / "metpy_parcels.py";
    const std::string cmd = std::string("\"") + OMBRIX_PYTHON + "\" \"" + script.string() + "\" \"" +
                            columns.string() + "\" \"" + out.string() + "\"";
    json parsed;
    if (std::system(cmd.c_str()) == 0) {
      std::ifstream in(out);
      if (in) parsed = json::parse(in);
    }
    std::error_code ec;
    fs::remove(columns, ec);
    fs::remove(out, ec);
    return parsed;
  }();
  return ref;
}

SoundingColumn column_of(const json& c) {
  SoundingColumn column;
  column.pressure_hpa = c["pressure_hpa"].get<std::vector<double>>();
  column.height_m_msl = c["height_m_msl"].get<std::vector<double>>();
  column.temperature_c = c["temperature_c"].get<std::vector<double>>();
  column.dewpoint_c = c["dewpoint_c"].get<std::vector<double>>();
  column.u_ms = c["u_ms"].get<std::vector<double>>();
  column.v_ms = c["v_ms"].get<std::vector<double>>();
  column.metadata.station_id = "T";
  column.metadata.valid_time = "T";
  return column;
}

const plumera::EcapeParcelType kKinds[] = {plumera::kSurfaceBasedParcel, plumera::kMixedLayerParcel,
                                           plumera::kMostUnstableParcel};
const char* const kKindNames[] = {"sb", "ml", "mu"};

// The entraining run the sheet's ECAPE and NCAPE come from.
plumera::EcapeParcelResult entraining_run(const EcapeProfileInputs& in, plumera::EcapeParcelType kind) {
  plumera::EcapeParcelOptions o;
  o.mixed_layer_depth_pa = 10000.0;
  o.inflow_bottom_m = 0.0;
  o.inflow_top_m = 1000.0;
  o.adiabat = 1;
  o.parcel_type = kind;
  o.storm_motion_type = plumera::StormMotionType::RightMoving;
  return plumera::calc_ecape_parcel(in.height_m, in.pressure_pa, in.temperature_k, in.dewpoint_k, in.u_ms, in.v_ms,
                                    o)
      .value();
}

// NCAPE before it is held at 0: from the level nearest the LFC to the level
// below the one nearest the EL, the trapezoid integral of
// -g / (cp T) (mean moist static energy from the ground up - saturated moist static energy).
double ncape_integral(const EcapeProfileInputs& in, double lfc, double el) {
  const std::size_t n = in.height_m.size();
  std::vector<double> h(n), f(n);
  for (std::size_t j = 0; j < n; ++j) {
    const double t = in.temperature_k[j], p = in.pressure_pa[j], td = in.dewpoint_k[j];
    const double latent = 2500840.0 - 2359.3219881343607 * (td - 273.16);
    const double e = 611.2 * std::pow(273.16 / td, 5.112034278982349) *
                     std::exp((9155.220383657928 - latent / td) / 461.52311572606084) / 100.0;
    const double r = 0.6219569100577033 * e / (p / 100.0 - e);
    h[j] = 9.81 * in.height_m[j] + 1005.0 * t + 2501000.0 * r / (1.0 + r);
    double mean = h[0];
    if (j > 0) {
      double sum = 0.0;
      for (std::size_t k = 1; k <= j; ++k) sum += (h[k - 1] + h[k]) * (in.height_m[k] - in.height_m[k - 1]);
      mean = 0.5 * sum / (in.height_m[j] - in.height_m[0]);
    }
    const double es = 611.2 * std::pow(t / 273.15, -5.027085590465872) *
                      std::exp(6792.4333694474535 * (t - 273.15) / (273.15 * t));
    const double rs = 0.6219718309859156 * es / std::max(p - es, 1e-9);
    const double h_saturated = 9.81 * in.height_m[j] + 1005.0 * t + 2501000.0 * rs / (1.0 + rs);
    f[j] = -9.81 / (1005.0 * t) * (mean - h_saturated);
  }
  const auto nearest = [&](double z) {
    return std::size_t(std::min_element(in.height_m.begin(), in.height_m.end(),
                                         [&](double a, double b) { return std::fabs(a - z) < std::fabs(b - z); }) -
                       in.height_m.begin());
  };
  const std::size_t a = nearest(lfc), b = nearest(el);
  double sum = 0.0;
  for (std::size_t j = a; j + 2 <= b; ++j) sum += (f[j] + f[j + 1]) / 2.0 * (in.height_m[j + 1] - in.height_m[j]);
  return sum;
}

class ParcelRows : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(reference().is_null()) << "MetPy reference script failed"; }
};

// The undiluted parcel of each row has its LFC where MetPy finds it, never
// under its LCL. The mixed-layer parcel of the isobaric column is buoyant from
// its first level: its LFC is where it saturates, not 0 m. Both lift by
// virtual temperature, but the model freezes condensate and MetPy does not;
// above the LCL of the warm-sector column the parcels are nearly neutral, so
// a small difference in parcel temperature moves the LFC some hundred metres.
TEST_F(ParcelRows, LfcAndCapeAreMetPysParcels) {
  for (const auto& [name, entry] : reference().items()) {
    const auto sounding = NativeSounding::from_column(column_of(entry["column"]));
    ASSERT_TRUE(sounding.ok()) << name;
    for (std::size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(name + " " + kKindNames[i]);
      const json& metpy = entry["metpy"][kKindNames[i]];
      const EcapeParcelSummary& s = sounding.value().ecape[i];
      ASSERT_FALSE(metpy["lfc_m_agl"].is_null());
      const double lfc = metpy["lfc_m_agl"], lcl = metpy["lcl_m_agl"], cape = metpy["cape"];
      EXPECT_NEAR(s.lfc_m_agl, lfc, 0.25 * lfc);
      EXPECT_GE(s.lfc_m_agl, 0.85 * lcl);
      EXPECT_NEAR(s.cape, cape, 0.12 * cape);
    }
  }
}

// NCAPE is the integral held at 0. The supercell's mid levels have room to
// dilute a rising parcel; in the warm-sector column the mean energy of the
// deep moist layer below stays above the saturated energy of the air from
// the LFC to the EL, so its integral is negative and NCAPE is 0.
TEST_F(ParcelRows, NcapeIsTheIntegralOfTheProfileHeldAtZero) {
  struct Case {
    const char* column;
    bool positive;
  };
  for (const Case c : {Case{"supercell", true}, Case{"isobaric_grib", false}}) {
    const auto sounding = NativeSounding::from_column(column_of(reference()[c.column]["column"]));
    ASSERT_TRUE(sounding.ok());
    const EcapeProfileInputs in = ecape_inputs_from_profile(sounding.value().profile);
    for (std::size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(std::string(c.column) + " " + kKindNames[i]);
      const plumera::EcapeParcelResult run = entraining_run(in, kKinds[i]);
      ASSERT_TRUE(run.lfc && run.el);
      const double integral = ncape_integral(in, *run.lfc, *run.el);
      EXPECT_EQ(integral > 0.0, c.positive) << integral;
      EXPECT_NEAR(sounding.value().ecape[i].ncape, std::max(integral, 0.0), 1e-9 * std::fabs(integral));
    }
  }
}

}  // namespace
}  // namespace ombrix_sounding::bridge
