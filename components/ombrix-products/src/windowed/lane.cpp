// The windowed lane.
#include "ombrix_products/windowed/lane.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <system_error>

#include <tbb/parallel_for.h>

#include "ombrix_products/error.hpp"
#include "ombrix_products/gridded/heavy_volume.hpp"
#include "ombrix_products/gridded/surface.hpp"
#include "ombrix_products/runtime/loaded_bundle_set.hpp"

namespace ombrix_products::windowed {

namespace {

using Clock = std::chrono::steady_clock;

Millis elapsed_ms(Clock::time_point start) {
  return static_cast<Millis>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

void create_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) throw ProductsError::io(error.message() + ": " + folder.string());
}

// The range product of a 2 m variable and window (13 + 9 * variable + 3 * statistic + window).
HrrrWindowedProduct snapshot_range_product(const SnapshotAxes& axes) {
  return static_cast<HrrrWindowedProduct>(13 + 9 * static_cast<int>(axes.variable) +
                                          3 * static_cast<int>(SnapshotStatistic::Range) + static_cast<int>(axes.window));
}

std::vector<std::uint16_t> ascending(const std::set<std::uint16_t>& hours) { return {hours.begin(), hours.end()}; }

// One hour of one family: its times and download record kept for the report, its decode folded
// into every product that reads it.
template <class Decode>
void fold_hour(WindowedHourLoad<Decode> load, Millis& fetch_ms, Millis& decode_ms,
               std::vector<HrrrWindowedHourFetchInfo>& fetches, std::vector<WindowedProductBuilder>& builders) {
  fetch_ms += load.fetch_ms;
  decode_ms += load.decode_ms;
  for (auto& fetch : load.fetches) fetches.push_back(std::move(fetch));
  // The products fold the hour in parallel on the process-wide pool: each touches only its own
  // running result and reads the shared decode.
  for (const auto& decoded : load.decodes) {
    const auto hour = decoded.first;
    const auto* entry = &decoded.second;
    tbb::parallel_for(std::size_t{0}, builders.size(), [&](std::size_t i) { builders[i].feed(hour, entry); });
  }
}

}  // namespace

planner::ExecutionPlan windowed_execution_plan(ombrix_core::ModelId model, const ombrix_core::CycleSpec& cycle,
                                               std::uint16_t forecast_hour,
                                               std::optional<ombrix_core::SourceId> source,
                                               const HrrrWindowedPlan& plan) {
  planner::ExecutionPlanBuilder builder(model, cycle, forecast_hour, source);
  std::set<std::uint16_t> sfc_hours = plan.apcp_hours;
  sfc_hours.insert(plan.wind_hours.begin(), plan.wind_hours.end());
  sfc_hours.insert(plan.surface_snapshot_hours.begin(), plan.surface_snapshot_hours.end());
  std::set<std::uint16_t> all = sfc_hours;
  all.insert(plan.uh_hours.begin(), plan.uh_hours.end());
  for (const std::uint16_t hour : all) {
    const planner::CanonicalBundleRequirement requirement{std::string("sfc"), hour,
                                                          ombrix_core::CanonicalBundleDescriptor::NativeAnalysis};
    if (sfc_hours.contains(hour)) builder.require_with_logical_family(requirement, std::string("sfc"));
    if (plan.uh_hours.contains(hour)) builder.require_with_logical_family(requirement, std::string("nat"));
  }
  return std::move(builder).build();
}

HrrrWindowedBatchReport run_hrrr_windowed_batch_with_context(const HrrrWindowedBatchRequest& request,
                                                             const ombrix_models::LatestAvailableRun& run) {
  create_folder(request.out_dir);
  if (request.use_cache) create_folder(request.cache_root);
  const auto lane_start = Clock::now();
  const std::uint16_t f = request.forecast_hour;
  HrrrWindowedSharedTiming timing;

  // The map geometry: the run's surface file of hour f.
  auto geometry = gridded::load_surface_geometry_from_latest(run, f, std::nullopt, request.cache_root, request.use_cache);
  timing.fetch_geometry_ms = geometry.fetch_ms;
  timing.decode_geometry_ms = geometry.decode_ms;
  timing.geometry_fetch_cache_hit = geometry.fetched.fetched.cache_hit;
  timing.geometry_decode_cache_hit = geometry.surface.cache_hit;

  const auto project_start = Clock::now();
  const std::pair<std::uint32_t, std::uint32_t> size{request.width, request.height};
  const auto maps = gridded::build_projected_maps_for_sizes(geometry.surface.value, request.domain.bounds, {&size, 1});
  timing.project_ms = elapsed_ms(project_start);
  const auto* map = maps.get(request.width, request.height);
  if (map == nullptr) throw ProductsError::other("missing projected map for windowed batch");

  const auto facts = geometry.fetched.runtime_info(geometry.planned);
  timing.geometry_fetch = HrrrFetchRuntimeInfo{facts.planned_product, facts.fetched_product, facts.requested_source,
                                               facts.resolved_source, facts.resolved_url};
  timing.geometry_input_fetch = publication::fetch_identity_from_cached_result_with_aliases(
      geometry.planned.product, {}, geometry.fetched.request, geometry.fetched.fetched.result);

  WindowedRenderContext context;
  context.grid_projection = geometry.surface.value.projection;
  context.grid = std::move(geometry.grid);
  const windowed_decoder::GridShape shape{context.grid.nx, context.grid.ny};
  geometry = {};  // only the grid, its projection and the fetch records are kept

  // The plan and one download per needed hour.
  const HrrrWindowedPlan plan = plan_windowed_products(request.products, f);
  timing.surface_hours_loaded = ascending(plan.apcp_hours);
  timing.nat_hours_loaded = ascending(plan.uh_hours);
  timing.wind_hours_loaded = ascending(plan.wind_hours);
  timing.temp_hours_loaded = ascending(plan.surface_snapshot_hours);
  {
    auto execution_plan = windowed_execution_plan(run.model, run.cycle, f, run.source, plan);
    std::optional<runtime::LoadedBundleSet> loaded;
    if (!execution_plan.bundles.empty()) {
      const runtime::PlanLoadOptions options{request.cache_root, request.use_cache};
      loaded = runtime::decode_loaded_execution_plan(runtime::fetch_execution_plan(std::move(execution_plan), options),
                                                     options);
    }
    const runtime::LoadedBundleSet* set = loaded ? &*loaded : nullptr;
    // One builder per product, except that the maximum, minimum and range of one 2 m variable
    // and window share a range builder: each hour's array is made and folded once for the three.
    std::vector<WindowedProductBuilder> builders;
    std::vector<std::size_t> builder_of;  // per planned product
    std::map<std::pair<SnapshotVariable, SnapshotWindow>, std::size_t> snapshot_builders;
    for (const HrrrWindowedProduct product : plan.products) {
      const auto axes = snapshot_axes(product);
      if (axes) {
        const auto key = std::pair{axes->variable, axes->window};
        if (const auto found = snapshot_builders.find(key); found != snapshot_builders.end()) {
          builder_of.push_back(found->second);
          continue;
        }
        snapshot_builders.emplace(key, builders.size());
      }
      builder_of.push_back(builders.size());
      builders.emplace_back(axes ? snapshot_range_product(*axes) : product, f, shape.nx, shape.ny);
    }
    // Hour by hour, so that no more than one hour's decodes are held: each decode is folded into
    // the products that read it, then dropped with the hour's downloaded bytes.
    std::set<std::uint16_t> hours = plan.apcp_hours;
    for (const auto* family : {&plan.uh_hours, &plan.wind_hours, &plan.surface_snapshot_hours}) {
      hours.insert(family->begin(), family->end());
    }
    for (const std::uint16_t hour : hours) {
      const std::set<std::uint16_t> one{hour};
      if (plan.apcp_hours.contains(hour)) {
        fold_hour(load_apcp_hours_from_plan(set, request, one, shape), timing.fetch_surface_ms,
                  timing.decode_surface_ms, timing.surface_hour_fetches, builders);
      }
      if (plan.uh_hours.contains(hour)) {
        fold_hour(load_uh_hours_from_plan(set, request, one, shape), timing.fetch_nat_ms, timing.decode_nat_ms,
                  timing.uh_hour_fetches, builders);
      }
      if (plan.wind_hours.contains(hour)) {
        fold_hour(load_wind10m_hours_from_plan(set, request, one, shape), timing.fetch_wind_ms, timing.decode_wind_ms,
                  timing.wind_hour_fetches, builders);
      }
      if (plan.surface_snapshot_hours.contains(hour)) {
        fold_hour(load_surface_snapshot_hours_from_plan(set, request, one, shape), timing.fetch_temp_ms,
                  timing.decode_temp_ms, timing.temp_hour_fetches, builders);
      }
      if (loaded) std::erase_if(loaded->fetched, [hour](const auto& entry) { return entry.first.forecast_hour == hour; });
    }
    for (std::size_t i = 0; i < plan.products.size(); ++i) {
      context.prepared.emplace(plan.products[i], builders[builder_of[i]].finish_for(plan.products[i]));
    }
  }  // the downloaded bytes are released before rendering

  context.date_yyyymmdd = run.cycle.date_yyyymmdd;
  context.cycle_utc = run.cycle.hour_utc;
  context.forecast_hour = f;
  context.model = run.model;
  context.source = run.source;
  context.domain_slug = request.domain.slug;
  context.output_dir = request.out_dir;
  context.request = request;
  context.projected_map = *map;

  const std::size_t window = windowed_parallelism(plan.products.size());
  auto outcomes = windowed_render_scope(context, plan.products, window);
  if (!outcomes) throw ProductsError::other(std::move(outcomes).error().message);
  std::sort(outcomes->begin(), outcomes->end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  HrrrWindowedBatchReport report;
  report.date_yyyymmdd = request.date_yyyymmdd;
  report.cycle_utc = run.cycle.hour_utc;
  report.forecast_hour = f;
  report.source = run.source;
  report.domain = request.domain;
  report.blockers = plan.blockers;
  for (auto& [index, outcome] : *outcomes) {
    if (auto* rendered = std::get_if<HrrrWindowedRenderedProduct>(&outcome)) {
      report.products.push_back(std::move(*rendered));
    } else {
      report.blockers.push_back(std::get<HrrrWindowedBlocker>(std::move(outcome)));
    }
  }
  report.shared_timing = std::move(timing);
  report.total_ms = elapsed_ms(lane_start);
  return report;
}

HrrrWindowedBatchReport run_windowed_lane(const ombrix_models::LatestAvailableRun& run,
                                          const HrrrWindowedBatchRequest& request) {
  return run_hrrr_windowed_batch_with_context(request, run);
}

}  // namespace ombrix_products::windowed
