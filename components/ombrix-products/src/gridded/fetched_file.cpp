/*
 * Reports how a planned fetch turned out and writes that report, and the timings of a surface and
 * pressure load, as JSON. runtime_info joins the plan with the request that was made and the
 * result that came back. The JSON keys appear in the order they are assigned, because ordered_json
 * keeps insertion order.
 */
#include "ombrix_products/gridded/fetched_file.hpp"

#include "ombrix_core/json_forms.hpp"

namespace ombrix_products::gridded {

// The plan must be the one this file was fetched for, as nothing here compares the two. Without a
// source override the requested source is reported as the resolved one, so the two then agree.
FetchRuntimeInfo FetchedModelFile::runtime_info(const PlannedFetch& planned) const {
  const ombrix_io::FetchResult& result = fetched.result;
  return FetchRuntimeInfo{
      .planned_bundle = std::string(ombrix_core::display(planned.bundle)),
      .planned_family = std::string(planner::display(planned.family)),
      .planned_product = planned.product,
      .resolved_native_product = planned.product,
      .fetched_product = request.request.product,
      .requested_source = request.source_override.value_or(result.resolved_source),
      .resolved_source = result.resolved_source,
      .resolved_url = result.resolved_url,
  };
}

void to_json(nlohmann::ordered_json& j, const FetchRuntimeInfo& info) {
  // Starting from a fresh object drops whatever j held before.
  j = nlohmann::ordered_json::object();
  j["planned_bundle"] = info.planned_bundle;
  j["planned_family"] = info.planned_family;
  j["planned_product"] = info.planned_product;
  j["resolved_native_product"] = info.resolved_native_product;
  j["fetched_product"] = info.fetched_product;
  j["requested_source"] = info.requested_source;
  j["resolved_source"] = info.resolved_source;
  j["resolved_url"] = info.resolved_url;
}

void to_json(nlohmann::ordered_json& j, const SharedTiming& timing) {
  j = nlohmann::ordered_json::object();
  j["fetch_surface_ms"] = timing.fetch_surface_ms;
  j["fetch_pressure_ms"] = timing.fetch_pressure_ms;
  j["decode_surface_ms"] = timing.decode_surface_ms;
  j["decode_pressure_ms"] = timing.decode_pressure_ms;
  j["fetch_surface_cache_hit"] = timing.fetch_surface_cache_hit;
  j["fetch_pressure_cache_hit"] = timing.fetch_pressure_cache_hit;
  j["decode_surface_cache_hit"] = timing.decode_surface_cache_hit;
  j["decode_pressure_cache_hit"] = timing.decode_pressure_cache_hit;
  j["surface_fetch"] = timing.surface_fetch;
  j["pressure_fetch"] = timing.pressure_fetch;
}

}  // namespace ombrix_products::gridded
