// The direct lane: fields from the hour's loaded files, availability, rendering.
#include "ombrix_products/direct/lane.hpp"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <unordered_set>

#include "ombrix_io/cache.hpp"
#include "ombrix_io/extract.hpp"
#include "ombrix_products/direct/domain_window.hpp"
#include "ombrix_products/error.hpp"

namespace ombrix_products::direct {

namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t ms_since(Clock::time_point start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

void create_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) throw ProductsError::io(folder.string() + ": " + error.message());
}

// Selectors compared the way the fetch groups compare them.
struct SelectorSet {
  std::unordered_set<FieldSelector> keys;
  void insert(const FieldSelector& selector) { keys.insert(matching_key(selector)); }
  bool contains(const FieldSelector& selector) const { return keys.contains(matching_key(selector)); }
};

// The loaded download planned for the group's product, or the reason there is none.
struct GroupSource {
  const runtime::FetchedBundleBytes* fetched = nullptr;
  std::string failure;
};

GroupSource find_group_source(const runtime::LoadedBundleSet& loaded, const FetchGroup& group) {
  for (const auto& bundle : loaded.plan.bundles) {
    if (bundle.planned.product != group.product) continue;
    if (const auto* fetched = loaded.fetched_for(bundle)) return {fetched, {}};
    if (auto failure = loaded.bundle_failure(bundle)) return {nullptr, *failure};
  }
  return {nullptr, fmt::format("direct planner missed fetch for canonical family '{}'", group.product)};
}

// Why a planned recipe cannot be drawn from the fields at hand, if it cannot.
std::optional<std::string> unavailable_reason(const PlannedDirectRecipe& planned, const FieldMap& fields,
                                              const SelectorSet& failed) {
  const auto& recipe = *planned.recipe;
  const auto components = composite_components(recipe.slug);
  if (!components.empty()) {
    for (const auto component_slug : components) {
      const auto* component = ombrix_models::plot_recipe(component_slug);
      if (component == nullptr || component->fill == nullptr || !component->fill->selector) continue;
      const auto& selector = *component->fill->selector;
      if (failed.contains(selector)) {
        return fmt::format("composite component '{}' missing selector {}", component_slug, selector.key());
      }
      if (find_field(fields, selector) == nullptr) {
        return fmt::format("composite component '{}' has no extracted field for {}", component_slug, selector.key());
      }
    }
    return std::nullopt;
  }
  if (recipe.fill == nullptr || !recipe.fill->selector) return std::string("recipe filled field missing selector binding");
  const auto& selector = *recipe.fill->selector;
  if (failed.contains(selector)) return fmt::format("missing GRIB message for filled selector {}", selector.key());
  // Nothing is skipped without a word: a field no group extracted is a blocker too.
  if (find_field(fields, selector) == nullptr) return fmt::format("no extracted field for filled selector {}", selector.key());
  // The contour and barbs are part of the product: a map drawn without them would pass for the
  // whole product.
  const std::pair<const ombrix_models::PlotRecipeField*, std::string_view> overlays[] = {
      {recipe.contour, "contour"}, {recipe.barb_u, "barb"}, {recipe.barb_v, "barb"}};
  for (const auto& [field, role] : overlays) {
    if (field == nullptr || !field->selector) continue;
    if (failed.contains(*field->selector)) {
      return fmt::format("missing GRIB message for {} selector {}", role, field->selector->key());
    }
    if (find_field(fields, *field->selector) == nullptr) {
      return fmt::format("no extracted field for {} selector {}", role, field->selector->key());
    }
  }
  return std::nullopt;
}

}  // namespace

DirectBatchReport run_direct_batch_from_loaded(const DirectBatchRequest& request,
                                               const runtime::LoadedBundleSet& loaded) {
  create_folder(request.out_dir);
  if (request.use_cache) create_folder(request.cache_root);
  const auto start = Clock::now();

  DirectBatchReport report;
  report.model = request.model;
  report.date_yyyymmdd = request.date_yyyymmdd;
  report.forecast_hour = request.forecast_hour;
  report.cycle_utc = loaded.cycle.hour_utc;
  report.domain = request.domain;
  report.source = loaded.source.value_or(ombrix_core::SourceId::Aws);
  if (!loaded.source && !loaded.fetched.empty()) report.source = loaded.fetched.begin()->second.file.fetched.result.resolved_source;

  DirectRecipePlanning planning = plan_direct_recipes(request.model, request.recipe_slugs);
  report.blockers = planning.blocked;
  const auto groups = group_direct_fetches(request, planning.planned);

  FieldMap fields;
  SelectorSet failed;
  std::map<std::string, DirectFetchRuntimeInfo> runtime;
  for (const FetchGroup& group : groups) {
    const auto group_start = Clock::now();
    const GroupSource source = find_group_source(loaded, group);
    std::string failure = source.failure;
    DirectFetchTiming timing;
    if (source.fetched != nullptr) {
      const auto& file = source.fetched->file;
      const auto extract_start = Clock::now();
      std::vector<FieldSelector> queued;
      std::vector<ombrix_core::SelectedField2D> found;
      try {
        for (const auto& selector : group.selectors) {
          // A damaged or unreadable cache entry is a miss: the bytes are at hand.
          std::optional<ombrix_io::cache::CachedSelectedField> cached;
          if (request.use_cache) {
            try {
              cached = ombrix_io::cache::load_cached_selected_field(request.cache_root, file.request, selector);
            } catch (const std::exception&) {
              cached.reset();
            }
          }
          if (cached) {
            found.push_back(std::move(cached->field));
            ++timing.extract_cache_hits;
          } else {
            queued.push_back(selector);
          }
        }
        const auto parse_start = Clock::now();
        if (!queued.empty()) {
          auto extracted = ombrix_io::extract_fields_partial_from_model_bytes(file.request.request.model, file.bytes(),
                                                                              queued);
          timing.extract_cache_misses = queued.size() - extracted.missing.size();
          for (const auto& missing : extracted.missing) failed.insert(missing);
          for (auto& field : extracted.fields) {
            if (request.use_cache) {
              // A failed store costs the next run an extraction; the field itself is good, so
              // it is drawn and the failure reported.
              try {
                ombrix_io::cache::store_cached_selected_field(request.cache_root, file.request, field);
              } catch (const std::exception& error) {
                timing.cache_store_failures.push_back(fmt::format("{}: {}", field.selector.key(), error.what()));
              }
            }
            found.push_back(std::move(field));
          }
        }
        timing.parse_ms = ms_since(parse_start);
      } catch (const std::exception& error) {
        failure = error.what();
      }
      if (failure.empty()) {
        timing.extract_ms = ms_since(extract_start);
        for (auto& field : found) fields.insert_or_assign(field.selector, std::move(field));
        std::vector<std::string> aliases(group.planned_families.begin(), group.planned_families.end());
        const auto& fetched_request = file.request;
        DirectFetchRuntimeInfo info{
            fmt::format("{}:{}:{:02}z:f{:03}:{}->{}", request.model.slug(), fetched_request.request.cycle.date_yyyymmdd,
                        fetched_request.request.cycle.hour_utc, fetched_request.request.forecast_hour, group.product,
                        fetched_request.request.product),
            group.product,
            fetched_request.request.product,
            aliases,
            fetched_request.source_override.value_or(file.fetched.result.resolved_source),
            file.fetched.result.resolved_source,
            file.fetched.result.resolved_url};
        timing.product = group.product;
        timing.fetch_mode =
            group.structured_extract ? DirectFetchMode::WholeFileStructuredExtract : DirectFetchMode::IndexedSubset;
        timing.fetch_ms = source.fetched->fetch_ms;
        timing.fetch_cache_hit = file.fetched.cache_hit;
        timing.runtime_fetch = info;
        timing.input_fetch = publication::fetch_identity_from_cached_result_with_aliases(group.product, aliases,
                                                                                         file.request, file.fetched.result);
        timing.total_ms = ms_since(group_start);
        runtime[group.product] = std::move(info);
        report.fetches.push_back(std::move(timing));
        continue;
      }
    }
    for (const auto& selector : group.selectors) failed.insert(selector);
    for (auto& slug : recipe_slugs_depending_on_group(planning.planned, group)) {
      report.blockers.push_back({std::move(slug), failure});
    }
  }

  std::vector<PlannedDirectRecipe> render_list;
  for (const auto& planned : planning.planned) {
    if (auto reason = unavailable_reason(planned, fields, failed)) {
      report.blockers.push_back({planned.recipe->slug, std::move(*reason)});
    } else {
      render_list.push_back(planned);
    }
  }

  if (!render_list.empty()) {
    const DirectRunHeader run{loaded.cycle, report.source};
    ProjectedMapCache projected;
    DirectLayerCaches caches;
    std::vector<ProjectedMapKey> keys;
    for (const auto& planned : render_list) {
      for (const auto& key : projected_map_keys(request, planned)) keys.push_back(key);
    }
    if (auto window = cut_fields_to_domain_window(request, keys, fields)) {
      fields = {};  // the whole grid's fields are not read again
      const DirectRenderInputs inputs{request, run, window->fields, runtime, nullptr, window->frames,
                                      projected, caches, &window->frame_grid};
      report.recipes = render_direct_recipes(render_list, inputs);
    } else {
      const PreparedProjectedMaps prepared;
      const DirectRenderInputs inputs{request, run, fields, runtime, nullptr, prepared, projected, caches};
      report.recipes = render_direct_recipes(render_list, inputs);
    }
  }
  report.total_ms = ms_since(start);
  return report;
}

DirectBatchReport run_direct_lane(const DirectBatchRequest& request, const runtime::LoadedBundleSet* loaded) {
  if (loaded == nullptr) throw ProductsError::other("planner must load bundles when direct is requested");
  return run_direct_batch_from_loaded(request, *loaded);
}

}  // namespace ombrix_products::direct
