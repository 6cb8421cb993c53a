// The hour prepared once for all domains: product lists, folders, the run, one merged download plan.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <system_error>

#include "ombrix_core/text.hpp"
#include "ombrix_models/latest_run.hpp"
#include "ombrix_models/plot_recipe.hpp"
#include "ombrix_models/registry.hpp"
#include "ombrix_products/derived/planning.hpp"
#include "ombrix_products/derived/recipe.hpp"
#include "ombrix_products/derived/render_jobs.hpp"
#include "ombrix_products/direct/planning.hpp"
#include "ombrix_products/error.hpp"
#include "ombrix_products/hrrr/run_resolution.hpp"
#include "ombrix_products/non_ecape/hour.hpp"
#include "ombrix_products/windowed/lane.hpp"
#include "non_ecape/internal.hpp"

namespace ombrix_products::non_ecape {

namespace {

HrrrNonEcapeHourRequestedProducts normalised_products(const NonEcapeMultiDomainRequest& request) {
  HrrrNonEcapeHourRequestedProducts out;
  out.derived_recipe_slugs = request.derived_recipe_slugs;
  out.windowed_products = request.windowed_products;
  for (const auto& slug : request.direct_recipe_slugs) {
    if (request.model == ombrix_core::ModelId::Hrrr) {
      const auto* recipe = ombrix_models::plot_recipe(slug);
      // The one-hour QPF of HRRR is the windowed product, however the request spelt it.
      if ((recipe ? recipe->slug : slug) == "1h_qpf") {
        const auto qpf = windowed::HrrrWindowedProduct::Qpf1h;
        if (std::find(out.windowed_products.begin(), out.windowed_products.end(), qpf) == out.windowed_products.end()) {
          out.windowed_products.push_back(qpf);
        }
        continue;
      }
    }
    out.direct_recipe_slugs.push_back(slug);
  }
  return out;
}

void check_products(const NonEcapeMultiDomainRequest& request, const HrrrNonEcapeHourRequestedProducts& products) {
  if (products.direct_recipe_slugs.empty() && products.derived_recipe_slugs.empty() &&
      products.windowed_products.empty()) {
    throw ProductsError::other(
        "unified non-ECAPE hour runner needs at least one direct recipe, derived recipe, or windowed product");
  }
  if (request.model != ombrix_core::ModelId::Hrrr && !products.windowed_products.empty()) {
    throw ProductsError::other(
        fmt::format("windowed products are only supported by the HRRR non-ECAPE runner, not {}", request.model.slug()));
  }
  for (const auto& slug : products.derived_recipe_slugs) {
    const auto parsed = derived::DerivedRecipe::parse(slug);
    if (parsed && parsed.value().is_heavy()) {
      throw ProductsError::other(fmt::format(
          "derived recipe '{}' is a heavy ECAPE product; use derived_batch or a heavy runner instead of non_ecape_hour",
          slug));
    }
  }
  if (request.output_width == 0 || request.output_height == 0) {
    throw ProductsError::other(fmt::format("map size {}x{} has a zero side", request.output_width, request.output_height));
  }
  // Paths end up in the report and the manifests; refuse them before any map is drawn.
  for (const auto* path : {&request.out_dir, &request.cache_root}) {
    if (!ombrix_core::is_valid_utf8(path->string())) throw ProductsError::json("path contains invalid UTF-8 characters");
  }
}

// Empties the 3-D members of every decoded isobaric volume, keeping its levels, cache path and
// flags, so the set still says which files were loaded and from where.
void release_pressure_volumes(runtime::LoadedBundleSet& loaded) {
  for (auto& [id, decoded] : loaded.pressure) {
    gridded::PressureFields& fields = decoded.value;
    for (const auto& m : gridded::kRequiredPressureMembers) gridded::VolumeList().swap(fields.*m.member);
    fields.pressure_3d_pa.reset();
    for (const auto& m : gridded::kOptionalPressureMembers) (fields.*m.member).reset();
  }
}

gridded::ResolvedModelRun resolve_run(const NonEcapeMultiDomainRequest& request) {
  if (request.model == ombrix_core::ModelId::Hrrr) {
    return hrrr::resolve_hrrr_run(request.date_yyyymmdd, request.cycle_utc, request.forecast_hour, request.source,
                                  request.archive.probe);
  }
  if (request.cycle_utc) {
    return {ombrix_core::CycleSpec::new_cycle(request.date_yyyymmdd, *request.cycle_utc), request.model, request.source};
  }
  return gridded::ResolvedModelRun::from_search(ombrix_models::latest_available_run_for_products_at_forecast_hour(
      request.archive.probe, request.model, request.source, request.date_yyyymmdd, {}, request.forecast_hour));
}

}  // namespace

direct::DirectBatchRequest direct_request_for(const NonEcapeMultiDomainRequest& request,
                                              const PreparedNonEcapeHour& prepared, const DomainSpec& domain,
                                              const std::filesystem::path& out_dir) {
  direct::DirectBatchRequest direct;
  direct.model = request.model;
  direct.date_yyyymmdd = prepared.run.cycle.date_yyyymmdd;
  direct.cycle_utc = prepared.run.cycle.hour_utc;
  direct.forecast_hour = request.forecast_hour;
  direct.domain = domain;
  direct.recipe_slugs = prepared.requested.direct_recipe_slugs;
  direct.product_overrides = request.direct_product_overrides;
  direct.out_dir = out_dir;
  direct.cache_root = request.cache_root;
  direct.use_cache = request.use_cache;
  direct.output_width = request.output_width;
  direct.output_height = request.output_height;
  direct.png_compression = request.png_compression;
  direct.place_label_overlay = request.place_label_overlay;
  direct.custom_pois = request.custom_poi_overlay;
  direct.hour_fields = prepared.direct_fields;
  return direct;
}

derived::DerivedBatchRequest derived_request_for(const NonEcapeMultiDomainRequest& request,
                                                const PreparedNonEcapeHour& prepared, const DomainSpec& domain,
                                                const std::filesystem::path& out_dir) {
  derived::DerivedBatchRequest derived;
  derived.model = request.model;
  derived.date_yyyymmdd = prepared.run.cycle.date_yyyymmdd;
  derived.cycle_utc = prepared.run.cycle.hour_utc;
  derived.forecast_hour = request.forecast_hour;
  derived.source = prepared.source;
  derived.domain = domain;
  derived.recipe_slugs = prepared.requested.derived_recipe_slugs;
  derived.out_dir = out_dir;
  derived.cache_root = request.cache_root;
  derived.use_cache = request.use_cache;
  derived.source_mode = request.source_mode;
  derived.surface_product_override = request.surface_product_override;
  derived.pressure_product_override = request.pressure_product_override;
  derived.output_width = request.output_width;
  derived.output_height = request.output_height;
  derived.png_compression = request.png_compression;
  derived.allow_large_heavy_domain = request.allow_large_heavy_domain;
  derived.place_label_overlay = request.place_label_overlay;
  derived.custom_pois = request.custom_poi_overlay;
  derived.archive = request.archive;
  return derived;
}

planner::ExecutionPlan build_shared_non_ecape_execution_plan(const gridded::ResolvedModelRun& run,
                                                             std::uint16_t forecast_hour,
                                                             const std::vector<direct::FetchGroup>& direct_fetch_groups,
                                                             const derived::PlannedDerivedSourceRoutes* derived_routes,
                                                             bool include_derived,
                                                             const std::optional<std::string>& surface_product_override,
                                                             const std::optional<std::string>& pressure_product_override,
                                                             const std::vector<windowed::HrrrWindowedProduct>& windowed_products) {
  planner::ExecutionPlanBuilder builder(run.model, run.cycle, forecast_hour, run.source);
  if (include_derived && derived_routes != nullptr) {
    const auto& compute = derived_routes->compute_recipes;
    derived::require_derived_bundles(builder, severe::PlannedRun{run.cycle, run.model, run.source}, forecast_hour,
                                     surface_product_override, pressure_product_override,
                                     derived::derived_compute_recipes_need_pressure(compute), !compute.empty(),
                                     derived_routes->native_candidates);
  }
  for (const auto& group : direct_fetch_groups) {
    const planner::CanonicalBundleRequirement requirement{group.product, forecast_hour,
                                                          ombrix_core::CanonicalBundleDescriptor::NativeAnalysis};
    std::vector<ombrix_core::CanonicalBundleId> ids;
    if (group.planned_families.empty()) ids.push_back(builder.require_extracted(requirement, group.product));
    for (const auto& family : group.planned_families) ids.push_back(builder.require_extracted(requirement, family));
    // The group's own fields decide what the download holds: the whole file for a structured
    // extraction, else the group's index entries beside the family's own.
    for (const auto& id : ids) {
      builder.also_read(id, group.structured_extract,
                        group.structured_extract ? std::vector<std::string>{} : group.idx_patterns);
    }
  }
  // The windowed lanes read the map hour's file too (its geometry, and hour f of their windows):
  // planned here, its bytes come over the wire once for every lane and domain.
  if (!windowed_products.empty()) windowed::require_windowed_map_hour(builder, windowed_products);
  return std::move(builder).build();
}

PreparedNonEcapeHour prepare_non_ecape_hour(const NonEcapeMultiDomainRequest& request) {
  const auto start = Clock::now();
  PreparedNonEcapeHour prepared;
  // Every domain's windowed lane asks for the folded products once.
  prepared.windowed_products = std::make_shared<windowed::HourWindowedProducts>(request.domains.size());
  prepared.requested = normalised_products(request);
  check_products(request, prepared.requested);

  const auto resolve_start = Clock::now();
  prepared.run = resolve_run(request);
  prepared.shared_timing.resolve_run_ms = ms_since(resolve_start);

  std::vector<direct::FetchGroup> groups;
  const DomainSpec first = request.domains.empty() ? DomainSpec{} : request.domains.front();
  if (!prepared.requested.direct_recipe_slugs.empty()) {
    groups = direct::plan_direct_fetch_groups(direct_request_for(request, prepared, first, request.out_dir));
  }
  // The source the derived request carries is settled below, once the download has chosen one;
  // nothing of the planning depends on it.
  std::optional<derived::PlannedDerivedSourceRoutes> routes;
  std::optional<derived::DerivedBatchRequest> shared_derived;
  if (!prepared.requested.derived_recipe_slugs.empty()) {
    prepared.planned_derived_recipes = derived::plan_derived_recipes(prepared.requested.derived_recipe_slugs);
    routes = derived::plan_native_thermo_routes_with_surface_product(
        request.model, prepared.planned_derived_recipes, request.source_mode, request.surface_product_override);
    shared_derived = derived_request_for(request, prepared, first, request.out_dir);
  }

  // The folders are made once the request is known to be good (its run exists, every product
  // parses), so a refused request leaves nothing behind; the loads below are their first users.
  create_folder(request.out_dir);
  if (request.use_cache) create_folder(request.cache_root);

  const auto load_start = Clock::now();
  std::shared_ptr<const runtime::LoadedBundleSet> cropped_pair;
  if (shared_derived) {
    if (auto pair = derived::maybe_load_rrfs_cropped_pair_for_derived(
            *shared_derived, severe::PlannedRun{prepared.run.cycle, prepared.run.model, prepared.run.source}, *routes)) {
      cropped_pair = std::make_shared<const runtime::LoadedBundleSet>(std::move(*pair));
    }
  }
  // With a cropped pair the derived lanes read it, so the shared plan holds the direct needs alone.
  auto plan = build_shared_non_ecape_execution_plan(prepared.run, request.forecast_hour, groups,
                                                    routes ? &*routes : nullptr, cropped_pair == nullptr,
                                                    request.surface_product_override,
                                                    request.pressure_product_override,
                                                    prepared.requested.windowed_products);
  std::optional<runtime::LoadedBundleSet> loaded;
  if (!plan.bundles.empty()) {
    // No product of the hour reads an isobaric volume's optional members (vertical velocity,
    // vorticity, hydrometeors): leaving them out keeps the shared volume to the five members
    // the derived fields are computed from.
    runtime::PlanLoadOptions options{request.cache_root, request.use_cache, gridded::PressureMembers::Thermodynamic};
    auto fetched = runtime::fetch_execution_plan(std::move(plan), options, request.archive.download);
    // The shared derived fields are the volume's only reader: when they are kept from an earlier
    // drawing of this hour, they are read (below) and the volume's members are not decoded.
    if (shared_derived && request.domains.size() > 1 && !cropped_pair &&
        derived::derived_fields_kept(*shared_derived, prepared.planned_derived_recipes, fetched)) {
      options.pressure_members = gridded::PressureMembers::LevelsOnly;
    }
    loaded = runtime::decode_loaded_execution_plan(std::move(fetched), options);
  }
  prepared.shared_timing.shared_load_decode_ms = ms_since(load_start);
  const runtime::LoadedBundleSet* derived_input = cropped_pair ? cropped_pair.get() : (loaded ? &*loaded : nullptr);

  const auto& catalogue_sources = ombrix_models::model_spec(request.model).sources;
  prepared.source = catalogue_sources.empty() ? ombrix_core::SourceId(ombrix_core::SourceId::Aws) : catalogue_sources.front().id;
  if (prepared.run.source) {
    prepared.source = *prepared.run.source;
  } else {
    const runtime::LoadedBundleSet* shared_set = loaded ? &*loaded : nullptr;
    for (const auto* set : {shared_set, shared_derived ? derived_input : nullptr}) {
      if (set != nullptr && !set->fetched.empty()) {
        prepared.source = set->fetched.begin()->second.file.fetched.result.resolved_source;
        break;
      }
    }
  }
  if (shared_derived && request.domains.size() > 1 && derived_input != nullptr) {
    const auto derive_start = Clock::now();
    shared_derived->source = prepared.source;
    // Read from the hour's own download, the isobaric volume is let go right after (below): its
    // heights may become the heights above ground rather than be copied into a volume of their own.
    prepared.shared_derived_fields =
        cropped_pair ? derived::prepare_shared_derived_fields(*shared_derived, prepared.planned_derived_recipes,
                                                              *derived_input)
                     : derived::prepare_shared_derived_fields_taking_heights(
                           *shared_derived, prepared.planned_derived_recipes, *loaded);
    prepared.shared_timing.shared_derived_prepare_ms = ms_since(derive_start);
    // Every domain's derived maps are now cut from the fields computed once; the isobaric volumes
    // they came from (gigabytes on a full grid) are read by no lane and are let go before the maps.
    if (loaded && !cropped_pair && prepared.shared_derived_fields) release_pressure_volumes(*loaded);
  }
  if (loaded) prepared.loaded_bundles = std::make_shared<const runtime::LoadedBundleSet>(std::move(*loaded));
  if (shared_derived) prepared.derived_bundles = cropped_pair ? cropped_pair : prepared.loaded_bundles;
  prepared.shared_timing.total_prepare_ms = ms_since(start);
  return prepared;
}

}  // namespace ombrix_products::non_ecape
