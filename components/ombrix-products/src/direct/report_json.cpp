// JSON forms of the direct batch report. Plain (sorted) objects: the report's
// keys come out in name order at every level.
#include <string>

#include "ombrix_products/direct/render.hpp"

namespace ombrix_products::direct {

namespace {

using Json = nlohmann::json;

}  // namespace

// RenderStateTiming belongs to the renderer's namespace, where argument-dependent lookup would not
// find a to_json declared here. It therefore gets a named function, which the overload for
// DirectRenderTiming calls explicitly.
Json state_timing_json(const ombrix_render::render::RenderStateTiming& t) {
  return Json{{"validate_ms", t.validate_ms},           {"data_buffer_ms", t.data_buffer_ms},
              {"projected_grid_ms", t.projected_grid_ms}, {"projected_lines_ms", t.projected_lines_ms},
              {"projected_polygons_ms", t.projected_polygons_ms}, {"contour_prep_ms", t.contour_prep_ms},
              {"barb_prep_ms", t.barb_prep_ms},         {"state_prep_ms", t.state_prep_ms}};
}

// A named function for the same reason as the state timing. total_ms is copied like the other
// entries and not added up here, so the parts need not sum to it.
Json image_timing_json(const ombrix_render::render::RenderImageTiming& t) {
  return Json{{"layout_ms", t.layout_ms},
              {"background_ms", t.background_ms},
              {"polygon_fill_ms", t.polygon_fill_ms},
              {"projected_pixel_ms", t.projected_pixel_ms},
              {"rasterize_ms", t.rasterize_ms},
              {"raster_blit_ms", t.raster_blit_ms},
              {"linework_ms", t.linework_ms},
              {"contour_ms", t.contour_ms},
              {"barb_ms", t.barb_ms},
              {"outside_frame_clear_ms", t.outside_frame_clear_ms},
              {"chrome_ms", t.chrome_ms},
              {"colorbar_ms", t.colorbar_ms},
              {"downsample_ms", t.downsample_ms},
              {"postprocess_ms", t.postprocess_ms},
              {"total_ms", t.total_ms}};
}

// IndexedSubset is tested for and any other value gets the whole-file text, so a new enumerator
// would be reported as WholeFileStructuredExtract until it has a branch here. The view points at a
// string literal and cannot dangle.
std::string_view direct_fetch_mode_text(DirectFetchMode mode) {
  return mode == DirectFetchMode::IndexedSubset ? "IndexedSubset" : "WholeFileStructuredExtract";
}

// The JSON library finds these to_json overloads by argument-dependent lookup, so they must stay
// in the namespace of their types. Planned and fetched products have separate keys, as do
// requested and resolved sources, so a reader can see where a fetch departed from its plan.
void to_json(Json& j, const DirectFetchRuntimeInfo& info) {
  j = Json{{"fetch_key", info.fetch_key},
           {"planned_product", info.planned_product},
           {"fetched_product", info.fetched_product},
           {"planned_family_aliases", info.planned_family_aliases},
           {"requested_source", info.requested_source.variant_name()},
           {"resolved_source", info.resolved_source.variant_name()},
           {"resolved_url", info.resolved_url}};
}

void to_json(Json& j, const DirectFetchTiming& timing) {
  j = Json{{"product", timing.product},
           {"fetch_mode", direct_fetch_mode_text(timing.fetch_mode)},
           {"fetch_ms", timing.fetch_ms},
           {"parse_ms", timing.parse_ms},
           {"extract_ms", timing.extract_ms},
           {"total_ms", timing.total_ms},
           {"fetch_cache_hit", timing.fetch_cache_hit},
           {"extract_cache_hits", timing.extract_cache_hits},
           {"extract_cache_misses", timing.extract_cache_misses},
           {"runtime_fetch", timing.runtime_fetch},
           {"input_fetch", sorted_json(timing.input_fetch)}};
  // Added after the object is built because the key is conditional: with no failures it is absent
  // rather than an empty list, and readers have to accept both shapes.
  if (!timing.cache_store_failures.empty()) j["cache_store_failures"] = timing.cache_store_failures;
}

void to_json(Json& j, const DirectRecipeBlocker& blocker) {
  j = Json{{"recipe_slug", blocker.recipe_slug}, {"reason", blocker.reason}};
}

// The two renderer timings become nested objects through the named helpers above, while the stage
// times stay plain entries of the outer object.
void to_json(Json& j, const DirectRenderTiming& t) {
  j = Json{{"project_ms", t.project_ms},
           {"field_prepare_ms", t.field_prepare_ms},
           {"contour_prepare_ms", t.contour_prepare_ms},
           {"barb_prepare_ms", t.barb_prepare_ms},
           {"render_to_image_ms", t.render_to_image_ms},
           {"data_layer_draw_ms", t.data_layer_draw_ms},
           {"overlay_draw_ms", t.overlay_draw_ms},
           {"panel_compose_ms", t.panel_compose_ms},
           {"request_build_ms", t.request_build_ms},
           {"render_state_prep_ms", t.render_state_prep_ms},
           {"png_encode_ms", t.png_encode_ms},
           {"file_write_ms", t.file_write_ms},
           {"render_ms", t.render_ms},
           {"total_ms", t.total_ms},
           {"state_timing", state_timing_json(t.state_timing)},
           {"image_timing", image_timing_json(t.image_timing)}};
}

void to_json(Json& j, const DirectRenderedRecipe& r) {
  j = Json{{"recipe_slug", r.recipe_slug},
           {"title", r.title},
           {"source_route", r.source_route},
           {"grib_product", r.grib_product},
           {"fetched_grib_product", r.fetched_grib_product},
           {"resolved_source", r.resolved_source.variant_name()},
           {"resolved_url", r.resolved_url},
           {"output_path", publication::path_json_text(r.output_path)},
           {"content_identity", sorted_json(r.content_identity)},
           {"input_fetch_keys", r.input_fetch_keys},
           {"timing", r.timing}};
}

// The lists are handed over whole and the library converts them element by element through
// overloads such as those above. A field added to a report type does not reach the JSON until it
// is also listed in that type's function.
void to_json(Json& j, const DirectBatchReport& report) {
  j = Json{{"model", report.model.variant_name()},
           {"date_yyyymmdd", report.date_yyyymmdd},
           {"cycle_utc", report.cycle_utc},
           {"forecast_hour", report.forecast_hour},
           {"source", report.source.variant_name()},
           {"domain", sorted_json(report.domain)},
           {"fetches", report.fetches},
           {"recipes", report.recipes},
           {"blockers", report.blockers},
           {"total_ms", report.total_ms}};
}

}  // namespace ombrix_products::direct
