/*
 * Renders derived weather recipes to PNG files, either from grids computed beforehand or, for the
 * heavy recipes, from ECAPE fields computed here on a domain that may first be cropped. Ordinary
 * jobs go through run_job, one by one on the caller's thread or in a sliding window of threads,
 * and come back as a record or an error text that is rethrown on the caller's thread. Heavy
 * recipes are drawn one after another from one shared computation. Both paths use the same file
 * naming, overlay and saving steps, so their records have the same shape. The crop helpers at the
 * end cut fields, grid and frame by one window so that they stay aligned.
 */
#include "ombrix_products/derived/render_jobs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <system_error>
#include <thread>
#include <variant>

#include "ombrix_products/custom_poi.hpp"
#include "ombrix_products/direct/domain_window.hpp"
#include "ombrix_products/direct/render.hpp"
#include "ombrix_products/ecape/map_fields.hpp"
#include "ombrix_products/error.hpp"
#include "ombrix_products/gridded/heavy_volume.hpp"
#include "ombrix_products/gridded/pressure.hpp"
#include "ombrix_products/gridded/surface.hpp"
#include "ombrix_products/heavy/guard.hpp"
#include "ombrix_products/places.hpp"
#include "ombrix_products/render_window.hpp"
#include "ombrix_render/render/pipeline.hpp"
#include "ombrix_render/render/png.hpp"

namespace ombrix_products::derived {

namespace {

namespace render = ombrix_render::render;
using R = DerivedRecipe;

// Points of interest and place labels, located with the projection the frame was built with.
void decorate(MapRenderRequest& map, const DerivedBatchRequest& request, const ombrix_core::LatLonGrid& grid,
              const std::optional<ombrix_core::GridProjection>& projection) {
  // Stays empty when the frame has no projection; the overlays then receive just the latitude and
  // longitude arrays to place their points.
  std::optional<ombrix_render::projection::ProjectionSpec> spec;
  if (projection) spec = direct::projection_spec_of(*projection);
  // The bounds are stored as west, east, south, north; the binding depends on that order.
  const auto [west, east, south, north] = request.domain.bounds;
  if (request.custom_pois) {
    custom_poi::apply_custom_poi_overlay(map, *request.custom_pois, custom_poi::Bounds{west, east, south, north},
                                         grid.lat_deg, grid.lon_deg, spec);
  }
  if (request.place_label_overlay) {
    apply_place_label_overlay_with_density_styling(map, *request.place_label_overlay, request.domain, grid.lat_deg,
                                                   grid.lon_deg, spec);
  }
}

// Saves the map and fills the record's file facts; the elapsed time runs from `start`.
void save_map(const MapRenderRequest& map, const std::filesystem::path& path, const DerivedBatchRequest& request,
              std::uint64_t start, DerivedRenderedRecipe& record) {
  const render::PngWriteOptions options{request.png_compression};
  // The renderer's own timings are copied first and the two totals are set afterwards, so the
  // values measured from `start` are the ones that remain. They cover building the map as well as
  // writing it.
  direct::copy_renderer_timing(record.timing, ombrix_render::QuillRenderer{}.save_png_profile_with_options(map, path, options));
  record.timing.render_ms = render::elapsed_ms(start);
  record.timing.total_ms = record.timing.render_ms;
  // Reads the finished file, so it has to follow the save above.
  record.content_identity = publication::artifact_identity_from_path(path);
  record.output_path = path;
}

// One job's outcome as it crosses back from its thread: the record or the error text.
using JobOutcome = std::variant<DerivedRenderedRecipe, std::string>;

// An exception leaving a std::thread's function ends the whole process, so every exception from
// the render is turned into text here. The serial path uses the same function, which gives both
// paths the same error wording.
JobOutcome run_job(const DerivedRenderContext& context, DerivedRecipe recipe) noexcept {
  try {
    // Held until the render has returned, so the slot spans the whole job. It is taken inside the
    // try block so that a failure to get it also becomes an error outcome.
    const MapSlot slot;
    return render_derived_output_recipe(context, recipe);
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
    return std::string("render worker panicked: unknown panic");
  }
}

// Turns an error text back into an exception on the thread that collects the results; a record is
// moved out unchanged.
DerivedRenderedRecipe take(JobOutcome&& outcome) {
  if (auto* error = std::get_if<std::string>(&outcome)) throw ProductsError::other(std::move(*error));
  return std::get<DerivedRenderedRecipe>(std::move(outcome));
}

// A started thread and the place its result goes. The outcome lives on the heap because the thread
// writes through a raw pointer to it while this struct is moved into the queue. The thread must be
// joined before the struct is destroyed, since destroying a joinable std::thread terminates the
// process.
struct RenderThread {
  std::thread thread;
  std::unique_ptr<JobOutcome> outcome;
};

// Waits for the thread and hands over what its job returned.
JobOutcome join_render_job(RenderThread& job) {
  // The join must come before the read: it guarantees that the worker has finished writing the
  // outcome and makes that write visible here.
  job.thread.join();
  return std::move(*job.outcome);
}

}  // namespace

// Builds the file name from model, date, cycle, forecast hour, domain and recipe. Dashes in the
// model slug become underscores, and only the forecast hour is padded: cycle 6 with forecast hour
// 6 gives "6z_f006".
std::filesystem::path derived_output_path(const DerivedBatchRequest& request, std::string_view date_yyyymmdd,
                                          std::uint8_t cycle_hour, std::string_view recipe_slug) {
  // The domain slug is checked before it becomes part of a path.
  direct::check_file_name_slug("domain", request.domain.slug);
  std::string model(request.model.slug());
  std::replace(model.begin(), model.end(), '-', '_');
  return request.out_dir / fmt::format("ombrix_{}_{}_{}z_f{:03}_{}_{}.png", model, date_yyyymmdd, cycle_hour,
                                       request.forecast_hour, request.domain.slug, recipe_slug);
}

// The entry that run_job uses. Any source mode other than Canonical throws before a path is built
// or a map drawn.
DerivedRenderedRecipe render_derived_output_recipe(const DerivedRenderContext& context, DerivedRecipe recipe) {
  // Fastest batches compute nothing, so a computed map has no route there.
  if (context.request.source_mode != ProductSourceMode::Canonical) {
    throw ProductsError::other(fmt::format("missing compute source route for '{}'", recipe.slug()));
  }
  return render_derived_recipe_with_route(context, recipe, DerivedSourceRoute::CanonicalDerived);
}

DerivedRenderedRecipe render_derived_recipe_with_route(const DerivedRenderContext& context, DerivedRecipe recipe,
                                                       DerivedSourceRoute route) {
  const auto& request = context.request;
  // The path is made before the clock starts, so a bad domain slug fails before any rendering
  // work.
  const std::filesystem::path path =
      derived_output_path(request, context.date_yyyymmdd, context.cycle_hour, recipe.slug());
  const std::uint64_t start = render::monotonic_ns();
  DerivedRenderArtifact artifact = build_render_artifact_with_contour_mode(
      recipe, context.grid, context.projected, context.date_yyyymmdd, context.source, request.model,
      context.cycle_hour, request.forecast_hour, request.output_width, request.output_height, context.fields,
      request.contour_mode, request.contour_densify_factor);
  MapRenderRequest& map = artifact.request;
  // Replaces the title set while building the artifact, because only here are the request's
  // dataset overrides at hand to choose the token.
  map.title = derived_title_for_request(request, recipe.title());
  // The fields may sit on a grid cut from a larger frame. When frame_grid is given, the overlays
  // are located on it instead of on the grid of the fields.
  decorate(map, request, context.frame_grid != nullptr ? *context.frame_grid : context.grid, context.projection);

  DerivedRenderedRecipe record;
  save_map(map, path, request, start, record);
  record.recipe_slug = artifact.recipe_slug;
  record.title = *map.title;
  record.source_route = route;
  record.input_fetch_keys = context.input_fetch_keys;
  return record;
}

std::size_t png_render_parallelism(std::size_t job_count) { return render_window_size(job_count); }

std::vector<DerivedRenderedRecipe> render_derived_output_window(std::span<const DerivedRecipe> jobs,
                                                                const DerivedRenderContext& context) {
  return render_derived_output_window_on(jobs, context, render_window_size(jobs.size(), context.request.render_threads));
}

// Runs the jobs with at most `window` render threads alive and returns the records in job order.
// With a window of 3 and five jobs, jobs 0, 1 and 2 start, job 0 is joined before job 3 starts,
// and job 1 before job 4. The first failure met in job order is thrown, and the records gathered
// so far are dropped.
std::vector<DerivedRenderedRecipe> render_derived_output_window_on(std::span<const DerivedRecipe> jobs,
                                                                   const DerivedRenderContext& context,
                                                                   std::size_t window) {
  std::vector<DerivedRenderedRecipe> results;
  results.reserve(jobs.size());
  // A window of 0 or 1 renders on the caller's thread. The first failing job throws at once and
  // later jobs do not run.
  if (window < 2) {
    for (const DerivedRecipe recipe : jobs) results.push_back(take(run_job(context, recipe)));
    return results;
  }
  std::deque<RenderThread> queue;
  std::optional<std::string> failure;
  // The oldest thread's record joins the results; false once a job has failed.
  const auto join_oldest = [&] {
    // Waits for the oldest job even if a younger one is done already; this is what keeps the
    // results in job order without sorting.
    JobOutcome outcome = join_render_job(queue.front());
    // Removed before the outcome is examined, so that drain never joins the same thread a second
    // time.
    queue.pop_front();
    if (auto* error = std::get_if<std::string>(&outcome)) {
      failure = std::move(*error);
      return false;
    }
    results.push_back(std::get<DerivedRenderedRecipe>(std::move(outcome)));
    return true;
  };
  // Every thread started here is joined before this function returns, whatever happens.
  const auto drain = [&] {
    // Outcomes still in the queue are discarded. The joins are needed all the same, because the
    // workers hold a reference to the caller's context and a joinable thread must not be
    // destroyed.
    for (auto& job : queue) job.thread.join();
    queue.clear();
  };
  for (const DerivedRecipe recipe : jobs) {
    RenderThread job{std::thread(), std::make_unique<JobOutcome>(std::string())};
    try {
      // The recipe is captured by value because the loop variable ends with each pass, while the
      // context is shared by reference and outlives the threads through the joins. The outcome
      // pointer stays valid when `job` is moved into the queue.
      job.thread = std::thread([&context, recipe, outcome = job.outcome.get()] { *outcome = run_job(context, recipe); });
    } catch (const std::system_error& e) {
      // The thread that failed to start is not joinable, so dropping `job` is harmless; the ones
      // started earlier are joined by drain.
      failure = fmt::format("failed to start render thread: {}", e.what());
      break;
    }
    queue.push_back(std::move(job));
    // Once the window is full, one thread is joined before the next may start. A failed job ends
    // the loop, so no further jobs are launched.
    if (queue.size() >= window && !join_oldest()) break;
  }
  // Collects the remaining records in order and stops at the first failure, leaving the rest to
  // drain.
  while (!failure && !queue.empty() && join_oldest()) {
  }
  drain();
  // Thrown only after every thread has been joined.
  if (failure) throw ProductsError::other(std::move(*failure));
  return results;
}

// ---------------------------------------------------------------- heavy render

HeavyRenderResult render_derived_heavy_recipes(const DerivedBatchRequest& request,
                                               std::span<const DerivedRecipe> recipes,
                                               const gridded::SurfaceFields& surface,
                                               const gridded::PressureFields& pressure,
                                               const ombrix_core::LatLonGrid& grid, const ProjectedMap& projected,
                                               std::string_view date_yyyymmdd, std::uint8_t cycle_hour,
                                               ombrix_core::SourceId source,
                                               const std::vector<std::string>& input_fetch_keys) {
  const std::uint64_t start = render::monotonic_ns();
  HeavyRenderResult result;
  // Cropping comes before the volume and ECAPE work so that those steps run on the smaller grid
  // when there is a crop.
  auto guard = heavy::crop_and_guard_heavy_domain(surface, pressure, projected, request.domain.slug, 2,
                                                  request.allow_large_heavy_domain);

  // From here on the working references point either into guard.crop or at the caller's data, so
  // `guard` has to stay alive and unchanged until the maps are done.
  const gridded::SurfaceFields& working_surface = guard.crop ? guard.crop->surface : surface;
  const gridded::PressureFields& working_pressure = guard.crop ? guard.crop->pressure : pressure;
  const ombrix_core::LatLonGrid& working_grid = guard.crop ? guard.crop->grid : grid;
  std::optional<ProjectedMap> cropped_map;
  // The caller's projected map belongs to the full grid and would not match the cropped cells, so
  // a new one is built for the output size.
  if (guard.crop) {
    const std::pair<std::uint32_t, std::uint32_t> size{request.output_width, request.output_height};
    auto maps = gridded::build_projected_maps_for_sizes(working_surface, request.domain.bounds, {&size, 1});
    const ProjectedMap* built = maps.get(size.first, size.second);
    if (built == nullptr) throw ProductsError::other("heavy derived render could not build the cropped projected map");
    // Copied because `built` points into `maps`, which ends with this block.
    cropped_map = *built;
  }
  const ProjectedMap& working_map = cropped_map ? *cropped_map : projected;

  const auto volume = gridded::prepare_heavy_volume_timed(working_surface, working_pressure, false);
  // The clock starts after the volume is prepared, so ecape_triplet_ms leaves that step out.
  const std::uint64_t ecape_start = render::monotonic_ns();
  const auto ecape = ecape::compute_ecape_map_fields_with_prepared_volume(working_surface, working_pressure, volume);

  DerivedHeavyTiming& timing = result.timing;
  timing.ecape_triplet_ms = render::elapsed_ms(ecape_start);
  timing.ecape_failed_columns = ecape.failure_count;
  timing.full_cells = guard.full_cells;
  timing.cropped_cells = guard.cropped_cells;
  timing.pressure_levels = guard.pressure_levels;
  timing.crop_kind = guard.cropped ? "crop" : "full";
  timing.crop_ms = guard.crop_ms;
  timing.prepare_height_agl_ms = volume.prepare_height_agl_ms;
  timing.broadcast_pressure_ms = volume.broadcast_pressure_ms;
  timing.pressure_3d_bytes = volume.pressure_3d_bytes;

  const std::string left = derived_subtitle_left(date_yyyymmdd, cycle_hour, request.forecast_hour, request.model);
  for (const DerivedRecipe recipe : recipes) {
    const std::string slug(recipe.slug());
    // A field is matched to its recipe by slug. A field's slug_override takes precedence over the
    // slug of its weather product, so several fields can share one product and still be told
    // apart.
    const auto field = std::find_if(ecape.fields.begin(), ecape.fields.end(), [&](const auto& candidate) {
      const std::string key = candidate.slug_override
                                  ? *candidate.slug_override
                                  : std::string(ombrix_render::weather::product_info(candidate.product).slug);
      return key == slug;
    });
    if (field == ecape.fields.end()) {
      // Only the ratios to the model's own CAPE can be missing: the file has no such CAPE.
      result.blockers.push_back(
          {slug, fmt::format("heavy derived ECAPE renderer missing field for recipe '{}'", slug)});
      // A missing field is reported as a blocker and the other recipes are still drawn.
      continue;
    }
    const std::filesystem::path path = derived_output_path(request, date_yyyymmdd, cycle_hour, slug);
    const std::uint64_t map_start = render::monotonic_ns();
    std::string right = fmt::format("source: {}", source.slug());
    // These tests compare enumerator positions, so they depend on the order in DerivedRecipe. The
    // two ratio groups must each stay contiguous, and whatever lies from EcapeScp onward outside
    // them is labelled experimental. Adding or moving an enumerator can change a map's label.
    if (recipe.id >= R::SbEcapeDerivedCapeRatio && recipe.id <= R::MuEcapeDerivedCapeRatio) {
      right = fmt::format("{} | EXP | derived", right);
    } else if (recipe.id >= R::SbEcapeNativeCapeRatio && recipe.id <= R::MuEcapeNativeCapeRatio) {
      right = fmt::format("{} | EXP | native", right);
    } else if (recipe.id >= R::EcapeScp) {
      right = fmt::format("{} | experimental", right);
    }
    MapRenderRequest map = shared_context::build_weather_map_request(working_grid, working_map, *field,
                                                                     request.output_width, request.output_height, left,
                                                                     right);
    map.title = derived_title_for_request(request, recipe.title());
    maybe_apply_native_contour_fill_for_mode_profiled(recipe, map, request.contour_mode,
                                                      request.contour_densify_factor);
    // Grid and projection both come from the working data, so the overlays line up with the crop
    // when there is one.
    decorate(map, request, working_grid, working_surface.projection);

    DerivedRenderedRecipe record;
    save_map(map, path, request, map_start, record);
    // Sums the maps' own times, whereas total_ms below also takes in the crop, the volume and the
    // ECAPE run.
    timing.render_ms += record.timing.render_ms;
    record.recipe_slug = slug;
    // The record keeps the plain recipe title; the map's title may also carry a dataset token.
    record.title = std::string(recipe.title());
    record.source_route = DerivedSourceRoute::CanonicalDerived;
    record.input_fetch_keys = input_fetch_keys;
    result.recipes.push_back(std::move(record));
  }
  timing.total_ms = render::elapsed_ms(start);
  return result;
}

// ---------------------------------------------------------------- crops

DerivedComputedFields crop_computed_fields(const DerivedComputedFields& fields, std::uint64_t nx,
                                           const gridded::GridWindow& window) {
  // Goes through the table of member pointers and cuts each grid that is present; absent ones stay
  // absent. A grid that is not listed in kComputedGrids would be missing from the copy.
  DerivedComputedFields cropped;
  for (const auto& grid : kComputedGrids) {
    if (fields.*grid.member) cropped.*grid.member = gridded::crop_2d_values(*(fields.*grid.member), nx, window);
  }
  return cropped;
}

std::optional<CanonicalWindow> cut_canonical_to_frame_window(const DerivedBatchRequest& request,
                                                             const ombrix_core::LatLonGrid& grid,
                                                             const ProjectedMap& frame,
                                                             const DerivedComputedFields& fields) {
  const std::size_t points = grid.nx * grid.ny;
  // Contour mode 3 builds polygons from the field and is not cut. The size checks make sure that
  // every array has one value per grid point before it is cut by row and column.
  if (request.contour_mode == 3 || grid.nx < 2 || grid.ny < 2 || grid.lat_deg.size() != points ||
      grid.lon_deg.size() != points || frame.x.size() != points || frame.y.size() != points) {
    return std::nullopt;
  }
  if (ombrix_render::render::closes_around_the_globe(grid.lat_deg, grid.lon_deg, grid.nx, grid.ny)) return std::nullopt;
  // Taken on the uncut frame, then used both to choose the window and to check the result below.
  const auto strides = surface_barb_strides(grid.nx, grid.ny, frame);
  const auto window = direct::frame_window(grid, {&frame}, strides);
  if (!window) return std::nullopt;
  CanonicalWindow out;
  try {
    out.fields = crop_computed_fields(fields, grid.nx, *window);
  } catch (const ProductsError&) {
    return std::nullopt;  // a field of another length: the maps refuse it as they would have
  }
  out.window = *window;
  out.grid = gridded::crop_latlon_grid(grid, *window);
  out.frame = direct::cut_frame(frame, grid.nx, *window);
  // The strides count the points inside the extent, all of which the window holds; should they
  // differ, the barbs would land elsewhere.
  if (surface_barb_strides(out.grid.nx, out.grid.ny, out.frame) != strides) return std::nullopt;
  return out;
}

// Puts the window into the cache file's name so that different cuts of one decode do not share a
// file. With base name "a.bin" and window x 10 to 50, y 20 to 60, the result is
// "a_crop_10_50_20_60.bin" in the same directory. A base name without a dot is used whole.
std::filesystem::path cropped_decode_cache_path(const std::filesystem::path& cache_root,
                                                const ombrix_io::FetchRequest& request, const std::string& name,
                                                const gridded::GridWindow& window) {
  const std::filesystem::path base = gridded::decode_cache_path(cache_root, request, name);
  const std::string file = base.filename().string();
  const auto dot = file.rfind('.');
  const std::string stem = dot == std::string::npos ? file : file.substr(0, dot);
  return base.parent_path() /
         fmt::format("{}_crop_{}_{}_{}_{}.bin", stem, window.x0, window.x1, window.y0, window.y1);
}

}  // namespace ombrix_products::derived
