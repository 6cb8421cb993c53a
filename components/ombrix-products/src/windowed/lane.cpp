// The windowed lane.
#include "ombrix_products/windowed/lane.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <numeric>
#include <optional>
#include <span>
#include <system_error>
#include <type_traits>

#include <tbb/parallel_for.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_group.h>
#include <tbb/task_arena.h>

#include "freed_memory.hpp"
#include "ombrix_products/error.hpp"
#include "ombrix_products/gridded/family_fetch.hpp"
#include "ombrix_products/gridded/heavy_volume.hpp"
#include "ombrix_products/gridded/surface.hpp"
#include "ombrix_products/render_window.hpp"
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
               std::vector<HrrrWindowedHourFetchInfo>& fetches, std::span<WindowedProductBuilder* const> builders) {
  fetch_ms += load.fetch_ms;
  decode_ms += load.decode_ms;
  for (auto& fetch : load.fetches) fetches.push_back(std::move(fetch));
  // The products fold the hour in parallel on the process-wide pool: each touches only its own
  // running result and reads the shared decode.
  for (const auto& decoded : load.decodes) {
    const auto hour = decoded.first;
    const auto* entry = &decoded.second;
    if constexpr (std::is_same_v<Decode, windowed_decoder::HrrrSurfaceSnapshotDecode>) {
      // Each 2 m variable of the hour is made once, before the windows that read it fold it.
      std::array<bool, 4> wanted{};
      for (const WindowedProductBuilder* builder : builders) {
        if (const auto axes = snapshot_axes(builder->product()); axes && builder->needs_hour(hour)) {
          wanted[static_cast<std::size_t>(axes->variable)] = true;
        }
      }
      const auto* decode = std::get_if<windowed_decoder::HrrrSurfaceSnapshotDecode>(entry);
      const SnapshotHourVariables variables =
          decode ? snapshot_hour_variables(*decode, hour, wanted) : SnapshotHourVariables{};
      tbb::parallel_for(std::size_t{0}, builders.size(),
                        [&](std::size_t i) { builders[i]->feed(hour, entry, variables); });
    } else {
      tbb::parallel_for(std::size_t{0}, builders.size(), [&](std::size_t i) { builders[i]->feed(hour, entry); });
    }
  }
}

// The four input families of an hour, in the order their decodes are folded.
constexpr std::size_t kFamilies = 4;

// One hour's decodes of a chunk; a family the hour is not needed for stays empty.
struct ChunkHourLoads {
  std::optional<WindowedHourLoad<windowed_decoder::HrrrApcpDecode>> apcp;
  std::optional<WindowedHourLoad<windowed_decoder::HrrrUhDecode>> uh;
  std::optional<WindowedHourLoad<windowed_decoder::HrrrWind10mMaxDecode>> wind;
  std::optional<WindowedHourLoad<windowed_decoder::HrrrSurfaceSnapshotDecode>> snapshot;
};

// The plan's hours restricted to the chunk's, per family.
HrrrWindowedPlan plan_for_hours(const HrrrWindowedPlan& plan, std::span<const std::uint16_t> chunk) {
  HrrrWindowedPlan part;
  const auto keep = [&](const std::set<std::uint16_t>& from, std::set<std::uint16_t>& to) {
    for (const std::uint16_t hour : chunk) {
      if (from.contains(hour)) to.insert(hour);
    }
  };
  keep(plan.apcp_hours, part.apcp_hours);
  keep(plan.uh_hours, part.uh_hours);
  keep(plan.wind_hours, part.wind_hours);
  keep(plan.surface_snapshot_hours, part.surface_snapshot_hours);
  return part;
}

// How many hours are downloaded and decoded together. On the full-size grid an hour's decodes
// run to about a hundred megabytes beside its downloaded file, so a chunk stays small: four
// hours of four families already hand the pool sixteen independent decodes.
std::size_t windowed_hours_per_chunk() {
  const int threads = tbb::this_task_arena::max_concurrency();
  return static_cast<std::size_t>(std::clamp(threads / 2, 1, 4));
}

// The one projected map of the batch's size: only it is kept, where a set of them would double
// its grid-sized coordinates for the whole batch.
ombrix_render::projected_map::ProjectedMap projected_map_of(const gridded::SurfaceFields& coordinates,
                                                            const HrrrWindowedBatchRequest& request) {
  const std::pair<std::uint32_t, std::uint32_t> size{request.width, request.height};
  auto maps = gridded::build_projected_maps_for_sizes(coordinates, request.domain.bounds, {&size, 1},
                                                      request.frames.get());
  const auto* map = maps.get(request.width, request.height);
  if (map == nullptr) throw ProductsError::other("missing projected map for windowed batch");
  return *map;
}

// Every hour some family of the plan reads.
std::set<std::uint16_t> needed_hours(const HrrrWindowedPlan& plan) {
  std::set<std::uint16_t> all = plan.apcp_hours;
  for (const auto* family : {&plan.uh_hours, &plan.wind_hours, &plan.surface_snapshot_hours}) {
    all.insert(family->begin(), family->end());
  }
  return all;
}

// One needed hour of the plan: its "sfc" file with logical family "sfc" when an APCP, wind or 2 m
// product reads it, then "nat" when a UH product does.
void require_windowed_hour(planner::ExecutionPlanBuilder& builder, const HrrrWindowedPlan& plan, std::uint16_t hour) {
  const planner::CanonicalBundleRequirement requirement{std::string("sfc"), hour,
                                                        ombrix_core::CanonicalBundleDescriptor::NativeAnalysis};
  if (plan.apcp_hours.contains(hour) || plan.wind_hours.contains(hour) || plan.surface_snapshot_hours.contains(hour)) {
    builder.require_with_logical_family(requirement, std::string("sfc"));
  }
  if (plan.uh_hours.contains(hour)) builder.require_with_logical_family(requirement, std::string("nat"));
}

// The download of the map hour's file in a loaded plan that required it for the windowed lane
// (require_windowed_map_hour); none when it did not, or when the download failed.
const runtime::FetchedBundleBytes* shared_map_hour(const runtime::LoadedBundleSet& set, std::uint16_t f) {
  const std::string product = gridded::default_surface_product(set.model);
  for (const auto& bundle : set.plan.bundles) {
    if (bundle.id.descriptor == ombrix_core::CanonicalBundleDescriptor::NativeAnalysis &&
        bundle.id.forecast_hour == f && bundle.id.product == product) {
      return set.fetched_for(bundle);
    }
  }
  return nullptr;
}

// The surface fields of the map hour's file when the loaded plan decoded them already (the derived
// lanes read them too).
const gridded::CachedDecode<gridded::SurfaceFields>* decoded_surface(const runtime::LoadedBundleSet& set,
                                                                     const planner::BundleFetchKey& key) {
  for (const auto& bundle : set.plan.bundles) {
    if (bundle.id.descriptor != ombrix_core::CanonicalBundleDescriptor::SurfaceAnalysis || bundle.fetch_key() != key) {
      continue;
    }
    const auto found = set.surface.find(bundle.id);
    if (found != set.surface.end()) return &found->second;
  }
  return nullptr;
}

// Every planned product folded over its window (see FoldedWindowedProducts), the hours going in
// ascending chunks. `shared_f`, when given, holds hour f's download (else hour f is fetched here
// like the other hours).
FoldedWindowedProducts fold_windowed_products(const HrrrWindowedBatchRequest& request,
                                              const ombrix_models::LatestAvailableRun& run,
                                              const runtime::LoadedBundleSet* shared_f, const HrrrWindowedPlan& plan,
                                              windowed_decoder::GridShape shape) {
  const std::uint16_t f = request.forecast_hour;
  FoldedWindowedProducts out;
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
  // A maximum or minimum whose window is two fed windows end to end (0-48 h from 0-24 h and
  // 24-48 h) is joined from them once every hour is in, instead of folding each hour again.
  // Shorter windows are settled first, so a window is only ever joined from fed ones.
  std::vector<std::size_t> by_length(builders.size());
  std::iota(by_length.begin(), by_length.end(), std::size_t{0});
  std::stable_sort(by_length.begin(), by_length.end(), [&](std::size_t a, std::size_t b) {
    return builders[a].hours().size() < builders[b].hours().size();
  });
  std::vector<std::optional<std::pair<std::size_t, std::size_t>>> joined_from(builders.size());
  for (const std::size_t i : by_length) {
    for (std::size_t j = 0; j < builders.size() && !joined_from[i]; ++j) {
      for (std::size_t k = 0; k < builders.size() && !joined_from[i]; ++k) {
        if (!joined_from[j] && !joined_from[k] &&
            WindowedProductBuilder::joinable(builders[i].product(), builders[i].hours(), builders[j], builders[k])) {
          joined_from[i] = std::pair{j, k};
        }
      }
    }
  }
  std::vector<WindowedProductBuilder*> fed;
  for (std::size_t i = 0; i < builders.size(); ++i) {
    if (!joined_from[i]) fed.push_back(&builders[i]);
  }
  // The hours go in ascending chunks: a chunk's files are downloaded together, its hours and
  // families decoded (or read from their cache files) side by side on the process-wide pool,
  // then folded into the products in hour order and dropped with the chunk's downloaded bytes.
  // Only a chunk's worth of hours is ever held, whatever the length of the run.
  const std::vector<std::uint16_t> hours = ascending(needed_hours(plan));
  const std::size_t chunk_size = windowed_hours_per_chunk();
  tbb::task_group releasing;
  for (std::size_t first = 0; first < hours.size(); first += chunk_size) {
    // What the last chunk freed goes back to the system while this one loads (which may reuse
    // some of it first); one release at a time.
    releasing.wait();
    releasing.run([] { release_freed_memory(); });
    const std::span<const std::uint16_t> chunk(hours.data() + first, std::min(chunk_size, hours.size() - first));
    const HrrrWindowedPlan part = plan_for_hours(plan, chunk);
    std::vector<std::uint16_t> own_hours;  // the chunk's hours this lane downloads itself
    for (const std::uint16_t hour : chunk) {
      if (shared_f == nullptr || hour != f) own_hours.push_back(hour);
    }
    const runtime::PlanLoadOptions options{request.cache_root, request.use_cache};
    const runtime::LoadedBundleSet loaded = runtime::decode_loaded_execution_plan(
        runtime::fetch_execution_plan(
            windowed_execution_plan(run.model, run.cycle, f, run.source, plan_for_hours(plan, own_hours)), options,
            request.archive.download),
        options);
    std::vector<ChunkHourLoads> loads(chunk.size());
    // One hour of the chunk: its four families read side by side.
    const auto load_hour = [&](std::size_t i) {
      const std::set<std::uint16_t> one{chunk[i]};
      const bool from_shared = shared_f != nullptr && chunk[i] == f;
      const runtime::LoadedBundleSet* from = from_shared ? shared_f : &loaded;
      // The shared download's time is the hour's, reported once there.
      const auto load = [&](auto& slot, auto loader) {
        slot = loader(from, request, one, shape);
        if (from_shared) slot->fetch_ms = 0;
      };
      tbb::parallel_for(std::size_t{0}, kFamilies, [&](std::size_t family) {
        switch (family) {
          case 0:
            if (part.apcp_hours.contains(chunk[i])) load(loads[i].apcp, load_apcp_hours_from_plan);
            break;
          case 1:
            if (part.uh_hours.contains(chunk[i])) load(loads[i].uh, load_uh_hours_from_plan);
            break;
          case 2:
            if (part.wind_hours.contains(chunk[i])) load(loads[i].wind, load_wind10m_hours_from_plan);
            break;
          default:
            if (part.surface_snapshot_hours.contains(chunk[i])) {
              load(loads[i].snapshot, load_surface_snapshot_hours_from_plan);
            }
            break;
        }
      });
    };
    using T = HrrrWindowedSharedTiming;
    // One family's load of the hour, its times and download records kept in those fields.
    const auto fold_family = [&](auto& load, Millis T::*fetch_ms, Millis T::*decode_ms,
                                 std::vector<HrrrWindowedHourFetchInfo> T::*fetches) {
      if (load) fold_hour(std::move(*load), out.loading.*fetch_ms, out.loading.*decode_ms, out.loading.*fetches, fed);
    };
    const auto fold_loaded_hour = [&](std::size_t i) {
      ChunkHourLoads& hour = loads[i];
      fold_family(hour.apcp, &T::fetch_surface_ms, &T::decode_surface_ms, &T::surface_hour_fetches);
      fold_family(hour.uh, &T::fetch_nat_ms, &T::decode_nat_ms, &T::uh_hour_fetches);
      fold_family(hour.wind, &T::fetch_wind_ms, &T::decode_wind_ms, &T::wind_hour_fetches);
      fold_family(hour.snapshot, &T::fetch_temp_ms, &T::decode_temp_ms, &T::temp_hour_fetches);
      hour = {};  // folded: the hour's decodes are not needed again
    };
    // The chunk's hours load side by side, and each is folded in hour order as soon as it is in,
    // while later hours still load. The pool runs every stage: no thread waits idle.
    std::size_t next_hour = 0;
    tbb::parallel_pipeline(
        chunk.size(),
        tbb::make_filter<void, std::size_t>(tbb::filter_mode::serial_in_order,
                                            [&](tbb::flow_control& control) {
                                              if (next_hour == chunk.size()) control.stop();
                                              return next_hour++;
                                            }) &
            tbb::make_filter<std::size_t, std::size_t>(tbb::filter_mode::parallel,
                                                       [&](std::size_t i) {
                                                         load_hour(i);
                                                         return i;
                                                       }) &
            tbb::make_filter<std::size_t, void>(tbb::filter_mode::serial_in_order, fold_loaded_hour));
  }
  releasing.wait();
  for (WindowedProductBuilder* builder : fed) builder->feed_missing_hours();
  // A joined builder only reads its two fed halves.
  tbb::parallel_for(std::size_t{0}, builders.size(), [&](std::size_t i) {
    if (const auto halves = joined_from[i]) {
      builders[i] = WindowedProductBuilder::joined(builders[i].product(), builders[halves->first],
                                                   builders[halves->second]);
    }
  });
  // Each product's values are finished (unit conversion, missing cells, single precision) side by
  // side on the pool; the three products of a range builder only read it.
  std::vector<std::optional<PreparedWindowedProduct>> finished(plan.products.size());
  tbb::parallel_for(std::size_t{0}, plan.products.size(), [&](std::size_t i) {
    finished[i] = builders[builder_of[i]].finish_for(plan.products[i]);
  });
  out.finished.reserve(finished.size());
  for (auto& product : finished) out.finished.push_back(std::move(*product));
  return out;
}

// What makes two lanes' folds the same: the run, the hour, the grid, where hour f comes from, the
// cache and the planned products.
std::string fold_key(const HrrrWindowedBatchRequest& request, const ombrix_models::LatestAvailableRun& run,
                     const HrrrWindowedPlan& plan, windowed_decoder::GridShape shape, bool map_hour_shared) {
  std::string key = fmt::format("{}|{}|{}|{}|{}|{}|{}x{}|{}|{}|", run.model, run.source, run.cycle.date_yyyymmdd,
                                run.cycle.hour_utc, request.forecast_hour, map_hour_shared, shape.nx, shape.ny,
                                request.use_cache, request.cache_root.string());
  for (const HrrrWindowedProduct product : plan.products) key += fmt::format("{},", slug(product));
  return key;
}

// A lane that found the products already folded spent no time fetching or decoding their hours.
void take_loading(HrrrWindowedSharedTiming& timing, const HrrrWindowedSharedTiming& loading, bool folded_here) {
  const auto ms = [folded_here](Millis value) { return folded_here ? value : Millis{0}; };
  timing.fetch_surface_ms = ms(loading.fetch_surface_ms);
  timing.decode_surface_ms = ms(loading.decode_surface_ms);
  timing.fetch_nat_ms = ms(loading.fetch_nat_ms);
  timing.decode_nat_ms = ms(loading.decode_nat_ms);
  timing.fetch_wind_ms = ms(loading.fetch_wind_ms);
  timing.decode_wind_ms = ms(loading.decode_wind_ms);
  timing.fetch_temp_ms = ms(loading.fetch_temp_ms);
  timing.decode_temp_ms = ms(loading.decode_temp_ms);
  timing.surface_hour_fetches = loading.surface_hour_fetches;
  timing.uh_hour_fetches = loading.uh_hour_fetches;
  timing.wind_hour_fetches = loading.wind_hour_fetches;
  timing.temp_hour_fetches = loading.temp_hour_fetches;
}

}  // namespace

std::shared_ptr<const FoldedWindowedProducts> HourWindowedProducts::products_for(
    const std::string& key, const std::function<FoldedWindowedProducts()>& fold) {
  std::lock_guard lock(mutex_);
  std::shared_ptr<const FoldedWindowedProducts> products;
  if (products_ && key_ == key) {
    products = products_;
  } else {
    // Folded apart from the pool's other work: while this thread waits for the fold's tasks it
    // must not take up another domain's lane that would itself wait here.
    tbb::this_task_arena::isolate([&] { products = std::make_shared<const FoldedWindowedProducts>(fold()); });
    if (!products_) {
      key_ = key;
      products_ = products;
    }
  }
  // The last lane to ask takes the store's hold with it: the values go once its maps are drawn.
  if (lanes_left_ > 0 && --lanes_left_ == 0) products_.reset();
  return products;
}

planner::ExecutionPlan windowed_execution_plan(ombrix_core::ModelId model, const ombrix_core::CycleSpec& cycle,
                                               std::uint16_t forecast_hour,
                                               std::optional<ombrix_core::SourceId> source,
                                               const HrrrWindowedPlan& plan) {
  planner::ExecutionPlanBuilder builder(model, cycle, forecast_hour, source);
  for (const std::uint16_t hour : needed_hours(plan)) require_windowed_hour(builder, plan, hour);
  return std::move(builder).build();
}

void require_windowed_map_hour(planner::ExecutionPlanBuilder& builder, const std::vector<HrrrWindowedProduct>& products) {
  const std::uint16_t f = builder.forecast_hour();
  const std::string product = gridded::default_surface_product(builder.model());
  const planner::CanonicalBundleRequirement requirement{product, f, ombrix_core::CanonicalBundleDescriptor::NativeAnalysis};
  // The geometry is always read from the file, so it is always required; its surface fields join
  // the download beside the windowed messages.
  const auto id = builder.require_with_logical_family(requirement, std::string("sfc"));
  builder.also_read(id, false,
                    gridded::bundle_fetch_variable_patterns(builder.model(),
                                                            ombrix_core::CanonicalBundleDescriptor::SurfaceAnalysis,
                                                            product));
  if (plan_windowed_products(products, f).uh_hours.contains(f)) {
    builder.require_with_logical_family(requirement, std::string("nat"));
  }
}

HrrrWindowedBatchReport run_hrrr_windowed_batch_with_context(const HrrrWindowedBatchRequest& request,
                                                             const ombrix_models::LatestAvailableRun& run,
                                                             const runtime::LoadedBundleSet* map_hour) {
  create_folder(request.out_dir);
  if (request.use_cache) create_folder(request.cache_root);
  const auto lane_start = Clock::now();
  const std::uint16_t f = request.forecast_hour;
  HrrrWindowedSharedTiming timing;

  // The map geometry: the run's surface file of hour f, from the hour's shared download when that
  // holds it, else downloaded here. Of its fields only the coordinates and their projection are
  // kept, for the map.
  gridded::SurfaceFields coordinates;
  WindowedRenderContext context;
  const auto keep_geometry = [&](const gridded::FetchedModelFile& file, const gridded::PlannedFetch& planned) {
    const auto facts = file.runtime_info(planned);
    timing.geometry_fetch = HrrrFetchRuntimeInfo{facts.planned_product, facts.fetched_product, facts.requested_source,
                                                 facts.resolved_source, facts.resolved_url};
    timing.geometry_input_fetch = publication::fetch_identity_from_cached_result_with_aliases(
        planned.product, {}, file.request, file.fetched.result, file.fetched.bytes_sha256);
    timing.geometry_fetch_cache_hit = file.fetched.cache_hit;
  };
  const runtime::FetchedBundleBytes* shared = map_hour ? shared_map_hour(*map_hour, f) : nullptr;
  const gridded::PlannedFetch geometry_planned{gridded::default_surface_product(run.model),
                                               ombrix_core::CanonicalBundleDescriptor::SurfaceAnalysis,
                                               planner::PlannedFamilyKind::Surface};
  if (shared != nullptr) {
    // The file came with the hour's shared download, whose time is the hour's; its surface fields
    // are the shared decode's when the hour made one, else decoded here (through their cache).
    const gridded::FetchedModelFile& file = shared->file;
    keep_geometry(file, geometry_planned);
    timing.map_hour_shared = true;
    const auto decode_start = Clock::now();
    std::optional<gridded::CachedDecode<gridded::SurfaceFields>> own;
    const auto* decoded = decoded_surface(*map_hour, shared->fetch_key);
    if (decoded == nullptr) {
      own = gridded::load_or_decode_surface(gridded::decode_cache_path(request.cache_root, file.request, "surface"),
                                            file.bytes(), file.fetched.bytes_sha256, request.use_cache);
      decoded = &*own;
      timing.decode_geometry_ms = elapsed_ms(decode_start);
    }
    timing.geometry_decode_cache_hit = decoded->cache_hit;
    const gridded::SurfaceFields& surface = decoded->value;
    coordinates.lat_deg = surface.lat_deg;
    coordinates.lon_deg = surface.lon_deg;
    coordinates.nx = surface.nx;
    coordinates.ny = surface.ny;
    coordinates.projection = surface.projection;
    context.grid = surface.core_grid();
  } else {
    // Downloaded here; also when the shared download of the file failed, so that the lane ends
    // with the download's own error.
    auto geometry =
        gridded::load_surface_geometry_from_latest(run, f, std::nullopt, request.cache_root, request.use_cache,
                                                   request.archive.download);
    timing.fetch_geometry_ms = geometry.fetch_ms;
    timing.decode_geometry_ms = geometry.decode_ms;
    keep_geometry(geometry.fetched, geometry.planned);
    timing.geometry_decode_cache_hit = geometry.surface.cache_hit;
    coordinates.lat_deg = std::move(geometry.surface.value.lat_deg);
    coordinates.lon_deg = std::move(geometry.surface.value.lon_deg);
    coordinates.nx = geometry.surface.value.nx;
    coordinates.ny = geometry.surface.value.ny;
    coordinates.projection = geometry.surface.value.projection;
    context.grid = std::move(geometry.grid);
  }
  context.grid_projection = coordinates.projection;
  const windowed_decoder::GridShape shape{context.grid.nx, context.grid.ny};

  // The map is projected on the pool while the hours load: nothing reads it before the maps are
  // drawn. (Declared after everything it touches, so an error below waits for it before those go.)
  tbb::task_group projecting;
  projecting.run([&] {
    const auto project_start = Clock::now();
    context.projected_map = projected_map_of(coordinates, request);
    timing.project_ms = elapsed_ms(project_start);
  });

  // The plan and one download per needed hour.
  const HrrrWindowedPlan plan = plan_windowed_products(request.products, f);
  timing.surface_hours_loaded = ascending(plan.apcp_hours);
  timing.nat_hours_loaded = ascending(plan.uh_hours);
  timing.wind_hours_loaded = ascending(plan.wind_hours);
  timing.temp_hours_loaded = ascending(plan.surface_snapshot_hours);
  // Hour f comes from the hour's shared download when that holds the file; else (not planned
  // there, or its download failed) it is fetched like the other hours.
  const runtime::LoadedBundleSet* shared_f = shared != nullptr ? map_hour : nullptr;
  bool folded_here = request.hour_products == nullptr;
  const auto fold = [&] {
    folded_here = true;
    return fold_windowed_products(request, run, shared_f, plan, shape);
  };
  if (request.hour_products) {
    const auto folded =
        request.hour_products->products_for(fold_key(request, run, plan, shape, shared_f != nullptr), fold);
    take_loading(timing, folded->loading, folded_here);
    // Each map copies its values as it is drawn: the domains draw from the same values.
    for (std::size_t i = 0; i < plan.products.size(); ++i) {
      context.prepared.try_emplace(plan.products[i],
                                   std::shared_ptr<const PreparedWindowedProduct>(folded, &folded->finished[i]));
    }
  } else {
    FoldedWindowedProducts folded = fold();
    take_loading(timing, folded.loading, true);
    for (std::size_t i = 0; i < plan.products.size(); ++i) {
      context.prepared.try_emplace(plan.products[i], std::move(folded.finished[i]));
    }
  }

  projecting.wait();
  coordinates = {};
  release_freed_memory();  // the builders and the last chunk, before the maps are drawn

  context.date_yyyymmdd = run.cycle.date_yyyymmdd;
  context.cycle_utc = run.cycle.hour_utc;
  context.forecast_hour = f;
  context.model = run.model;
  context.source = run.source;
  context.domain_slug = request.domain.slug;
  context.output_dir = request.out_dir;
  context.request = request;

  const std::size_t window = request.render_threads ? render_window_size(plan.products.size(), request.render_threads)
                                                    : windowed_parallelism(plan.products.size());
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
                                          const HrrrWindowedBatchRequest& request,
                                          const runtime::LoadedBundleSet* map_hour) {
  return run_hrrr_windowed_batch_with_context(request, run, map_hour);
}

}  // namespace ombrix_products::windowed
