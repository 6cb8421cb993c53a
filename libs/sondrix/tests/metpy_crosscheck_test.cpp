// Surface-based, mixed-layer and most-unstable parcels and downdraft CAPE of
// reference soundings against MetPy, computed at test time by
// tests/fixtures/metpy_soundings.py.
//
// The two differ by construction: this module lifts along the Wobus fit of
// the saturated adiabat with its own polynomial vapour pressure and LCL fit,
// samples layers every 1 hPa, and integrates buoyancy in height; MetPy
// integrates the pseudo-adiabat and the buoyancy in ln p. The tolerances
// allow for that: the LCL within 3 hPa, CAPE within 10 % on these strongly
// unstable soundings, downdraft CAPE within 25 % (MetPy's source is the
// lowest theta-e level, not a 100 hPa layer mean), CIN, small here, within
// 50 J/kg.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "sondrix/params/cape.hpp"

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
      EXPECT_NEAR(r.cin, double(m["cin"]), 50.0);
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

TEST_F(MetPyCrossCheck, DowndraftCape) {
  for (const json& s : reference()["soundings"]) {
    SCOPED_TRACE(s["name"].get<std::string>());
    const cape::DcapeResult d = cape::dcape(profile_of(s));
    const double m = s["dcape"];
    EXPECT_TRUE(std::isfinite(d.dcape_value));
    EXPECT_NEAR(d.dcape_value, m, 0.25 * m);
  }
}

}  // namespace
