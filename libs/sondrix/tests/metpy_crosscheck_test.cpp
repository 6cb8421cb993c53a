// Surface-based, mixed-layer and most-unstable parcels, downdraft CAPE and
// the temperature the downdraft reaches at the ground (the sheet's DownT),
// the sounding profile's indices, storm motions and helicity of reference
// soundings against MetPy, computed at test time by
// tests/fixtures/metpy_soundings.py.
//
// The two differ by construction: this module lifts along the Wobus fit of
// the saturated adiabat with its own polynomial vapour pressure and LCL fit,
// samples layers every 1 hPa, and integrates buoyancy in height; MetPy
// integrates the pseudo-adiabat and the buoyancy in ln p. The tolerances
// allow for that: the LCL within 3 hPa, CAPE within 10 % on these strongly
// unstable soundings, downdraft CAPE within 25 % (MetPy's source is the
// lowest theta-e level, not a 100 hPa layer mean). CIN is compared with
// MetPy's from plain temperatures (its LCL and LFC come from the
// temperatures it is handed, which the virtual ones would shift) within
// 25 J/kg or 20 %, whichever is larger: one sounding has a strong cap.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "sondrix/params/cape.hpp"
#include "sondrix/params/indices.hpp"
#include "sondrix/profile/columns.hpp"
#include "sondrix/profile/profile.hpp"
#include "sondrix/render/compositor.hpp"
#include "sondrix/winds/winds.hpp"

namespace fs = std::filesystem;
namespace cape = sondrix::params::cape;
using nlohmann::json;

namespace {

// Runs the reference script once per build (each test process reuses a
// result newer than the script) and parses its JSON.
const json& reference() {
  static const json ref = [] {
    const fs::path script = fs::path(OMBRIX_TEST_DIR) / "fixtures" / "metpy_soundings.py";
    const fs::path out = fs::path(OMBRIX_TEST_BINARY_DIR) / "metpy_soundings.json";
    std::error_code ec;
    const bool fresh = fs::exists(out, ec) && fs::last_write_time(out, ec) >= fs::last_write_time(script, ec);
    if (!fresh) {
      const fs::path tmp = out.string() + ".tmp-" + std::to_string(::getpid());
      const std::string cmd =
          std::string("\"") + OMBRIX_PYTHON + "\" \"" + script.string() + "\" \"" + tmp.string() + "\"";
      if (std::system(cmd.c_str()) != 0) return json();
      fs::rename(tmp, out, ec);
    }
    std::ifstream in(out);
    return in ? json::parse(in) : json();
  }();
  return ref;
}

cape::Profile profile_of(const json& s) {
  return cape::Profile::create(s["p"].get<std::vector<double>>(), s["z"].get<std::vector<double>>(),
                               s["t"].get<std::vector<double>>(), s["td"].get<std::vector<double>>(), 0);
}

class MetPyCrossCheck : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(reference().is_null()) << "MetPy reference script failed (is metpy installed?)"; }
};

TEST_F(MetPyCrossCheck, ParcelsAgreeWithinTheFormulasDifferences) {
  struct Kind {
    const char* key;
    cape::ParcelKind kind;
  };
  const Kind kinds[] = {{"sb", cape::ParcelKind::surface()},
                        {"ml", cape::ParcelKind::mixed_layer(100.0)},
                        {"mu", cape::ParcelKind::most_unstable(300.0)}};
  for (const json& s : reference()["soundings"]) {
    const cape::Profile profile = profile_of(s);
    for (const Kind& k : kinds) {
      SCOPED_TRACE(s["name"].get<std::string>() + " " + k.key);
      const json& m = s[k.key];
      const cape::ParcelLevel parcel = cape::define_parcel(profile, k.kind);
      const cape::ParcelResult r = cape::parcelx(profile, parcel);
      const double mcape = m["cape"];
      EXPECT_NEAR(r.lcl_pres, double(m["lcl_p"]), 3.0);
      EXPECT_NEAR(r.cape, mcape, 0.10 * mcape);
      const double mcin = m["cin_plain"];
      EXPECT_NEAR(r.cin, mcin, std::max(25.0, 0.2 * std::fabs(mcin)));
      if (std::string(k.key) == "ml") {
        // The same layer means, by 1 hPa samples here and by MetPy's
        // pressure-weighted integral there.
        EXPECT_NEAR(parcel.tmpc, double(m["t"]), 0.3);
        EXPECT_NEAR(parcel.dwpc, double(m["td"]), 0.5);
      }
      if (std::string(k.key) == "mu") {
        EXPECT_NEAR(parcel.pres, double(m["p"]), 10.0);
      }
    }
  }
}

sondrix::profile::Profile sounding_of(const json& s) {
  auto r = sondrix::profile::Profile::from_uv(
      s["p"].get<std::vector<double>>(), s["z"].get<std::vector<double>>(), s["t"].get<std::vector<double>>(),
      s["td"].get<std::vector<double>>(), s["u"].get<std::vector<double>>(), s["v"].get<std::vector<double>>(), {},
      {"", "", std::nan(""), std::nan(""), std::nan("")});
  return std::move(r).value();
}

// DownT on the sheet is the temperature the downdraft reaches at the ground:
// the surface end of MetPy's descent, from its own source (the lowest theta-e
// level rather than a 100 hPa layer) down its pseudo-adiabat: within 0.5 degC.
TEST_F(MetPyCrossCheck, DowndraftSurfaceTemperature) {
  namespace sc = sondrix::render::compositor;
  for (const json& s : reference()["soundings"]) {
    SCOPED_TRACE(s["name"].get<std::string>());
    const sondrix::profile::Profile p = sounding_of(s);
    const double downt = sc::build_param_table(p, sc::compute_all_params(p)).dwn_t;
    EXPECT_NEAR(downt, double(s["downdraft_surface_t"]), 0.5);
  }
}

TEST_F(MetPyCrossCheck, DowndraftCape) {
  for (const json& s : reference()["soundings"]) {
    SCOPED_TRACE(s["name"].get<std::string>());
    const cape::DcapeResult d = cape::dcape(profile_of(s));
    const double m = s["dcape"];
    EXPECT_TRUE(std::isfinite(d.dcape_value));
    EXPECT_NEAR(d.dcape_value, m, 0.25 * m);
  }
}


// Indices read at mandatory levels interpolated the same way agree closely;
// precipitable water integrates every 1 hPa here and over the levels there;
// the Bunkers motions differ by design (the non-parcel form: a plain 0-6 km
// mean and the surface-to-6 km shear, against MetPy's pressure-weighted mean
// and 0-500 m to 5.5-6 km shear), so they agree within 2 knots; helicity
// about one storm motion differs only by the 1 hPa sampling (1 %). The
// wet-bulb temperature here solves for Bolton's theta-e, MetPy lifts along
// its moist adiabat: 0.2 degC.
TEST_F(MetPyCrossCheck, SoundingIndicesMotionsAndHelicity) {
  namespace si = sondrix::params::indices;
  namespace sw = sondrix::winds;
  for (const json& s : reference()["soundings"]) {
    SCOPED_TRACE(s["name"].get<std::string>());
    const json& m = s["winds"];
    const sondrix::profile::Profile p = sounding_of(s);
    EXPECT_NEAR(*si::k_index(p), double(m["k_index"]), 0.05);
    EXPECT_NEAR(*si::t_totals(p), double(m["total_totals"]), 0.05);
    EXPECT_NEAR(*si::precip_water(p), double(m["precip_water_in"]), 0.005 * double(m["precip_water_in"]));
    EXPECT_NEAR(sondrix::profile::wetbulb(p.pres[0], p.tmpc[0], p.dwpc[0]), double(m["sfc_wetbulb"]), 0.2);
    EXPECT_NEAR(p.wetbulb[0], double(m["sfc_wetbulb"]), 0.2);
    EXPECT_NEAR(p.thetae[0], double(m["sfc_thetae"]), 0.1);

    const auto motion = sw::non_parcel_bunkers_motion(p);
    ASSERT_TRUE(motion.ok());
    EXPECT_NEAR(motion.value().first.first, double(m["bunkers_right"][0]), 2.0);
    EXPECT_NEAR(motion.value().first.second, double(m["bunkers_right"][1]), 2.0);
    EXPECT_NEAR(motion.value().second.first, double(m["bunkers_left"][0]), 2.0);
    EXPECT_NEAR(motion.value().second.second, double(m["bunkers_left"][1]), 2.0);

    const double su = m["srh_storm"][0], sv = m["srh_storm"][1];
    for (const auto& [depth, key] : {std::pair{1000.0, "srh_0_1km"}, std::pair{3000.0, "srh_0_3km"}}) {
      const auto h = sw::helicity(p, false, 0.0, depth, su, sv, -1.0);
      ASSERT_TRUE(h.ok());
      const double expected = m[key];
      EXPECT_NEAR(h.value().total, expected, 0.01 * std::fabs(expected)) << key;
    }
  }
}

}  // namespace
