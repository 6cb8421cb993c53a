#pragma once

// The ways a derived map is made: the canonical job (one computed recipe, possibly on a render
// thread), the bounded window of canonical jobs, and the heavy render that cuts the domain out of
// the field sets, computes the entraining-CAPE fields once and draws every heavy recipe. Also the
// steps of a batch that tests and the hour runner reach directly.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ombrix_products/derived/batch.hpp"
#include "ombrix_products/derived/render_style.hpp"
#include "ombrix_products/gridded/crop.hpp"
#include "ombrix_products/severe/plan.hpp"

namespace ombrix_products::derived {

// What every canonical job of a batch reads; shared by the render threads, never changed.
struct DerivedRenderContext {
  const DerivedBatchRequest& request;
  const ombrix_core::LatLonGrid& grid;
  const std::optional<ombrix_core::GridProjection>& projection;  // of the frame's grid
  const ProjectedMap& projected;
  std::string date_yyyymmdd;  // the run's date
  std::uint8_t cycle_hour = 0;
  ombrix_core::SourceId source = ombrix_core::SourceId::Aws;
  const DerivedComputedFields& fields;
  const std::vector<std::string>& input_fetch_keys;
  // The whole grid when `grid` and `fields` are a window of it: place labels are projected from it.
  const ombrix_core::LatLonGrid* frame_grid = nullptr;
};

// "ombrix_{model}_{date}_{cycle}z_f{fff}_{domain}_{recipe}.png" under out_dir. Throws
// ProductsError(Other) for a domain slug that cannot be one part of a file name.
std::filesystem::path derived_output_path(const DerivedBatchRequest& request, std::string_view date_yyyymmdd,
                                          std::uint8_t cycle_hour, std::string_view recipe_slug);

// One computed recipe to its PNG. Throws ProductsError(Other) with the underlying error's text,
// "missing compute source route for '{}'" in fastest mode.
DerivedRenderedRecipe render_derived_output_recipe(const DerivedRenderContext& context, DerivedRecipe recipe);

// The same job with the given route and no source-mode check: the native maps of a batch.
DerivedRenderedRecipe render_derived_recipe_with_route(const DerivedRenderContext& context, DerivedRecipe recipe,
                                                       DerivedSourceRoute route);

// The render window for this many jobs (OMBRIX_RENDER_THREADS, else half the processors).
std::size_t png_render_parallelism(std::size_t job_count);

// The jobs in order, at most `window` at once; the oldest thread is joined first, so results
// come back in job order. The first failure ends the window: the threads already running finish
// (their files stay) and are not reported. Throws ProductsError(Other) with the job's text,
// "render worker panicked: {}", or "failed to start render thread: {}".
std::vector<DerivedRenderedRecipe> render_derived_output_window(std::span<const DerivedRecipe> jobs,
                                                                const DerivedRenderContext& context);
std::vector<DerivedRenderedRecipe> render_derived_output_window_on(std::span<const DerivedRecipe> jobs,
                                                                   const DerivedRenderContext& context,
                                                                   std::size_t window);

struct HeavyRenderResult {
  std::vector<DerivedRenderedRecipe> recipes;  // recipe order, blocked ones left out
  DerivedHeavyTiming timing;
  // A ratio to the model's own CAPE when the surface set lacks that CAPE.
  std::vector<DerivedRecipeBlocker> blockers;
};

// The heavy recipes (7-22) of the batch on the guarded crop of the whole pair. Throws the
// guard's, cropping, projection, volume and calculation errors and the render errors.
HeavyRenderResult render_derived_heavy_recipes(const DerivedBatchRequest& request,
                                               std::span<const DerivedRecipe> recipes,
                                               const gridded::SurfaceFields& surface,
                                               const gridded::PressureFields& pressure,
                                               const ombrix_core::LatLonGrid& grid, const ProjectedMap& projected,
                                               std::string_view date_yyyymmdd, std::uint8_t cycle_hour,
                                               ombrix_core::SourceId source,
                                               const std::vector<std::string>& input_fetch_keys);

// Every present grid cut to the window (rows of nx values); absent grids stay absent.
DerivedComputedFields crop_computed_fields(const DerivedComputedFields& fields, std::uint64_t nx,
                                           const gridded::GridWindow& window);

// Canonical maps' inputs cut to the window of the grid their frame shows.
struct CanonicalWindow {
  gridded::GridWindow window;
  ombrix_core::LatLonGrid grid;
  ProjectedMap frame;  // fitted on the whole grid, its points cut to the window
  DerivedComputedFields fields;
};

// The grid, frame and fields cut to direct::frame_window of the frame (with the surface barbs'
// strides), so a city's maps of a continental grid walk only their own area and draw the same
// pixels; nothing when they must be drawn from the whole grid: no window, a grid that closes
// around the globe, bands drawn as polygons (contour_mode 3), fields not of the grid.
std::optional<CanonicalWindow> cut_canonical_to_frame_window(const DerivedBatchRequest& request,
                                                             const ombrix_core::LatLonGrid& grid,
                                                             const ProjectedMap& frame,
                                                             const DerivedComputedFields& fields);

// The decoded-field cache file of a window of a download: "{name}_crop_{x0}_{x1}_{y0}_{y1}.bin"
// beside the whole-grid entry.
std::filesystem::path cropped_decode_cache_path(const std::filesystem::path& cache_root,
                                                const ombrix_io::FetchRequest& request, const std::string& name,
                                                const gridded::GridWindow& window);

// RRFS-A pressure-level batches without native candidates: download the pair and decode only
// the domain's window. Absent for other batches and when the domain covers the whole grid.
// Throws "rrfs derived projected crop for domain '{}' produced an empty domain" and the fetch,
// decode and projection errors.
std::optional<runtime::LoadedBundleSet> maybe_load_rrfs_cropped_pair_for_derived(
    const DerivedBatchRequest& request, const severe::PlannedRun& run, const PlannedDerivedSourceRoutes& routes);

}  // namespace ombrix_products::derived
