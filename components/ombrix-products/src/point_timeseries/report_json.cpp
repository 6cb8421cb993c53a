/*
 * Turns a point series report and a grid store build report into indented JSON text. Each of the
 * two public functions fills one ordered object, so keys appear in the order they are assigned,
 * and takes the parts both reports share (run, variables, fetches, blockers) from the same
 * helpers. Floating-point values go through number and the finished object through dump. The
 * functions share no state and leave the reports unchanged.
 */
#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "ombrix_products/point_timeseries/report.hpp"

namespace ombrix_products::point_timeseries {
namespace {

using Json = nlohmann::ordered_json;

// Non-finite numbers have no JSON form: they print as null.
Json number(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

Json run_json(const PointTimeseriesRun& run) {
  Json j = Json::object();
  j["model"] = run.model.variant_name();
  j["date_yyyymmdd"] = run.date_yyyymmdd;
  j["cycle_utc"] = run.cycle_utc;
  j["source"] = run.source.variant_name();
  j["surface_product"] = run.surface_product;
  return j;
}

Json variables_json(const std::vector<PointTimeseriesVariableDescriptor>& variables) {
  Json list = Json::array();
  for (const auto& v : variables) {
    Json j = Json::object();
    j["slug"] = v.slug;
    j["label"] = v.label;
    j["units"] = v.units;
    list.push_back(std::move(j));
  }
  return list;
}

// A row without a grid point keeps its key, with null as the value.
Json grid_point_json(const std::optional<PointTimeseriesGridPoint>& point) {
  if (!point) return nullptr;
  Json j = Json::object();
  j["grid_index"] = point->grid_index;
  j["i"] = point->i;
  j["j"] = point->j;
  j["lat_deg"] = number(point->lat_deg);
  j["lon_deg"] = number(point->lon_deg);
  j["distance_score"] = number(point->distance_score);
  return j;
}

Json hour_json(const PointTimeseriesHour& hour) {
  Json j = Json::object();
  j["forecast_hour"] = hour.forecast_hour;
  j["valid_time_utc"] = hour.valid_time_utc;
  j["grid_point"] = grid_point_json(hour.grid_point);
  // Sorted as a copy, since the report is constant. The ordered object keeps insertion order, so
  // without the sort the keys would follow the order of the report's list.
  auto sorted = hour.values;
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Json values = Json::object();
  // An absent value and a non-finite one both print as null, and the key stays in either case.
  for (const auto& [key, value] : sorted) values[key] = value ? number(*value) : Json(nullptr);
  j["values"] = std::move(values);
  if (!hour.missing.empty()) j["missing"] = hour.missing;
  return j;
}

Json fetches_json(const std::vector<PointTimeseriesFetchInfo>& fetches) {
  Json list = Json::array();
  for (const auto& f : fetches) {
    Json j = Json::object();
    j["forecast_hour"] = f.forecast_hour;
    j["product"] = f.product;
    j["resolved_source"] = f.resolved_source.variant_name();
    j["resolved_url"] = f.resolved_url;
    j["fetch_cache_hit"] = f.fetch_cache_hit;
    j["bytes_len"] = f.bytes_len;
    j["fetch_ms"] = f.fetch_ms;
    // As load_hour_fields measures it, this includes the time spent looking in the field cache,
    // not just the decoding.
    j["extract_ms"] = f.extract_ms;
    // Hits and misses from load_hour_fields add up to the number of selectors asked for in that
    // hour.
    j["selected_field_cache_hits"] = f.selected_field_cache_hits;
    j["selected_field_cache_misses"] = f.selected_field_cache_misses;
    list.push_back(std::move(j));
  }
  return list;
}

Json blockers_json(const std::vector<PointTimeseriesBlocker>& blockers) {
  Json list = Json::array();
  for (const auto& b : blockers) {
    Json j = Json::object();
    // Both sides are made Json because the conditional operator needs one common type. A blocker
    // for a whole hour, such as a failed load, has no variable and prints null there.
    j["forecast_hour"] = b.forecast_hour ? Json(*b.forecast_hour) : Json(nullptr);
    j["variable"] = b.variable ? Json(*b.variable) : Json(nullptr);
    j["reason"] = b.reason;
    list.push_back(std::move(j));
  }
  return list;
}

// Texts that are not UTF-8 (a caller's variable name never reaches a report, but a URL or
// reason could carry one) are replaced, not refused: the report is still worth having.
std::string dump(const Json& j) { return j.dump(2, ' ', false, Json::error_handler_t::replace); }

}  // namespace

// Optional parts are left out when empty, so a reader must not expect "fetches" or "blockers" to
// be present. A report sampled from a grid store has neither, as sampling fills neither list.
std::string to_json_text(const PointTimeseriesReport& report) {
  Json j = Json::object();
  j["schema_version"] = report.schema_version;
  j["run"] = run_json(report.run);
  // A braced list of pairs that each start with a string becomes a JSON object, not an array.
  j["point"] = Json{{"lat_deg", number(report.point.lat_deg)}, {"lon_deg", number(report.point.lon_deg)}};
  j["method"] = ombrix_core::text_form(report.method);
  j["variables"] = variables_json(report.variables);
  Json hours = Json::array();
  for (const auto& h : report.hours) hours.push_back(hour_json(h));
  j["hours"] = std::move(hours);
  if (!report.fetches.empty()) j["fetches"] = fetches_json(report.fetches);
  if (!report.blockers.empty()) j["blockers"] = blockers_json(report.blockers);
  j["total_ms"] = report.total_ms;
  return dump(j);
}

// Unlike in the point report, "fetches" is written even when it is an empty list; "blockers" is
// still dropped when empty.
std::string to_json_text(const PointTimeseriesGridStoreBuildReport& report) {
  Json j = Json::object();
  j["schema_version"] = report.schema_version;
  j["store_id"] = report.store_id;
  j["run"] = run_json(report.run);
  Json bounds = Json::object();
  // The bounds array is ordered west, east, south, north; naming the edges spares the reader that
  // order.
  bounds["west_lon_deg"] = number(report.bounds[0]);
  bounds["east_lon_deg"] = number(report.bounds[1]);
  bounds["south_lat_deg"] = number(report.bounds[2]);
  bounds["north_lat_deg"] = number(report.bounds[3]);
  j["bounds"] = std::move(bounds);
  j["variables"] = variables_json(report.variables);
  j["requested_forecast_hours"] = report.requested_forecast_hours;
  // Can differ from the requested hours both ways: blocked hours are absent, and hours fetched in
  // addition for the variables are listed.
  j["loaded_forecast_hours"] = report.loaded_forecast_hours;
  j["grid_points"] = report.grid_points;
  j["fetches"] = fetches_json(report.fetches);
  if (!report.blockers.empty()) j["blockers"] = blockers_json(report.blockers);
  j["memory_bytes_estimate"] = report.memory_bytes_estimate;
  j["total_ms"] = report.total_ms;
  return dump(j);
}

}  // namespace ombrix_products::point_timeseries
