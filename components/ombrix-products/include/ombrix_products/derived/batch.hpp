#pragma once

// A derived batch of one model run, one forecast hour and one map domain: the run resolved when
// no cycle is given, the files loaded (or a loaded set and precomputed fields taken from the hour
// runner), the fields computed on the domain's crop, native fields extracted, every map rendered,
// and one report. A recipe that cannot be made is a blocker of that recipe; any other failure
// ends the batch with an error and no report (maps already written stay on disk).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ombrix_core/ids.hpp"
#include "ombrix_products/derived/batch_request.hpp"
#include "ombrix_products/derived/planning.hpp"
#include "ombrix_products/derived/routes.hpp"
#include "ombrix_products/gridded/fetched_file.hpp"
#include "ombrix_products/publication.hpp"
#include "ombrix_products/runtime/loaded_bundle_set.hpp"
#include "ombrix_render/renderer.hpp"

namespace ombrix_products::derived {

using gridded::Millis;

// The renderer's stage times of one map, and the map's own elapsed time.
struct DerivedRenderTiming {
  Millis render_to_image_ms = 0;
  Millis data_layer_draw_ms = 0;  // polygon fill, projected pixel, rasterize, raster blit
  Millis overlay_draw_ms = 0;     // linework, contours, barbs
  Millis render_state_prep_ms = 0;
  Millis png_encode_ms = 0;
  Millis file_write_ms = 0;
  Millis render_ms = 0;
  Millis total_ms = 0;
  ombrix_render::render::RenderStateTiming state_timing;
  ombrix_render::render::RenderImageTiming image_timing;
};

// One map written.
struct DerivedRenderedRecipe {
  std::string recipe_slug;
  std::string title;
  DerivedSourceRoute source_route = DerivedSourceRoute::CanonicalDerived;
  std::filesystem::path output_path;
  publication::ArtifactContentIdentity content_identity;
  std::vector<std::string> input_fetch_keys;
  DerivedRenderTiming timing;
};

// The heavy (entraining-CAPE) render of one domain.
struct DerivedHeavyTiming {
  std::uint64_t full_cells = 0;
  std::uint64_t cropped_cells = 0;
  std::uint64_t pressure_levels = 0;
  std::string crop_kind = "full";  // "full" or "crop"
  Millis crop_ms = 0;
  Millis prepare_height_agl_ms = 0;
  Millis broadcast_pressure_ms = 0;
  std::uint64_t pressure_3d_bytes = 0;
  Millis ecape_triplet_ms = 0;
  // Column-parcel pairs whose ECAPE parcel failed (missing in the maps).
  std::uint64_t ecape_failed_columns = 0;
  Millis severe_fields_ms = 0;
  Millis render_ms = 0;
  Millis total_ms = 0;
};

// Sizes of an RRFS-A cropped run.
struct DerivedMemoryProfile {
  std::uint64_t source_grid_nx = 0, source_grid_ny = 0, cropped_grid_nx = 0, cropped_grid_ny = 0;
  std::uint64_t crop_x_start = 0, crop_x_end = 0, crop_y_start = 0, crop_y_end = 0;
  std::uint64_t surface_fetch_bytes_len = 0, pressure_fetch_bytes_len = 0;
  std::uint64_t cropped_surface_decoded_bytes_estimate = 0, cropped_pressure_decoded_bytes_estimate = 0;
  std::uint64_t cropped_decoded_total_bytes_estimate = 0;
  std::uint64_t pressure_level_count = 0, thermo_volume_points = 0, compute_recipe_count = 0;
  bool needs_volume = false, needs_height_agl = false;
  std::uint64_t canonical_pressure_3d_pa_bytes_estimate = 0, canonical_height_agl_3d_bytes_estimate = 0;
  std::uint64_t canonical_shared_volume_work_bytes_estimate = 0;
};

struct DerivedSharedTiming {
  std::optional<gridded::SharedTiming> fetch_decode;
  Millis compute_ms = 0;  // the computation this batch did itself
  // The computed fields were cut from the ones the hour computed once for all its domains: the
  // batch computed nothing (compute_ms 0), and that one computation's time is the hour report's
  // shared_derived_prepare_ms.
  bool compute_shared = false;
  Millis project_ms = 0;
  Millis native_extract_ms = 0;
  Millis native_compare_ms = 0;
  std::optional<DerivedMemoryProfile> memory_profile;
  std::optional<DerivedHeavyTiming> heavy_timing;
};

struct NativeThermoArtifactReport {
  std::string recipe_slug;
  DerivedSourceRoute source_route = DerivedSourceRoute::NativeExact;
  thermo_native::NativeThermoSemantics semantics = thermo_native::NativeThermoSemantics::ExactEquivalent;
  bool auto_eligible = false;
  std::string native_label;
  std::string native_detail;
  std::string native_fetch_product;
};

struct HrrrDerivedBatchReport {
  ombrix_core::ModelId model = ombrix_core::ModelId::Hrrr;
  std::string date_yyyymmdd;  // the run's date (the day before the asked one when it resolved there)
  std::uint8_t cycle_utc = 0;
  std::uint16_t forecast_hour = 0;
  std::optional<ombrix_core::SourceId> source;
  shared_context::DomainSpec domain;
  std::vector<publication::PublishedFetchIdentity> input_fetches;
  DerivedSharedTiming shared_timing;
  std::vector<DerivedRenderedRecipe> recipes;  // planned order
  ProductSourceMode source_mode = ProductSourceMode::Canonical;
  std::vector<DerivedRecipeBlocker> blockers;
  std::vector<NativeThermoArtifactReport> native_thermo_artifacts;
  Millis total_ms = 0;
};
using DerivedBatchReport = HrrrDerivedBatchReport;

// Sorted-key JSON objects; empty blocker and artifact lists and absent records are left out.
void to_json(nlohmann::json& j, const DerivedRenderTiming& timing);
void to_json(nlohmann::json& j, const DerivedRenderedRecipe& recipe);
void to_json(nlohmann::json& j, const DerivedHeavyTiming& timing);
void to_json(nlohmann::json& j, const DerivedMemoryProfile& profile);
void to_json(nlohmann::json& j, const DerivedSharedTiming& timing);
void to_json(nlohmann::json& j, const NativeThermoArtifactReport& artifact);
void to_json(nlohmann::json& j, const HrrrDerivedBatchReport& report);

// The report of a batch that draws nothing: the run, the request's hour, domain and mode, and the
// route plan's blockers.
DerivedBatchReport blockers_only_report(const DerivedBatchRequest& request, std::string date_yyyymmdd,
                                        std::uint8_t cycle_utc, std::optional<ombrix_core::SourceId> source,
                                        std::vector<DerivedRecipeBlocker> blockers);

// The whole batch: plan, resolve the run, load, compute, render, report. Throws the planning
// error, the core error of a bad date or cycle hour, the run search's error, ProductsError for
// folders that cannot be created, and the first failure of a map.
DerivedBatchReport run_derived_batch(const DerivedBatchRequest& request);

// The batch over an already loaded set (only read) and optionally the run's precomputed fields,
// which are cropped to the domain instead of computed again.
HrrrDerivedBatchReport run_derived_batch_from_loaded_bundles_with_precomputed(
    const DerivedBatchRequest& request, std::span<const DerivedRecipe> recipes, const runtime::LoadedBundleSet& loaded,
    const std::optional<PreparedSharedDerivedFields>& precomputed);

}  // namespace ombrix_products::derived
