// The satellite batch's pure parts: product names, the bucket a satellite text selects, folder
// names, the refusals made before any request, and the report's JSON form. The batch itself runs
// against the loopback stand-in store in the Python module's tests.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ombrix_products/error.hpp"
#include "ombrix_products/satellite/batch.hpp"

namespace ombrix_products::satellite::batch {
namespace {

using Kind = GoesSatelliteProduct::Kind;
using namespace std::chrono_literals;

// Runs the call and turns its outcome into text: the display form of a ProductsError, or "(no
// error)" when it returns. Another exception type is not caught here, so it fails the running test
// instead of being compared as a message.
std::string error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const ProductsError& e) {
    return e.display();
  }
  return "(no error)";
}

// Parsing ignores letter case and surrounding white space, and treats space, hyphen and underscore
// alike. Several older or shorter names share one slug, and a channel may be written with or
// without its leading zero or a plus sign.
TEST(SatelliteProducts, NamesAliasesAndChannelForms) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"GeoColor", "goes_geocolor"},           {"GEOCOLOR", "goes_geocolor"},
      {"geo-color", "goes_geocolor"},          {"Geo Color", "goes_geocolor"},
      {"  geocolor\t", "goes_geocolor"},       {"natural_color", "goes_geocolor"},
      {"goes_natural_color_rgb", "goes_geocolor"},
      {"day_cloud_phase", "goes_day_night_cloud_micro_combo_rgb"},
      {"goes_day_cloud_phase_rgb", "goes_day_night_cloud_micro_combo_rgb"},
      {"glm-fed-geocolor", "goes_glm_fed_geocolor"}, {"Air Mass", "goes_airmass_rgb"},
      {"fire_temp", "goes_fire_temperature_rgb"},  {"dust", "goes_dust_rgb"},
      {"C13", "goes_abi_band_13"},             {"c013", "goes_abi_band_13"},
      {"c+13", "goes_abi_band_13"},            {"band13", "goes_abi_band_13"},
      {"band_13", "goes_abi_band_13"},         {"Band 13", "goes_abi_band_13"},
      {"band-13", "goes_abi_band_13"},         {"abi_band_13", "goes_abi_band_13"},
      {"ABI-Band-13", "goes_abi_band_13"},     {"goes_abi_band_07", "goes_abi_band_07"},
      {"c1", "goes_abi_band_01"},              {"band16", "goes_abi_band_16"},
  };
  for (const auto& [text, slug] : cases) {
    EXPECT_EQ(GoesSatelliteProduct::parse(text).slug(), slug) << text;
  }
  // Refused texts include numbers outside 1 to 16, a prefix without a number, and near misses. 256
  // does not fit in eight bits and must be refused, not wrapped to 0. A space between the digits,
  // as in "c1 3", is not skipped either.
  for (const std::string text : {"c0", "c17", "c256", "c-1", "band", "band_", "c", "", "   ", "ch13", "cloud",
                                 "c1 3", "goes_abi_band_+", "geocolour"}) {
    // The message ends with the text exactly as it was given, so three spaces come back as three
    // spaces even though parsing trims them.
    EXPECT_EQ(error_of([&] { GoesSatelliteProduct::parse(text); }), "unknown GOES satellite product: " + text);
  }
}

TEST(SatelliteProducts, DefaultListTitlesAndChannels) {
  // Dust at index 6 and 23 entries in all leave indices 7 to 22 for what follows, sixteen places
  // that end with band 16. Adding or moving a default product changes these numbers.
  const auto defaults = default_satellite_products();
  ASSERT_EQ(defaults.size(), 23u);
  EXPECT_EQ(defaults.front(), "goes_geocolor");
  EXPECT_EQ(defaults[6], "goes_dust_rgb");
  EXPECT_EQ(defaults.back(), "goes_abi_band_16");
  // A slug must parse to itself, so that a product name taken from this list can be passed in
  // again as a request text.
  for (const auto& slug : defaults) EXPECT_EQ(GoesSatelliteProduct::parse(slug).slug(), slug);

  // The slug pads the channel to two digits but the title does not: "c7" becomes goes_abi_band_07
  // with the title "Band 7".
  const auto band7 = GoesSatelliteProduct::parse("c7");
  EXPECT_EQ(band7.kind(), Kind::AbiBand);
  EXPECT_EQ(band7.title(), "Band 7");
  EXPECT_EQ(band7.required_channels(), std::vector<std::uint8_t>{7});
  const GoesSatelliteProduct combo(Kind::DayNightCloudMicroCombo);
  EXPECT_EQ(combo.required_channels(), (std::vector<std::uint8_t>{2, 5, 7, 13, 15}));
  EXPECT_EQ(GoesSatelliteProduct(Kind::GlmFedGeoColor).title(), "GLM FED3+GeoColor");
  EXPECT_EQ(GoesSatelliteProduct(Kind::FireTemperature).title(), "Fire Temperature");
}

// Short forms are trimmed and matched without regard to case. Satellite 20 is accepted in its full
// bucket form but not as "G20", so the short forms cover fewer satellites than the bucket pattern
// does.
TEST(SatelliteBatch, SatelliteTextsSelectOnlyTheFamilysBuckets) {
  const std::vector<std::pair<std::string, std::string>> accepted = {
      {"goes18", "noaa-goes18"}, {"GOES-18", "noaa-goes18"}, {"  g18 ", "noaa-goes18"}, {"Goes18", "noaa-goes18"},
      {"g16", "noaa-goes16"},    {"GOES19", "noaa-goes19"},  {"noaa-goes17", "noaa-goes17"},
      {"NOAA-GOES20", "noaa-goes20"},
  };
  for (const auto& [text, bucket] : accepted) EXPECT_EQ(satellite_bucket(text), bucket) << text;
  EXPECT_EQ(satellite_short_name("noaa-goes18"), "G18");
  EXPECT_EQ(satellite_short_name("noaa-goes20"), "G20");

  // The whole text has to match: noaa-goes followed by exactly two digits. One digit, three
  // digits, or a valid name with a path or host part after it is refused, not cut down to the part
  // that fits.
  for (const std::string text : {"goes 18", "G20", "goes15", "noaa-goes", "noaa-goes1", "noaa-goes180",
                                 "noaagoes@127.0.0.1:1/../../x", "@127.0.0.1:1/../../x", "noaa-goes18/../x",
                                 "noaa-goes18.evil.example", "", "noaa-goes1x"}) {
    EXPECT_EQ(error_of([&] { satellite_bucket(text); }), "unsupported GOES satellite: " + text);
  }
}

// Letters become lower case, and a run of other characters becomes one underscore, which is
// dropped at either end. "Baja/Sonora (MX)" gives baja_sonora_mx: the space and bracket merge, and
// the closing bracket disappears. The two bytes of "ã" also give a single underscore. When nothing
// is left, the name is "default".
TEST(SatelliteBatch, FolderNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Pacific Southwest", "pacific_southwest"}, {"   ", "default"},  {"", "default"},
      {"Baja/Sonora (MX)", "baja_sonora_mx"},     {"..", "default"},   {"../../etc", "etc"},
      {"São Paulo", "s_o_paulo"},                 {"__a--b__", "a_b"}, {"G18", "g18"},
  };
  for (const auto& [text, folder] : cases) EXPECT_EQ(sanitize_component(text), folder) << text;
}

// South must be strictly below north and both within -90 to 90, the poles included. West may be
// greater than east, as in 170 to -170, because such a box crosses the date line.
TEST(SatelliteBatch, RefusalsBeforeAnyRequest) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string bad_bounds =
      "bounds must be finite [west,east,south,north] with valid latitudes and south < north";
  struct Case {
    // Edits a default request in place, so each case states just the members that differ from an
    // otherwise accepted request. The 1400 in the zero-height message is the default width.
    std::function<void(GoesSatelliteBatchRequest&)> change;
    std::string message;  // empty: accepted
  };
  // The pixel limit is 8192 x 8192 = 67108864. A side of 8193 gives 67125249 pixels and is the
  // smallest square beyond it.
  const std::vector<Case> cases = {
      {[](auto& r) { r.bounds = {-120, -110, 40, 40}; }, bad_bounds},
      {[&](auto& r) { r.bounds = {nan, -110, 30, 40}; }, bad_bounds},
      {[](auto& r) { r.bounds = {-120, -110, 30, 90.5}; }, bad_bounds},
      {[](auto& r) { r.bounds = {-120, -110, -90.5, 40}; }, bad_bounds},
      {[](auto& r) { r.bounds = {-120, -110, -90, 90}; }, ""},
      {[](auto& r) { r.bounds = {170, -170, 30, 40}; }, ""},
      {[](auto& r) { r.products = {"goes_geocolor", "nope"}; }, "unknown GOES satellite product: nope"},
      {[](auto& r) { r.satellite = "goes 18"; }, "unsupported GOES satellite: goes 18"},
      {[](auto& r) { r.height = 0; }, "satellite image size 1400x0 px must be at least 1x1 and at most 67108864 pixels in all"},
      {[](auto& r) { r.width = r.height = 8193; }, "satellite image size 8193x8193 px must be at least 1x1 and at most 67108864 pixels in all"},
      {[](auto& r) { r.glm_lookback_hours = 73; }, "glm_lookback_hours must be between 0 and 72, got 73"},
      {[&](auto& r) { r.glm_max_age_min = nan; }, "glm_max_age_min must be a finite number from 0 to 1440, got nan"},
      {[](auto& r) { r.scan_lookback_hours = 72; r.discovery_retries = 20; r.retry_sleep_ms = 600000; }, ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // A fresh request for each case keeps one case's change from reaching the next.
    GoesSatelliteBatchRequest request;
    cases[i].change(request);
    const std::string got = error_of([&] { validate_request(request); });
    EXPECT_EQ(got, cases[i].message.empty() ? "(no error)" : cases[i].message) << "case " << i;
  }

  // Duplicates by slug are dropped, the first kept, order otherwise unchanged; empty means the defaults.
  GoesSatelliteBatchRequest request;
  // The first three texts share the GeoColor slug and the next two share band 13, so six entries
  // shrink to three. Comparison is by slug after parsing, not by the text given.
  request.products = {"GeoColor", "goes_geocolor", "natural_color", "band 13", "C13", "dust"};
  std::vector<std::string> slugs;
  for (const auto& p : validate_request(request)) slugs.push_back(p.slug());
  EXPECT_EQ(slugs, (std::vector<std::string>{"goes_geocolor", "goes_abi_band_13", "goes_dust_rgb"}));
  request.products.clear();
  EXPECT_EQ(validate_request(request).size(), 23u);
}

TEST(SatelliteBatch, ReportJsonForm) {
  GoesSatelliteBatchReport r;
  // The 300 ms make the start print with a fraction, while the end, 12:00:17 plus 150 s, falls on
  // a whole second and prints as 12:02:47 without one.
  const goes::UtcMillis start = std::chrono::sys_days{std::chrono::May / 1 / 2024} + 12h + 17s + 300ms;
  r.generated_at_utc = std::chrono::sys_days{std::chrono::May / 1 / 2024} + 12h + 5min;
  r.satellite = "G18";
  r.source_bucket = "noaa-goes18";
  r.scan_time_utc = start;
  r.scan_end_time_utc = start - 300ms + 150s;
  r.bounds = {-127.0, -111.0, 30.0, 44.5};
  // Inserted out of order on purpose of the check below: the report must list channels by number,
  // 1, 2, 13, where sorting them as text would give 1, 13, 2.
  for (const int c : {2, 13, 1}) r.channel_files[static_cast<std::uint8_t>(c)] = GoesSourceFile{.key = "k" + std::to_string(c)};
  GoesSatelliteArtifact a;
  a.band = 13;
  // JSON has no NaN, so a bound that is not a number has to appear as null in the report.
  a.bounds = {std::numeric_limits<double>::quiet_NaN(), -111.0, 30.0, 44.5};
  a.mapbox_overlay.coordinates = {{{-127.0, 44.5}, {-111.0, 44.5}, {-111.0, 30.0}, {-127.0, 30.0}}};
  r.artifacts.push_back(a);
  r.timing.total_ms = 42;

  // The ordered JSON type keeps members in document order. The plain nlohmann type would sort them
  // by name, and the comparison of the key order below would mean nothing.
  const auto j = nlohmann::ordered_json::parse(report_json_text(r));
  std::vector<std::string> keys;
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "skipped", "generated_at_utc", "satellite", "source_bucket",
                                            "abi_product", "scan_id", "scan_time_utc", "scan_end_time_utc", "domain",
                                            "domain_label", "bounds", "width", "height", "products", "source_keys",
                                            "glm_source_keys", "channel_files", "artifacts", "report_path",
                                            "timing"}));
  EXPECT_EQ(j["generated_at_utc"], "2024-05-01T12:05:00Z");
  EXPECT_EQ(j["scan_time_utc"], "2024-05-01T12:00:17.300Z");
  EXPECT_EQ(j["scan_end_time_utc"], "2024-05-01T12:02:47Z");
  std::vector<std::string> channels;
  for (const auto& [key, value] : j["channel_files"].items()) channels.push_back(key);
  EXPECT_EQ(channels, (std::vector<std::string>{"1", "2", "13"}));
  EXPECT_TRUE(j["report_path"].is_null());
  EXPECT_EQ(j["artifacts"][0]["band"], 13);
  EXPECT_TRUE(j["artifacts"][0]["bounds"][0].is_null());
  EXPECT_EQ(j["timing"]["total_ms"], 42);

  // These checks look at the raw text, since parsing would hide the layout: two-space indentation,
  // whole numbers keeping their ".0", empty lists on one line, and no line break at the end.
  const std::string text = report_json_text(r);
  EXPECT_NE(text.find("\"bounds\": [\n    -127.0,\n    -111.0,\n    30.0,\n    44.5\n  ]"), std::string::npos);
  EXPECT_NE(text.find("\"opacity\": 0.78"), std::string::npos);
  EXPECT_NE(text.find("\"glm_source_keys\": []"), std::string::npos);
  EXPECT_NE(text.back(), '\n');

  // The byte 0xFF cannot occur in UTF-8. Such a path makes the whole report fail with a
  // ProductsError; the byte is neither dropped nor replaced.
  r.artifacts[0].png_path = std::string("/tmp/\xff.png");
  EXPECT_EQ(error_of([&] { report_json_text(r); }), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace ombrix_products::satellite::batch
