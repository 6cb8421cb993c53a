// JSON forms of the derived batch report: plain (sorted) objects, so keys come out in name order
// at every level; absent records and empty blocker and artifact lists are left out.
#include "ombrix_products/derived/batch.hpp"
#include "ombrix_products/direct/render.hpp"

namespace ombrix_products::derived {

using Json = nlohmann::json;
using direct::sorted_json;

// The two nested timings are turned into Json by helpers of the direct lane, so their shape is set
// there; the other values are written as they stand, and no key is dropped when its value is zero.
void to_json(Json& j, const DerivedRenderTiming& t) {
  // The brace list becomes an object because each entry is a pair that starts with a string. One
  // entry of another shape would turn the whole list into an array. The assignment replaces
  // whatever j held before.
  j = Json{{"render_to_image_ms", t.render_to_image_ms},
           {"data_layer_draw_ms", t.data_layer_draw_ms},
           {"overlay_draw_ms", t.overlay_draw_ms},
           {"render_state_prep_ms", t.render_state_prep_ms},
           {"png_encode_ms", t.png_encode_ms},
           {"file_write_ms", t.file_write_ms},
           {"render_ms", t.render_ms},
           {"total_ms", t.total_ms},
           {"state_timing", direct::state_timing_json(t.state_timing)},
           {"image_timing", direct::image_timing_json(t.image_timing)}};
}

// The timing entry is converted by the overload above, so a key added there also shows up inside
// each recipe. The route is written as text rather than as the number of its enum value, and the
// path as a plain string.
void to_json(Json& j, const DerivedRenderedRecipe& r) {
  j = Json{{"recipe_slug", r.recipe_slug},
           {"title", r.title},
           {"source_route", derived_source_route_text(r.source_route)},
           {"output_path", r.output_path.string()},
           {"content_identity", sorted_json(r.content_identity)},
           {"input_fetch_keys", r.input_fetch_keys},
           {"timing", r.timing}};
}

void to_json(Json& j, const DerivedHeavyTiming& t) {
  j = Json{{"full_cells", t.full_cells},
           {"cropped_cells", t.cropped_cells},
           {"pressure_levels", t.pressure_levels},
           {"crop_kind", t.crop_kind},
           {"crop_ms", t.crop_ms},
           {"prepare_height_agl_ms", t.prepare_height_agl_ms},
           {"broadcast_pressure_ms", t.broadcast_pressure_ms},
           {"pressure_3d_bytes", t.pressure_3d_bytes},
           {"ecape_triplet_ms", t.ecape_triplet_ms},
           {"ecape_failed_columns", t.ecape_failed_columns},
           {"severe_fields_ms", t.severe_fields_ms},
           {"render_ms", t.render_ms},
           {"total_ms", t.total_ms}};
}

// Every key is written each time, so a zero here is a recorded value. A run without a profile is
// told apart by the whole object being absent from the shared timing.
void to_json(Json& j, const DerivedMemoryProfile& m) {
  j = Json{{"source_grid_nx", m.source_grid_nx},
           {"source_grid_ny", m.source_grid_ny},
           {"cropped_grid_nx", m.cropped_grid_nx},
           {"cropped_grid_ny", m.cropped_grid_ny},
           {"crop_x_start", m.crop_x_start},
           {"crop_x_end", m.crop_x_end},
           {"crop_y_start", m.crop_y_start},
           {"crop_y_end", m.crop_y_end},
           {"surface_fetch_bytes_len", m.surface_fetch_bytes_len},
           {"pressure_fetch_bytes_len", m.pressure_fetch_bytes_len},
           {"cropped_surface_decoded_bytes_estimate", m.cropped_surface_decoded_bytes_estimate},
           {"cropped_pressure_decoded_bytes_estimate", m.cropped_pressure_decoded_bytes_estimate},
           {"cropped_decoded_total_bytes_estimate", m.cropped_decoded_total_bytes_estimate},
           {"pressure_level_count", m.pressure_level_count},
           {"thermo_volume_points", m.thermo_volume_points},
           {"compute_recipe_count", m.compute_recipe_count},
           {"needs_volume", m.needs_volume},
           {"needs_height_agl", m.needs_height_agl},
           {"canonical_pressure_3d_pa_bytes_estimate", m.canonical_pressure_3d_pa_bytes_estimate},
           {"canonical_height_agl_3d_bytes_estimate", m.canonical_height_agl_3d_bytes_estimate},
           {"canonical_shared_volume_work_bytes_estimate", m.canonical_shared_volume_work_bytes_estimate}};
}

void to_json(Json& j, const DerivedSharedTiming& t) {
  j = Json{{"compute_ms", t.compute_ms},
           {"compute_shared", t.compute_shared},
           {"project_ms", t.project_ms},
           {"native_extract_ms", t.native_extract_ms},
           {"native_compare_ms", t.native_compare_ms}};
  // The optional records are added after the object is built, since an entry in the brace list
  // would put its key there in every case. Each is dereferenced only once it is known to be set.
  if (t.fetch_decode) j["fetch_decode"] = sorted_json(*t.fetch_decode);
  if (t.memory_profile) j["memory_profile"] = *t.memory_profile;
  if (t.heavy_timing) j["heavy_timing"] = *t.heavy_timing;
}

void to_json(Json& j, const NativeThermoArtifactReport& a) {
  j = Json{{"recipe_slug", a.recipe_slug},
           {"source_route", derived_source_route_text(a.source_route)},
           {"semantics", thermo_native::native_thermo_semantics_text(a.semantics)},
           {"auto_eligible", a.auto_eligible},
           {"native_label", a.native_label},
           {"native_detail", a.native_detail},
           {"native_fetch_product", a.native_fetch_product}};
}

void to_json(Json& j, const HrrrDerivedBatchReport& r) {
  // Starts as an explicit array because a default Json is null: a report without fetches then
  // writes [] and not null.
  Json fetches = Json::array();
  for (const auto& fetch : r.input_fetches) fetches.push_back(sorted_json(fetch));
  // The source key is always present and is null when no source is set, unlike the blockers and
  // artifacts below, whose keys disappear. Both branches of that choice are wrapped in Json to
  // give them one type. An empty recipe list is still written, as [].
  j = Json{{"model", r.model.variant_name()},
           {"date_yyyymmdd", r.date_yyyymmdd},
           {"cycle_utc", r.cycle_utc},
           {"forecast_hour", r.forecast_hour},
           {"source", r.source ? Json(r.source->variant_name()) : Json(nullptr)},
           {"domain", sorted_json(r.domain)},
           {"input_fetches", std::move(fetches)},
           {"shared_timing", r.shared_timing},
           {"recipes", r.recipes},
           {"source_mode", product_source_mode_text(r.source_mode)},
           {"total_ms", r.total_ms}};
  // A reader has to take a missing key as no blockers, not as a malformed report.
  if (!r.blockers.empty()) {
    Json blockers = Json::array();
    for (const auto& b : r.blockers) blockers.push_back(Json{{"recipe_slug", b.recipe_slug}, {"reason", b.reason}});
    j["blockers"] = std::move(blockers);
  }
  // The vector is converted element by element through the NativeThermoArtifactReport overload
  // above.
  if (!r.native_thermo_artifacts.empty()) j["native_thermo_artifacts"] = r.native_thermo_artifacts;
}

}  // namespace ombrix_products::derived
