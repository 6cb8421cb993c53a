// The windowed report's JSON object value and the batch's input downloads for the run manifest.
#include <algorithm>
#include <map>

#include "ombrix_core/text.hpp"
#include "ombrix_products/error.hpp"
#include "ombrix_products/windowed/render.hpp"

namespace ombrix_products::windowed {

namespace {

using Json = nlohmann::json;

// Gives the path as text for the report and throws a ProductsError of the JSON kind when its bytes
// are not UTF-8. The check is made here because the JSON library stores any bytes in a string and
// only complains when the value is printed, far from the path that caused it.
std::string path_text(const std::filesystem::path& path) {
  std::string text = path.string();
  if (!ombrix_core::is_valid_utf8(text)) throw ProductsError::json("path contains invalid UTF-8 characters");
  return text;
}

// The ordered forms print their keys in member order; the report value sorts them.
Json sorted(const nlohmann::ordered_json& ordered) { return Json::parse(ordered.dump()); }

// Each record is written by its own ordered to_json and then re-parsed into the key-sorted form.
// The list keeps its order, and an empty one gives [] rather than null.
Json hour_fetches(const std::vector<HrrrWindowedHourFetchInfo>& fetches) {
  Json out = Json::array();
  for (const auto& f : fetches) {
    nlohmann::ordered_json j;
    to_json(j, f);
    out.push_back(sorted(j));
  }
  return out;
}

Json shared_timing_value(const HrrrWindowedSharedTiming& t) {
  Json j = Json::object();
  j["fetch_geometry_ms"] = t.fetch_geometry_ms;
  j["decode_geometry_ms"] = t.decode_geometry_ms;
  j["project_ms"] = t.project_ms;
  j["fetch_surface_ms"] = t.fetch_surface_ms;
  j["decode_surface_ms"] = t.decode_surface_ms;
  j["fetch_nat_ms"] = t.fetch_nat_ms;
  j["decode_nat_ms"] = t.decode_nat_ms;
  j["fetch_wind_ms"] = t.fetch_wind_ms;
  j["decode_wind_ms"] = t.decode_wind_ms;
  j["fetch_temp_ms"] = t.fetch_temp_ms;
  j["decode_temp_ms"] = t.decode_temp_ms;
  j["geometry_fetch_cache_hit"] = t.geometry_fetch_cache_hit;
  j["geometry_decode_cache_hit"] = t.geometry_decode_cache_hit;
  j["map_hour_shared"] = t.map_hour_shared;
  j["surface_hours_loaded"] = t.surface_hours_loaded;
  j["nat_hours_loaded"] = t.nat_hours_loaded;
  j["wind_hours_loaded"] = t.wind_hours_loaded;
  j["temp_hours_loaded"] = t.temp_hours_loaded;
  // The key is present either way: a run without a geometry fetch reports null here.
  if (t.geometry_fetch) {
    const auto& g = *t.geometry_fetch;
    j["geometry_fetch"] = Json{{"planned_product", g.planned_product},
                               {"fetched_product", g.fetched_product},
                               {"requested_source", g.requested_source.variant_name()},
                               {"resolved_source", g.resolved_source.variant_name()},
                               {"resolved_url", g.resolved_url}};
  } else {
    j["geometry_fetch"] = nullptr;
  }
  // Unlike geometry_fetch above, this key is left out altogether when there is no identity, so
  // readers must test for its presence.
  if (t.geometry_input_fetch) {
    nlohmann::ordered_json identity;
    to_json(identity, *t.geometry_input_fetch);
    j["geometry_input_fetch"] = sorted(identity);
  }
  j["surface_hour_fetches"] = hour_fetches(t.surface_hour_fetches);
  j["uh_hour_fetches"] = hour_fetches(t.uh_hour_fetches);
  j["wind_hour_fetches"] = hour_fetches(t.wind_hour_fetches);
  j["temp_hour_fetches"] = hour_fetches(t.temp_hour_fetches);
  return j;
}

Json product_value(const HrrrWindowedRenderedProduct& p) {
  // window_hours starts as null so that the key exists for every product; the next statement
  // overwrites it when the product has a window.
  Json metadata{{"strategy", p.metadata.strategy},
                {"contributing_forecast_hours", p.metadata.contributing_forecast_hours},
                {"window_hours", nullptr}};
  if (p.metadata.window_hours) metadata["window_hours"] = *p.metadata.window_hours;
  return Json{{"product", variant_name(p.product)},
              {"output_path", path_text(p.output_path)},
              {"timing",
               Json{{"compute_ms", p.timing.compute_ms}, {"render_ms", p.timing.render_ms}, {"total_ms", p.timing.total_ms}}},
              {"metadata", std::move(metadata)}};
}

// Returns a reference into t, not a copy, so t must outlive its use. SurfaceSnapshot leaves the
// switch and takes the temperature list below.
const std::vector<HrrrWindowedHourFetchInfo>& family_fetches(WindowedInputFamily family,
                                                             const HrrrWindowedSharedTiming& t) {
  switch (family) {
    case WindowedInputFamily::Apcp: return t.surface_hour_fetches;
    case WindowedInputFamily::Uh: return t.uh_hour_fetches;
    case WindowedInputFamily::Wind10m: return t.wind_hour_fetches;
    case WindowedInputFamily::SurfaceSnapshot: break;
  }
  return t.temp_hour_fetches;
}

}  // namespace

// Products and blockers keep the report's order, while object keys come out sorted. A single
// output path that is not UTF-8 makes the whole conversion throw, through path_text.
nlohmann::json to_json_value(const HrrrWindowedBatchReport& report) {
  Json j = Json::object();
  j["date_yyyymmdd"] = report.date_yyyymmdd;
  j["cycle_utc"] = report.cycle_utc;
  j["forecast_hour"] = report.forecast_hour;
  j["source"] = report.source.variant_name();
  nlohmann::ordered_json domain;
  shared_context::to_json(domain, report.domain);
  j["domain"] = sorted(domain);
  j["shared_timing"] = shared_timing_value(report.shared_timing);
  // Set before the loop so that a report with no products still carries an empty array; blockers
  // are treated the same way.
  j["products"] = Json::array();
  for (const auto& p : report.products) j["products"].push_back(product_value(p));
  j["blockers"] = Json::array();
  for (const auto& b : report.blockers) j["blockers"].push_back(Json{{"product", variant_name(b.product)}, {"reason", b.reason}});
  j["total_ms"] = report.total_ms;
  return j;
}

// Picks from the product's family list the fetches whose hour is among its contributing hours:
// with hours {2, 3} and fetches for 1, 2 and 3, the last two are returned, in fetch order. The
// pointers refer into timing, so they are valid only while it lives and its lists are unchanged;
// never pass a temporary.
std::vector<const HrrrWindowedHourFetchInfo*> windowed_product_contributing_fetches(
    const HrrrWindowedRenderedProduct& product, const HrrrWindowedSharedTiming& timing) {
  const auto& hours = product.metadata.contributing_forecast_hours;
  std::vector<const HrrrWindowedHourFetchInfo*> out;
  for (const auto& fetch : family_fetches(input_family(product.product), timing)) {
    if (std::find(hours.begin(), hours.end(), fetch.hour) != hours.end()) out.push_back(&fetch);
  }
  return out;
}

// Keys come in the order first met and without repeats: fetches keyed b, a, b give {b, a}. Hours
// without an input identity are skipped, so there may be fewer keys than contributing hours.
std::vector<std::string> windowed_product_input_fetch_keys(const HrrrWindowedRenderedProduct& product,
                                                           const HrrrWindowedSharedTiming& timing) {
  std::vector<std::string> keys;
  for (const auto* contributing : windowed_product_contributing_fetches(product, timing)) {
    const auto& fetch = *contributing;
    if (!fetch.input_fetch) continue;
    if (std::find(keys.begin(), keys.end(), fetch.input_fetch->fetch_key) == keys.end()) {
      keys.push_back(fetch.input_fetch->fetch_key);
    }
  }
  return keys;
}

std::vector<publication::PublishedFetchIdentity> collect_windowed_input_fetches(const HrrrWindowedBatchReport& report) {
  const auto& t = report.shared_timing;
  std::map<std::string, publication::PublishedFetchIdentity> kept;  // byte order of the key
  // emplace does nothing when the key is already there, so the first identity kept under a key
  // wins. The geometry fetch goes first and therefore takes precedence over an hour fetch with the
  // same key.
  const auto keep = [&](const publication::PublishedFetchIdentity& identity) { kept.emplace(identity.fetch_key, identity); };
  if (t.geometry_input_fetch) keep(*t.geometry_input_fetch);
  // The braces hold pointers so that the four lists are walked in place instead of copied.
  for (const auto* list : {&t.surface_hour_fetches, &t.uh_hour_fetches, &t.wind_hour_fetches, &t.temp_hour_fetches}) {
    for (const auto& fetch : *list) {
      if (fetch.input_fetch) keep(*fetch.input_fetch);
    }
  }
  std::vector<publication::PublishedFetchIdentity> out;
  // Moving the identity out leaves the map's own copy of the key intact, and the map is dropped
  // right after. The result is thus sorted by key, whatever order the hours were loaded in.
  for (auto& [key, identity] : kept) out.push_back(std::move(identity));
  return out;
}

}  // namespace ombrix_products::windowed
