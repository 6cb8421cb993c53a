// The direct lane: fields from the hour's loaded files, availability, rendering.
#include "ombrix_products/direct/lane.hpp"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>
#include <unordered_set>

#include <tbb/parallel_for.h>

#include "ombrix_io/cache.hpp"
#include "ombrix_io/extract.hpp"
#include "ombrix_products/direct/domain_window.hpp"
#include "ombrix_products/error.hpp"

namespace ombrix_products::direct {

// Selectors compared the way the fetch groups compare them.
struct SelectorSet {
  std::unordered_set<FieldSelector> keys;
  void insert(const FieldSelector& selector) { keys.insert(matching_key(selector)); }
  bool contains(const FieldSelector& selector) const { return keys.contains(matching_key(selector)); }
};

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

// The fields of one group: each from the selected-field cache when it holds it as extracted from
// these very bytes (the digest their download cache recorded), the rest from one extraction pass
// over the group's bytes. Cache reads and the extraction of several fields run on the shared pool;
// the cached fields come first, in selector order, then the extracted ones.
struct GroupFields {
  std::vector<ombrix_core::SelectedField2D> found;
  std::vector<FieldSelector> missing;
};

GroupFields group_fields(const DirectBatchRequest& request, const runtime::FetchedBundleBytes& fetched,
                         const FetchGroup& group, DirectFetchTiming& timing) {
  const auto& file = fetched.file;
  const std::string& bytes_sha256 = file.fetched.bytes_sha256;
  const bool use_cache = request.use_cache && !bytes_sha256.empty();
  const std::size_t count = group.selectors.size();
  std::vector<std::optional<ombrix_core::SelectedField2D>> slots(count);
  if (use_cache) {
    tbb::parallel_for(std::size_t{0}, count, [&](std::size_t i) {
      // A damaged or unreadable cache entry is a miss: the bytes are at hand.
      try {
        if (auto cached = ombrix_io::cache::load_cached_selected_field(request.cache_root, file.request,
                                                                        group.selectors[i], bytes_sha256)) {
          slots[i] = std::move(cached->field);
        }
      } catch (const std::exception&) {
        slots[i].reset();
      }
    });
  }
  std::vector<FieldSelector> queued;
  for (std::size_t i = 0; i < count; ++i) {
    if (slots[i]) {
      ++timing.extract_cache_hits;
    } else {
      queued.push_back(group.selectors[i]);
    }
  }
  GroupFields out;
  for (auto& slot : slots) {
    if (slot) out.found.push_back(std::move(*slot));
  }
  const auto parse_start = Clock::now();
  if (!queued.empty()) {
    auto extracted = ombrix_io::extract_fields_partial_from_model_bytes(file.request.request.model, file.bytes(), queued);
    timing.extract_cache_misses = queued.size() - extracted.missing.size();
    out.missing = std::move(extracted.missing);
    std::vector<std::string> store_failures(extracted.fields.size());
    if (use_cache) {
      tbb::parallel_for(std::size_t{0}, extracted.fields.size(), [&](std::size_t i) {
        // A failed store costs the next run an extraction; the field itself is good, so it is
        // drawn and the failure reported.
        try {
          ombrix_io::cache::store_cached_selected_field(request.cache_root, file.request, extracted.fields[i],
                                                        bytes_sha256);
        } catch (const std::exception& error) {
          store_failures[i] = fmt::format("{}: {}", extracted.fields[i].selector.key(), error.what());
        }
      });
    }
    for (auto& failure : store_failures) {
      if (!failure.empty()) timing.cache_store_failures.push_back(std::move(failure));
    }
    for (auto& field : extracted.fields) out.found.push_back(std::move(field));
  }
  timing.parse_ms = ms_since(parse_start);
  return out;
}

// Fields on one grid share its coordinate lists: the extraction and the cache give each field
// lists of its own.
void share_coordinates(FieldMap& fields) {
  std::vector<const ombrix_core::LatLonGrid*> grids;
  for (auto& [selector, field] : fields) {
    auto& g = field.grid;
    const auto same = std::find_if(grids.begin(), grids.end(), [&](const ombrix_core::LatLonGrid* seen) {
      return seen->nx == g.nx && seen->ny == g.ny && seen->lat_deg == g.lat_deg && seen->lon_deg == g.lon_deg;
    });
    if (same == grids.end()) {
      grids.push_back(&g);
    } else {
      g.lat_deg = (*same)->lat_deg;
      g.lon_deg = (*same)->lon_deg;
    }
  }
}

// The identity of a lane's fields: the groups it reads (each product's selectors) and where the
// cache is. Domains of one hour ask for the same.
std::string fields_key(const DirectBatchRequest& request, const std::vector<FetchGroup>& groups) {
  std::string key = fmt::format("{}|{}|", request.use_cache, request.cache_root.string());
  for (const auto& group : groups) {
    key += group.product;
    for (const auto& family : group.planned_families) key += "," + family;
    for (const auto& selector : group.selectors) key += ";" + selector.key();
    key += "|";
  }
  return key;
}

}  // namespace

struct ExtractedDirectFields {
  FieldMap fields;
  SelectorSet failed;
  std::map<std::string, DirectFetchRuntimeInfo> runtime;
  std::vector<DirectFetchTiming> fetches;
  std::vector<DirectRecipeBlocker> blockers;
};

std::shared_ptr<const ExtractedDirectFields> HourDirectFields::fields_for(
    const std::string& key, const std::function<ExtractedDirectFields()>& extract) {
  std::lock_guard lock(mutex_);
  if (fields_ && key_ == key) return fields_;
  auto fields = std::make_shared<const ExtractedDirectFields>(extract());
  if (!fields_) {
    key_ = key;
    fields_ = fields;
  }
  return fields;
}

namespace {

ExtractedDirectFields extract_direct_fields(const DirectBatchRequest& request, const runtime::LoadedBundleSet& loaded,
                                            const std::vector<PlannedDirectRecipe>& planned,
                                            const std::vector<FetchGroup>& groups) {
  ExtractedDirectFields out;
  for (const FetchGroup& group : groups) {
    const auto group_start = Clock::now();
    const GroupSource source = find_group_source(loaded, group);
    std::string failure = source.failure;
    DirectFetchTiming timing;
    if (source.fetched != nullptr) {
      const auto& file = source.fetched->file;
      const auto extract_start = Clock::now();
      GroupFields got;
      try {
        got = group_fields(request, *source.fetched, group, timing);
      } catch (const std::exception& error) {
        failure = error.what();
      }
      if (failure.empty()) {
        for (const auto& missing : got.missing) out.failed.insert(missing);
        timing.extract_ms = ms_since(extract_start);
        for (auto& field : got.found) out.fields.insert_or_assign(field.selector, std::move(field));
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
                                                                                         file.request, file.fetched.result,
                                                                                         file.fetched.bytes_sha256);
        timing.total_ms = ms_since(group_start);
        out.runtime[group.product] = std::move(info);
        out.fetches.push_back(std::move(timing));
        continue;
      }
    }
    for (const auto& selector : group.selectors) out.failed.insert(selector);
    for (auto& slug : recipe_slugs_depending_on_group(planned, group)) out.blockers.push_back({std::move(slug), failure});
  }
  share_coordinates(out.fields);
  return out;
}

// The recipes that can be drawn, in plan order; each other one gets a blocker saying why. A recipe
// already blocked (its file failed to download or to be read) is not drawn and gets no second
// blocker: the fields that file would have held are not missing from it.
std::vector<PlannedDirectRecipe> renderable_recipes(const std::vector<PlannedDirectRecipe>& planned,
                                                    const FieldMap& fields, const SelectorSet& failed,
                                                    std::vector<DirectRecipeBlocker>& blockers) {
  std::unordered_set<std::string> blocked;
  for (const auto& blocker : blockers) blocked.insert(blocker.recipe_slug);
  std::vector<PlannedDirectRecipe> renderable;
  for (const auto& recipe : planned) {
    if (blocked.contains(recipe.recipe->slug)) continue;
    if (auto reason = unavailable_reason(recipe, fields, failed)) {
      blockers.push_back({recipe.recipe->slug, std::move(*reason)});
    } else {
      renderable.push_back(recipe);
    }
  }
  return renderable;
}

// A lane that found its fields already extracted spent no time on them.
std::vector<DirectFetchTiming> reused_fetches(std::vector<DirectFetchTiming> fetches) {
  for (auto& fetch : fetches) fetch.extract_ms = fetch.parse_ms = fetch.total_ms = 0;
  return fetches;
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

  bool extracted_here = request.hour_fields == nullptr;
  const auto extract = [&] {
    extracted_here = true;
    return extract_direct_fields(request, loaded, planning.planned, groups);
  };
  const std::shared_ptr<const ExtractedDirectFields> extracted =
      request.hour_fields ? request.hour_fields->fields_for(fields_key(request, groups), extract)
                          : std::make_shared<const ExtractedDirectFields>(extract());
  const FieldMap& fields = extracted->fields;
  const SelectorSet& failed = extracted->failed;
  const auto& runtime = extracted->runtime;
  report.fetches = extracted_here ? extracted->fetches : reused_fetches(extracted->fetches);
  report.blockers.insert(report.blockers.end(), extracted->blockers.begin(), extracted->blockers.end());

  const std::vector<PlannedDirectRecipe> render_list =
      renderable_recipes(planning.planned, fields, failed, report.blockers);

  if (!render_list.empty()) {
    const DirectRunHeader run{loaded.cycle, report.source};
    // Maps whose fields are all in the window of their frames are drawn from it; the others (the
    // isobaric ones) from the whole grid. Each kind has its own caches: a selector names a field
    // of the window in one and of the whole grid in the other.
    ProjectedMapCache whole_frames;
    DirectLayerCaches whole_layers;
    const PreparedProjectedMaps none;
    const DirectRenderInputs whole{request, run, fields, runtime, nullptr, none, whole_frames, whole_layers};
    std::vector<ProjectedMapKey> keys;
    for (const auto& planned : render_list) {
      for (const auto& key : projected_map_keys(request, planned)) keys.push_back(key);
    }
    std::optional<DomainWindowFields> window = cut_fields_to_domain_window(request, keys, fields);
    std::vector<const DirectRenderInputs*> inputs(render_list.size(), &whole);
    ProjectedMapCache window_frames;
    DirectLayerCaches window_layers;
    std::optional<DirectRenderInputs> cut;
    if (window) {
      cut.emplace(DirectRenderInputs{request, run, window->fields, runtime, nullptr, window->frames, window_frames,
                                     window_layers, &window->frame_grid});
      for (std::size_t i = 0; i < render_list.size(); ++i) {
        if (drawn_from_window(render_list[i], *window)) inputs[i] = &*cut;
      }
    }
    report.recipes = render_direct_recipes(render_list, inputs);
  }
  report.total_ms = ms_since(start);
  return report;
}

DirectBatchReport run_direct_lane(const DirectBatchRequest& request, const runtime::LoadedBundleSet* loaded) {
  if (loaded == nullptr) throw ProductsError::other("planner must load bundles when direct is requested");
  return run_direct_batch_from_loaded(request, *loaded);
}

}  // namespace ombrix_products::direct
