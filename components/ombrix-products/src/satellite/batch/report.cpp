// The JSON form of the satellite batch report: the report file and the Python reply are the
// same text.
#include <cmath>

#include "ombrix_products/lightning.hpp"
#include "ombrix_products/publication.hpp"
#include "ombrix_products/satellite/batch.hpp"

namespace ombrix_products::satellite::batch {

namespace {

using Json = nlohmann::ordered_json;
using publication::path_json_text;

// JSON has no form for NaN or infinity, so such values become null and the document stays valid.
Json number(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// Starts as an explicit array, so the result is a list in the order of MapBounds.
Json bounds_json(const MapBounds& b) {
  Json out = Json::array();
  for (const double v : b) out.push_back(number(v));
  return out;
}

// Converted to nanoseconds so that both overloads share one formatter and times of either kind
// come out in the same form.
Json time_json(goes::UtcMillis t) { return lightning::format_utc(std::chrono::time_point_cast<std::chrono::nanoseconds>(t)); }
Json time_json(lightning::UtcNanos t) { return lightning::format_utc(t); }

Json overlay_json(const MapboxImageOverlay& o) {
  Json corners = Json::array();
  // Each corner is written as longitude, then latitude; readers depend on that order.
  for (const auto& [lon, lat] : o.coordinates) corners.push_back(Json::array({number(lon), number(lat)}));
  return Json{{"overlay_type", o.overlay_type},
              {"bounds", bounds_json(o.bounds)},
              {"coordinates", std::move(corners)},
              {"opacity", number(o.opacity)},
              {"timestamp", time_json(o.timestamp)}};
}

Json artifact_json(const GoesSatelliteArtifact& a) {
  // ordered_json keeps insertion order, so the order of these entries is the order in the output.
  // An artifact without a band still has the key, with null as its value.
  return Json{{"product", a.product},
              {"title", a.title},
              {"kind", a.kind},
              {"band", a.band ? Json(*a.band) : Json(nullptr)},
              {"satellite", a.satellite},
              {"scan_time_utc", time_json(a.scan_time_utc)},
              {"product_time_utc", time_json(a.product_time_utc)},
              {"domain", a.domain},
              {"domain_label", a.domain_label},
              {"bounds", bounds_json(a.bounds)},
              {"resolution", a.resolution},
              {"png_path", path_json_text(a.png_path)},
              {"source_keys", a.source_keys},
              {"generated_at_utc", time_json(a.generated_at_utc)},
              {"mapbox_overlay", overlay_json(a.mapbox_overlay)},
              {"timing_ms", a.timing_ms}};
}

Json source_file_json(const GoesSourceFile& f) {
  return Json{{"key", f.key},
              {"url", f.url},
              {"size_bytes", f.size_bytes},
              {"last_modified", f.last_modified},
              {"local_path", path_json_text(f.local_path)},
              {"cache_hit", f.cache_hit}};
}

}  // namespace

// The name and signature let nlohmann's own conversion find this function, for ordered_json only.
// Whatever j held before is replaced.
void to_json(Json& j, const GoesSatelliteBatchReport& r) {
  Json channels = Json::object();
  // JSON object keys must be strings, so channel 13 is stored under "13". Entries follow the
  // iteration order of channel_files.
  for (const auto& [channel, file] : r.channel_files) channels[std::to_string(channel)] = source_file_json(file);
  Json artifacts = Json::array();
  for (const auto& a : r.artifacts) artifacts.push_back(artifact_json(a));
  // nlohmann reads a braced list as an object only if every element is a pair starting with a
  // string. One entry of another form would turn the whole report into an array. The nested timing
  // object relies on the same rule.
  j = Json{{"ok", r.ok},
           {"skipped", r.skipped},
           {"generated_at_utc", time_json(r.generated_at_utc)},
           {"satellite", r.satellite},
           {"source_bucket", r.source_bucket},
           {"abi_product", r.abi_product},
           {"scan_id", r.scan_id},
           {"scan_time_utc", time_json(r.scan_time_utc)},
           {"scan_end_time_utc", time_json(r.scan_end_time_utc)},
           {"domain", r.domain},
           {"domain_label", r.domain_label},
           {"bounds", bounds_json(r.bounds)},
           {"width", r.width},
           {"height", r.height},
           {"products", r.products},
           {"source_keys", r.source_keys},
           {"glm_source_keys", r.glm_source_keys},
           {"channel_files", std::move(channels)},
           {"artifacts", std::move(artifacts)},
           {"report_path", r.report_path ? Json(path_json_text(*r.report_path)) : Json(nullptr)},
           {"timing",
            {{"discovery_ms", r.timing.discovery_ms},
             {"abi_download_ms", r.timing.abi_download_ms},
             {"glm_download_ms", r.timing.glm_download_ms},
             {"render_ms", r.timing.render_ms},
             {"total_ms", r.timing.total_ms}}}};
}

// Builds the tree through to_json, so a field added there reaches this text without a change here.
std::string report_json_text(const GoesSatelliteBatchReport& report) {
  Json j;
  to_json(j, report);
  return publication::pretty_json(j);
}

}  // namespace ombrix_products::satellite::batch
