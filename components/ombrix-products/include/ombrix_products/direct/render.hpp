#pragma once
// Rendering planned direct recipes of one domain to PNG files, and the records
// of the direct batch report. A single map is one render request; the two
// composite recipes ("cloud_cover_levels", "precipitation_type") are grids of
// small maps of their component recipes under a shared header.

#include <span>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "ombrix_core/cycle.hpp"
#include "ombrix_core/grid.hpp"
#include "ombrix_core/ids.hpp"
#include "ombrix_products/direct/planning.hpp"
#include "ombrix_products/direct/render_request.hpp"
#include "ombrix_products/publication.hpp"
#include "ombrix_render/projected_map.hpp"
#include "ombrix_render/renderer.hpp"

namespace ombrix_products::direct {

// The loaded run: its resolved cycle (date and hour) and the source that served it.
struct DirectRunHeader {
  ombrix_core::CycleSpec cycle;
  ombrix_core::SourceId source = ombrix_core::SourceId::Aws;
};

// The runtime identity of one fetch group's download.
struct DirectFetchRuntimeInfo {
  std::string fetch_key;
  std::string planned_product;
  std::string fetched_product;
  std::vector<std::string> planned_family_aliases;
  ombrix_core::SourceId requested_source = ombrix_core::SourceId::Aws;
  ombrix_core::SourceId resolved_source = ombrix_core::SourceId::Aws;
  std::string resolved_url;
};

enum class DirectFetchMode : std::uint8_t { IndexedSubset = 0, WholeFileStructuredExtract = 1 };
std::string_view direct_fetch_mode_text(DirectFetchMode mode);

// One fetch group in the report.
struct DirectFetchTiming {
  std::string product;
  DirectFetchMode fetch_mode = DirectFetchMode::WholeFileStructuredExtract;
  std::uint64_t fetch_ms = 0, parse_ms = 0, extract_ms = 0, total_ms = 0;
  bool fetch_cache_hit = false;
  std::size_t extract_cache_hits = 0, extract_cache_misses = 0;
  DirectFetchRuntimeInfo runtime_fetch;
  publication::PublishedFetchIdentity input_fetch;
  // Fields extracted but not kept in the selected-field cache ("{selector}: {error}"): the maps
  // are drawn all the same, the next run extracts them again. The JSON key is left out when empty.
  std::vector<std::string> cache_store_failures;
};

struct DirectRenderTiming {
  std::uint64_t project_ms = 0;
  std::uint64_t field_prepare_ms = 0;
  std::uint64_t contour_prepare_ms = 0;
  std::uint64_t barb_prepare_ms = 0;
  std::uint64_t render_to_image_ms = 0;
  std::uint64_t data_layer_draw_ms = 0;
  std::uint64_t overlay_draw_ms = 0;
  std::uint64_t panel_compose_ms = 0;
  std::uint64_t request_build_ms = 0;
  std::uint64_t render_state_prep_ms = 0;
  std::uint64_t png_encode_ms = 0;
  std::uint64_t file_write_ms = 0;
  std::uint64_t render_ms = 0;
  std::uint64_t total_ms = 0;
  ombrix_render::render::RenderStateTiming state_timing;
  ombrix_render::render::RenderImageTiming image_timing;
};

// One PNG written.
struct DirectRenderedRecipe {
  std::string recipe_slug;
  std::string title;
  std::string source_route;  // "direct_native_composite_exact" or "direct_native_exact"
  std::string grib_product;
  std::string fetched_grib_product;
  ombrix_core::SourceId resolved_source = ombrix_core::SourceId::Aws;
  std::string resolved_url;
  std::filesystem::path output_path;
  publication::ArtifactContentIdentity content_identity;
  std::vector<std::string> input_fetch_keys;
  DirectRenderTiming timing;
};

// The direct lane's result for one domain.
struct DirectBatchReport {
  ombrix_core::ModelId model = ombrix_core::ModelId::Hrrr;
  std::string date_yyyymmdd;
  std::uint8_t cycle_utc = 0;
  std::uint16_t forecast_hour = 0;
  ombrix_core::SourceId source = ombrix_core::SourceId::Aws;
  DomainSpec domain;
  std::vector<DirectFetchTiming> fetches;
  std::vector<DirectRenderedRecipe> recipes;  // planned order
  std::vector<DirectRecipeBlocker> blockers;
  std::uint64_t total_ms = 0;
};

// JSON objects keyed by member name; keys come out sorted at every level.
void to_json(nlohmann::json& j, const DirectFetchRuntimeInfo& info);
void to_json(nlohmann::json& j, const DirectFetchTiming& timing);
void to_json(nlohmann::json& j, const DirectRecipeBlocker& blocker);
void to_json(nlohmann::json& j, const DirectRenderTiming& timing);
void to_json(nlohmann::json& j, const DirectRenderedRecipe& recipe);
void to_json(nlohmann::json& j, const DirectBatchReport& report);
// The renderer's two stage records, as every lane's report writes them.
nlohmann::json state_timing_json(const ombrix_render::render::RenderStateTiming& timing);
nlohmann::json image_timing_json(const ombrix_render::render::RenderImageTiming& timing);

// Projected maps of a batch by (width, height, visual mode).
using ProjectedMapKey = std::tuple<std::uint32_t, std::uint32_t, ProductVisualMode>;
using PreparedProjectedMaps = std::map<ProjectedMapKey, ProjectedMap>;
// Width over height of the map area the maps of a key are drawn in: the overlay maps, and only
// they, have no colour bar.
double frame_aspect_of(const ProjectedMapKey& key);
// A lane's own frames, by canvas size.
using ProjectedMapProvider = std::function<std::optional<ProjectedMap>(std::uint32_t, std::uint32_t)>;

// The maps the batch's workers built, shared by them. A map is built once: a
// worker asking for a map another worker is building waits for it rather than
// projecting the grid a second time. A failed build leaves nothing behind, and
// the next worker asking builds it itself. When storing a map fails half-way
// the cache is broken and every later use fails with "projected map cache
// poisoned".
class ProjectedMapCache {
 public:
  ProjectedMap get_or_build(const ProjectedMapKey& key, const std::function<ProjectedMap()>& build);

 private:
  std::mutex mutex_;
  std::condition_variable built_;
  bool poisoned_ = false;
  std::set<ProjectedMapKey> building_;
  std::map<ProjectedMapKey, ProjectedMap> map_;
};

// What every render of a batch reads (all but the caches only read).
struct DirectRenderInputs {
  const DirectBatchRequest& request;
  const DirectRunHeader& run;
  const FieldMap& fields;
  const std::map<std::string, DirectFetchRuntimeInfo>& runtime;  // by canonical fetch product
  const ProjectedMapProvider* provider = nullptr;
  const PreparedProjectedMaps& prepared;
  ProjectedMapCache& projected_cache;
  DirectLayerCaches& caches;
  // The whole grid when `fields` are cut to a window of it: place labels are projected from it,
  // and every frame must then be in `prepared`.
  const ombrix_core::LatLonGrid* frame_grid = nullptr;
};

// The frames (size and visual mode) a recipe's map is drawn in; none for a recipe that cannot be
// drawn.
std::vector<ProjectedMapKey> projected_map_keys(const DirectBatchRequest& request, const PlannedDirectRecipe& planned);

// "ombrix_{model}_{date}_{cycle}z_f{fff}_{domain}_{recipe}.png" under out_dir, named for the
// resolved run's date and cycle. Throws ProductsError (Other) for a domain slug that cannot be
// one part of a file name.
std::filesystem::path direct_output_path(const DirectBatchRequest& request, const DirectRunHeader& run,
                                         std::string_view recipe_slug);

// The requests a planned recipe is drawn from, labels and points of interest included: the
// map of a single recipe, or the panels of a composite in panel order. `timing` takes the
// time spent on projected maps and on building the requests. Throws as render_direct_recipe.
std::vector<MapRenderRequest> direct_recipe_requests(const DirectRenderInputs& inputs, const PlannedDirectRecipe& planned,
                                                     DirectRenderTiming& timing);

// Throws ProductsError (Other) with the lane's messages, and the render, core and I/O errors
// of the services it calls, with their own texts. Files already written stay.
DirectRenderedRecipe render_direct_recipe(const DirectRenderInputs& inputs, const PlannedDirectRecipe& planned);

// The batch, rendered on render_window_size(count) threads (each taking the next recipe not yet
// taken) or on the calling thread, results in planned order. The serial path ends with the first
// failure as it is; on threads every recipe is drawn and a failure becomes ProductsError (Other)
// "failed rendering recipe '{}': {}", the earliest failed recipe deciding, once every worker has
// ended. The forms taking a list of inputs draw recipe i from inputs[i] (one per recipe).
std::vector<DirectRenderedRecipe> render_direct_recipes(const std::vector<PlannedDirectRecipe>& planned,
                                                        const DirectRenderInputs& inputs);
std::vector<DirectRenderedRecipe> render_direct_recipes(const std::vector<PlannedDirectRecipe>& planned,
                                                        const std::vector<const DirectRenderInputs*>& inputs);
std::vector<DirectRenderedRecipe> render_direct_recipes_on(const std::vector<PlannedDirectRecipe>& planned,
                                                           const DirectRenderInputs& inputs, std::size_t threads);
std::vector<DirectRenderedRecipe> render_direct_recipes_on(const std::vector<PlannedDirectRecipe>& planned,
                                                           const std::vector<const DirectRenderInputs*>& inputs,
                                                           std::size_t threads);

// Throws ProductsError (Other) "{what} slug '{slug}' cannot be part of a file name" unless the slug
// names one file in a folder and nothing else.
void check_file_name_slug(std::string_view what, std::string_view slug);

// The renderer's stage times of one saved map into a lane's timing record.
template <class Timing>
void copy_renderer_timing(Timing& timing, const ombrix_render::render::RenderPngTiming& png) {
  const auto& image = png.image_timing;
  timing.state_timing = png.state_timing;
  timing.image_timing = image;
  timing.render_to_image_ms = image.total_ms;
  timing.data_layer_draw_ms = image.polygon_fill_ms + image.projected_pixel_ms + image.rasterize_ms + image.raster_blit_ms;
  timing.overlay_draw_ms = image.linework_ms + image.contour_ms + image.barb_ms;
  timing.render_state_prep_ms = png.state_timing.state_prep_ms;
  timing.png_encode_ms = png.png_encode_ms;
  timing.file_write_ms = png.file_write_ms;
}

// A publication record (written as an ordered object) as a sorted object, like the reports' own.
template <class T>
nlohmann::json sorted_json(const T& value) {
  nlohmann::ordered_json ordered;
  to_json(ordered, value);
  return nlohmann::json(ordered);
}

std::string direct_title_for_request(const DirectBatchRequest& request, const std::optional<std::string>& planned_product,
                                     const std::string& recipe_title);
std::optional<std::string> dataset_token_from_product(std::string_view product);

// build_projected_map's options (south and north in order, paddings 0.0 and 0.5,
// margin 0.1) with the grid's own projection in place of an inferred one; taken from `frames`
// when it is given.
ProjectedMap build_projected_map_with_projection(std::span<const float> lat, std::span<const float> lon,
                                                 const std::optional<ombrix_core::GridProjection>& projection,
                                                 const DomainBounds& bounds, double aspect,
                                                 ombrix_render::projected_map::FrameStore* frames = nullptr);
// The render projection of a GRIB grid's projection.
ombrix_render::projection::ProjectionSpec projection_spec_of(const ombrix_core::GridProjection& projection);

}  // namespace ombrix_products::direct
