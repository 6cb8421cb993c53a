// One domain of a prepared hour: folder, run manifest, lanes, and the manifest's final state.
#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <map>
#include <system_error>
#include <variant>

#include "ombrix_models/plot_recipe.hpp"
#include "ombrix_products/derived/lane.hpp"
#include "ombrix_products/direct/lane.hpp"
#include "ombrix_products/error.hpp"
#include "ombrix_products/non_ecape/hour.hpp"
#include "ombrix_products/orchestrator.hpp"
#include "ombrix_products/publication.hpp"
#include "ombrix_products/publication_provenance.hpp"
#include "ombrix_products/render_window.hpp"
#include "ombrix_products/windowed/lane.hpp"
#include "non_ecape/internal.hpp"

namespace ombrix_products::non_ecape {

namespace {

using publication::PublishedArtifactRecord;
using publication::PublishedArtifactState;
using publication::RunPublicationManifest;

// Hyphens in the model's slug become underscores, so "a-b" gives "a_b". Map file names, the run id
// and the run kind all take the model's name from here, which keeps their spellings alike.
std::string model_file_slug(ombrix_core::ModelId model) {
  std::string slug(model.slug());
  std::replace(slug.begin(), slug.end(), '-', '_');
  return slug;
}

// The catalogue's slug of a direct recipe, which the lane reports whatever spelling was asked for.
std::string direct_catalogue_slug(const std::string& slug) {
  // A slug the catalogue does not know comes back unchanged, so an unknown recipe still gets an
  // artifact of its own, which a blocker can later fill with its reason.
  const auto* recipe = ombrix_models::plot_recipe(slug);
  return recipe ? recipe->slug : slug;
}

// The derived catalogue's slug of a derived recipe (aliases and any case give the same map).
std::string derived_catalogue_slug(const std::string& slug) {
  // Parsing may fail; the requested spelling then serves as the key, as with direct recipes.
  const auto parsed = derived::DerivedRecipe::parse(slug);
  return parsed.ok() ? std::string(parsed.value().slug()) : slug;
}

// A linear search by exact key that returns the first match, or null. The pointer leads into
// `manifest.artifacts` and is good only until that vector grows, so no caller may hold it across a
// push_back.
PublishedArtifactRecord* find_artifact(RunPublicationManifest& manifest, const std::string& key) {
  for (auto& artifact : manifest.artifacts) {
    if (artifact.artifact_key == key) return &artifact;
  }
  return nullptr;
}

// A text for whatever a lane threw: its message, or the abort's message for a non-exception.
std::string failure_text(const std::exception_ptr& thrown) {
  // Rethrowing is how the type behind an exception_ptr is told apart. The pointer must not be
  // null, so callers pass std::current_exception() from inside a catch block.
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "lane panicked: " + orchestrator::panic_message(thrown);
  }
}

// Commas without spaces: hours 1, 2 and 3 give "1,2,3", and an empty list gives an empty text.
template <class T>
std::string joined(const std::vector<T>& items) {
  return fmt::format("{}", fmt::join(items, ","));
}

// Carries the direct lane's report over to the planned artifacts. The two meet on "direct:" plus
// the recipe slug, which is why planning stores the catalogue's slug and not the requested
// spelling. Drawn recipes are handled before blockers, since the blocker loop looks at the state
// the first loop leaves.
void record_direct(RunPublicationManifest& manifest, const direct::DirectBatchReport& report) {
  for (const auto& recipe : report.recipes) {
    auto* artifact = find_artifact(manifest, "direct:" + recipe.recipe_slug);
    // A reported recipe that was never planned is passed over; the manifest keeps the list of
    // artifacts it was announced with.
    if (artifact == nullptr) continue;
    artifact->state = PublishedArtifactState::Complete;
    artifact->detail = fmt::format("source_route={} planned_family={} fetched_family={} resolved_source={} resolved_url={}",
                                   recipe.source_route, recipe.grib_product, recipe.fetched_grib_product,
                                   recipe.resolved_source.slug(), recipe.resolved_url);
    // The map is good, but its fields were not cached: say so beside it.
    for (const auto& fetch : report.fetches) {
      const auto& keys = recipe.input_fetch_keys;
      // Skips fetches that cached without trouble and fetches this recipe did not read. A fetch
      // shared by three recipes puts its failure text beside all three.
      if (fetch.cache_store_failures.empty() ||
          std::find(keys.begin(), keys.end(), fetch.input_fetch.fetch_key) == keys.end()) {
        continue;
      }
      *artifact->detail += fmt::format("; selected-field cache store failed: {}", fmt::join(fetch.cache_store_failures, "; "));
    }
    artifact->content_identity = recipe.content_identity;
    manifest.update_artifact_input_fetch_keys(artifact->artifact_key, recipe.input_fetch_keys);
  }
  // A recipe the lane could not draw is blocked with its reason (the first one given), so a run
  // whose work is done never stays "running".
  for (const auto& blocker : report.blockers) {
    auto* artifact = find_artifact(manifest, "direct:" + blocker.recipe_slug);
    // Only an artifact still Planned may be blocked. One completed above keeps its state and its
    // source detail even if a blocker names the same recipe.
    if (artifact == nullptr || artifact->state != PublishedArtifactState::Planned) continue;
    artifact->state = PublishedArtifactState::Blocked;
    artifact->detail = blocker.reason;
  }
}

// Carries the derived lane's report over to the "derived:" artifacts. A drawn recipe brings its
// own source route, but a blocker has none, so `routes` supplies the planned one for the blocked
// entries.
void record_derived(RunPublicationManifest& manifest, const derived::HrrrDerivedBatchReport& report,
                    const derived::PlannedDerivedSourceRoutes& routes) {
  const auto mode = derived::product_source_mode_text(report.source_mode);
  for (const auto& recipe : report.recipes) {
    auto* artifact = find_artifact(manifest, "derived:" + recipe.recipe_slug);
    if (artifact == nullptr) continue;
    const auto route = derived::derived_source_route_text(recipe.source_route);
    artifact->state = PublishedArtifactState::Complete;
    // With a surface and pressure pair the detail tells what was planned and what was fetched for
    // each half. Without one, the maps are put down as native thermo only, and the extract and
    // compare times take the place of the families.
    if (const auto& pair = report.shared_timing.fetch_decode) {
      const auto& surface = pair->surface_fetch;
      const auto& pressure = pair->pressure_fetch;
      artifact->detail = fmt::format(
          "source_mode={} source_route={} shared_surface planned_family={} fetched_family={} resolved_source={}; "
          "shared_pressure planned_family={} fetched_family={} resolved_source={}",
          mode, route, surface.planned_product, surface.fetched_product, surface.resolved_source.slug(),
          pressure.planned_product, pressure.fetched_product, pressure.resolved_source.slug());
    } else {
      artifact->detail = fmt::format("source_mode={} source_route={} native_thermo_only native_extract_ms={} "
                                     "native_compare_ms={}",
                                     mode, route, report.shared_timing.native_extract_ms,
                                     report.shared_timing.native_compare_ms);
    }
    artifact->content_identity = recipe.content_identity;
    manifest.update_artifact_input_fetch_keys(artifact->artifact_key, recipe.input_fetch_keys);
  }
  // There is no check for Planned here, unlike in the direct lane: a blocker replaces the state
  // and detail found, and of two blockers for one recipe the last one's text stays.
  for (const auto& blocker : report.blockers) {
    auto* artifact = find_artifact(manifest, "derived:" + blocker.recipe_slug);
    if (artifact == nullptr) continue;
    const auto parsed = derived::DerivedRecipe::parse(blocker.recipe_slug);
    // A slug that does not parse cannot be looked up among the routes, so it is reported as having
    // no fast route.
    const auto route = parsed.ok() ? derived::planned_route_of(routes, parsed.value())
                                   : derived::DerivedSourceRoute::BlockedNoFastRoute;
    artifact->state = PublishedArtifactState::Blocked;
    artifact->detail =
        fmt::format("source_mode={} source_route={} {}", mode, derived::derived_source_route_text(route), blocker.reason);
  }
}

// Carries the windowed lane's report over to the "windowed:" artifacts. Products are enum values,
// so planning and this lookup derive the same slug without any alias handling.
void record_windowed(RunPublicationManifest& manifest, const windowed::HrrrWindowedBatchReport& report) {
  for (const auto& product : report.products) {
    auto* artifact = find_artifact(manifest, "windowed:" + std::string(windowed::slug(product.product)));
    if (artifact == nullptr) continue;
    const auto fetches = windowed::windowed_product_contributing_fetches(product, report.shared_timing);
    const bool uh = windowed::input_family(product.product) == windowed::WindowedInputFamily::Uh;
    // The first contributing fetch names the planned family for the whole product. With no
    // contributing fetch there is nothing to ask, so the product's input family decides: "nat" for
    // Uh, "sfc" for the rest.
    std::string planned = fetches.empty() ? std::string(uh ? "nat" : "sfc") : fetches.front()->planned_product;
    std::vector<std::string> fetched_families, sources;
    std::vector<std::uint16_t> hours;
    // Families and sources are listed once each, in the order first seen, while hours are listed
    // per fetch. Three fetches of "sfc" for hours 1, 2 and 3 give fetched_families=sfc and
    // contributing_fetch_hours=[1,2,3].
    for (const auto* fetch : fetches) {
      if (std::find(fetched_families.begin(), fetched_families.end(), fetch->fetched_product) == fetched_families.end()) {
        fetched_families.push_back(fetch->fetched_product);
      }
      const std::string source(fetch->resolved_source.slug());
      if (std::find(sources.begin(), sources.end(), source) == sources.end()) sources.push_back(source);
      hours.push_back(fetch->hour);
    }
    artifact->state = PublishedArtifactState::Complete;
    artifact->detail = fmt::format("planned_family={} fetched_families={} resolved_sources={} contributing_fetch_hours=[{}]",
                                   planned, joined(fetched_families), joined(sources), joined(hours));
    // The other two reports bring a content identity with them; here it is worked out from the
    // written file, which can fail.
    try {
      artifact->content_identity = publication::artifact_identity_from_path(product.output_path);
    } catch (const std::exception&) {
      artifact->content_identity.reset();  // the map was written; only its identity is unknown
    }
    manifest.update_artifact_input_fetch_keys(artifact->artifact_key,
                                              windowed::windowed_product_input_fetch_keys(product, report.shared_timing));
  }
  for (const auto& blocker : report.blockers) {
    auto* artifact = find_artifact(manifest, "windowed:" + std::string(windowed::slug(blocker.product)));
    if (artifact == nullptr) continue;
    artifact->state = PublishedArtifactState::Blocked;
    artifact->detail = blocker.reason;
  }
}

// An empty optional is a lane that did not run. A lane that ran but drew nothing still counts as a
// runner. Three direct and two derived maps with no windowed lane give runner_count 2 and
// output_count 5, with the direct paths first.
HrrrNonEcapeHourSummary summarise(const std::optional<direct::DirectBatchReport>& direct,
                                  const std::optional<derived::HrrrDerivedBatchReport>& derived,
                                  const std::optional<windowed::HrrrWindowedBatchReport>& windowed) {
  HrrrNonEcapeHourSummary summary;
  if (direct) {
    ++summary.runner_count;
    summary.direct_rendered_count = direct->recipes.size();
    for (const auto& recipe : direct->recipes) summary.output_paths.push_back(recipe.output_path);
  }
  if (derived) {
    ++summary.runner_count;
    summary.derived_rendered_count = derived->recipes.size();
    for (const auto& recipe : derived->recipes) summary.output_paths.push_back(recipe.output_path);
  }
  if (windowed) {
    ++summary.runner_count;
    summary.windowed_rendered_count = windowed->products.size();
    summary.windowed_blocker_count = windowed->blockers.size();
    for (const auto& product : windowed->products) summary.output_paths.push_back(product.output_path);
  }
  summary.output_count = summary.output_paths.size();
  return summary;
}

// Merges the inputs of all lanes into one list without repeats. Lanes may report the same
// download, so the fetch key decides: the first identity with a key is kept, in the order direct,
// derived, windowed.
std::vector<publication::PublishedFetchIdentity> domain_input_fetches(
    const std::optional<direct::DirectBatchReport>& direct, const std::optional<derived::HrrrDerivedBatchReport>& derived,
    const std::optional<windowed::HrrrWindowedBatchReport>& windowed) {
  std::vector<publication::PublishedFetchIdentity> all;
  auto add = [&all](const publication::PublishedFetchIdentity& identity) {
    for (const auto& seen : all) {
      if (seen.fetch_key == identity.fetch_key) return;
    }
    all.push_back(identity);
  };
  if (direct) {
    for (const auto& fetch : direct->fetches) add(fetch.input_fetch);
  }
  if (derived) {
    for (const auto& identity : derived->input_fetches) add(identity);
  }
  if (windowed) {
    for (const auto& identity : windowed::collect_windowed_input_fetches(*windowed)) add(identity);
  }
  // Ordering by key makes the manifest's list independent of which lane reported a fetch first.
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.fetch_key < b.fetch_key; });
  return all;
}

}  // namespace

// The bare file name of a map, relative to the domain's folder. The cycle hour is not padded but
// the forecast hour is filled to three digits: cycle 6 and forecast hour 3 give "6z_f003".
std::string expected_output_relative_path(ombrix_core::ModelId model, const std::string& date, std::uint8_t cycle_hour,
                                          std::uint16_t forecast_hour, const std::string& domain_slug,
                                          const std::string& product_slug) {
  return fmt::format("ombrix_{}_{}_{}z_f{:03}_{}_{}.png", model_file_slug(model), date, cycle_hour, forecast_hour,
                     domain_slug, product_slug);
}

// Plans every artifact, writes the manifest as Running, runs the lanes, then records their reports
// and publishes the final manifest. A lane that throws fails the domain and surfaces as
// ProductsError; single products reported as blocked do not, and the report is returned as usual.
NonEcapeDomainReport run_prepared_non_ecape_domain(const NonEcapeMultiDomainRequest& request,
                                                   const PreparedNonEcapeHour& prepared, const DomainSpec& domain,
                                                   std::optional<std::size_t> render_threads) {
  const auto start = Clock::now();
  const auto folder = request.out_dir / domain.slug;
  create_folder(folder);
  const auto& date = prepared.run.cycle.date_yyyymmdd;
  const std::uint8_t cycle = prepared.run.cycle.hour_utc;
  const auto& requested = prepared.requested;
  // One flag decides both whether windowed artifacts are planned and whether the lane is built, so
  // the manifest cannot announce windowed maps that no lane was started for.
  const bool windowed_lane = request.model == ombrix_core::ModelId::Hrrr && !requested.windowed_products.empty();

  RunPublicationManifest manifest;
  auto plan_artifact = [&](const std::string& key, const std::string& product_slug) {
    // Two spellings of one recipe end in the same key and must share one record. A second record
    // would stay Planned for good, since find_artifact returns only the first.
    if (find_artifact(manifest, key) != nullptr) return;
    PublishedArtifactRecord record;
    record.artifact_key = key;
    record.relative_path =
        expected_output_relative_path(request.model, date, cycle, request.forecast_hour, domain.slug, product_slug);
    manifest.artifacts.push_back(std::move(record));
  };
  for (const auto& slug : requested.direct_recipe_slugs) {
    const auto canonical = direct_catalogue_slug(slug);
    plan_artifact("direct:" + canonical, canonical);
  }
  for (const auto& slug : requested.derived_recipe_slugs) {
    const auto canonical = derived_catalogue_slug(slug);
    plan_artifact("derived:" + canonical, canonical);
  }
  if (windowed_lane) {
    for (const auto product : requested.windowed_products) {
      const std::string slug(windowed::slug(product));
      plan_artifact("windowed:" + slug, slug);
    }
  }

  // The id depends only on model, run, forecast hour and domain, so drawing the same hour again
  // gives the same id; the attempt id below is what tells the runs apart.
  const std::string run_id = fmt::format("ombrix_{}_{}_{}z_f{:03}_{}_non_ecape_hour", model_file_slug(request.model), date,
                                         cycle, request.forecast_hour, domain.slug);
  const auto manifest_path = publication::publication_manifest_path(folder, run_id);
  manifest.run_kind = fmt::format("{}_non_ecape_hour", model_file_slug(request.model));
  manifest.run_label = run_id;
  manifest.output_root = folder;
  manifest.attempt_id = publication_provenance::new_attempt_id();
  manifest.attempt_started_unix_ms = manifest.started_unix_ms = publication::now_unix_ms();
  manifest.build_provenance = publication_provenance::build_provenance_of_this_process();
  manifest.state = publication::RunPublicationState::Running;
  // Written before any lane starts, so a reader of the folder sees the full list of planned maps
  // while they are being drawn.
  publication::atomic_write_json(manifest_path, manifest);

  // Lane requests. The lanes fit the domain's frames on the same grid: each is fitted once, for
  // all of them, and let go with the domain.
  const auto frames = std::make_shared<ombrix_render::projected_map::FrameStore>();
  // The lanes run side by side for these models and sources, else one after another.
  const bool concurrent = prepared.source != ombrix_core::SourceId::Nomads &&
                          (request.model == ombrix_core::ModelId::Hrrr || request.model == ombrix_core::ModelId::WrfGdex);
  std::optional<direct::DirectBatchRequest> direct_request;
  if (!requested.direct_recipe_slugs.empty()) {
    direct_request = direct_request_for(request, prepared, domain, folder);
    // A caller's share of, say, 4 threads is kept in every case. Only when none was given and the
    // lanes run side by side is it replaced below.
    direct_request->render_threads = render_threads;
    // Side by side, the direct lane is the one the domain waits for: a wider window, unless the
    // caller shared the render threads out among domains.
    if (concurrent && !render_threads) {
      direct_request->render_threads = leading_lane_window_size(std::numeric_limits<std::size_t>::max());
    }
    direct_request->frames = frames;
  }
  std::optional<derived::DerivedBatchRequest> derived_request;
  if (!requested.derived_recipe_slugs.empty()) {
    derived_request = derived_request_for(request, prepared, domain, folder);
    derived_request->render_threads = render_threads;
    derived_request->frames = frames;
  }
  std::optional<windowed::HrrrWindowedBatchRequest> windowed_request;
  if (windowed_lane) {
    windowed::HrrrWindowedBatchRequest w;
    w.date_yyyymmdd = date;
    w.domain = domain;
    w.out_dir = folder;
    w.cache_root = request.cache_root;
    w.products = requested.windowed_products;
    w.place_label_overlay = request.place_label_overlay;
    w.width = request.output_width;
    w.height = request.output_height;
    w.cycle_utc = cycle;
    w.forecast_hour = request.forecast_hour;
    w.use_cache = request.use_cache;
    w.png_compression = request.png_compression;
    // The source settled during preparation, not the one in the request, which may be unset.
    w.source = prepared.source;
    w.render_threads = render_threads;
    w.frames = frames;
    // Shared by the windowed lanes of all domains, so it comes from the prepared hour and is not
    // made here.
    w.hour_products = prepared.windowed_products;
    w.archive = request.archive;
    windowed_request = std::move(w);
  }
  // Rebuilt with `prepared.source` because the run's own source may be empty, while preparation
  // always settles one.
  const ombrix_models::LatestAvailableRun run{prepared.run.cycle, request.model, prepared.source};
  // Null when the hour's shared plan had nothing to load. `prepared` owns the set and must outlive
  // the lanes.
  const runtime::LoadedBundleSet* loaded = prepared.loaded_bundles.get();

  using DirectLane = orchestrator::FanoutLane<direct::DirectBatchReport>;
  using DerivedLane = orchestrator::FanoutLane<derived::HrrrDerivedBatchReport>;
  using WindowedLane = orchestrator::FanoutLane<windowed::HrrrWindowedBatchReport>;
  std::optional<DirectLane> direct_lane;
  // Building a lane does not start it. The job captures by reference, so the request, `loaded` and
  // the other locals must stay in place until it has returned.
  if (direct_request) direct_lane = DirectLane{"direct", [&] { return direct::run_direct_lane(*direct_request, loaded); }};
  std::optional<DerivedLane> derived_lane;
  if (derived_request) {
    // This lane reads `derived_bundles` and not `loaded`: the two differ when preparation found a
    // cropped pair for the derived maps.
    derived_lane = DerivedLane{"derived", [&] {
                                 return derived::run_derived_lane({date, cycle, prepared.source, *derived_request,
                                                                   prepared.planned_derived_recipes,
                                                                   prepared.derived_bundles.get(),
                                                                   prepared.shared_derived_fields});
                               }};
  }
  std::optional<WindowedLane> windowed_lane_job;
  if (windowed_request) {
    // The map hour's file comes from the hour's shared download, which planned the lane's needs of it.
    windowed_lane_job =
        WindowedLane{"windowed", [&] { return windowed::run_windowed_lane(run, *windowed_request, loaded); }};
  }

  std::optional<direct::DirectBatchReport> direct_report;
  std::optional<derived::HrrrDerivedBatchReport> derived_report;
  std::optional<windowed::HrrrWindowedBatchReport> windowed_report;
  std::optional<std::string> failure;
  if (concurrent) {
    try {
      // The reports are assigned only after the whole fan-out has returned, so if it throws all
      // three stay empty.
      auto [d, r, w] = orchestrator::run_fanout3(std::move(direct_lane), std::move(derived_lane),
                                                 std::move(windowed_lane_job));
      direct_report = std::move(d);
      derived_report = std::move(r);
      windowed_report = std::move(w);
    } catch (...) {
      failure = failure_text(std::current_exception());
    }
  } else {
    // One after another: the first failing lane stops the rest and passes its own text on.
    try {
      // The jobs run on the calling thread. If a later one throws, reports already taken are left
      // unused, because the failure branch below never reads them.
      if (direct_lane) direct_report = direct_lane->job();
      if (derived_lane) derived_report = derived_lane->job();
      if (windowed_lane_job) windowed_report = windowed_lane_job->job();
    } catch (...) {
      failure = failure_text(std::current_exception());
    }
  }

  // The artifacts are left as planned and maps already written stay on disk; only the manifest's
  // own state, detail and finish time tell of the failure.
  if (failure) {
    manifest.detail = *failure;
    manifest.state = publication::RunPublicationState::Failed;
    manifest.finished_unix_ms = publication::now_unix_ms();
    try {
      publication::publish_run_manifest_with_attempt(manifest_path, folder, run_id, manifest);
    } catch (const std::exception&) {
      // The lane's failure is what the caller must see; a failed write of it cannot replace it.
    }
    // Whatever type the lane threw, the caller gets a ProductsError of the general kind with the
    // same text that went into the manifest.
    throw ProductsError::other(*failure);
  }

  NonEcapeDomainReport report;
  report.domain = domain;
  // The summary, the input fetches and the artifact records all read the lane reports, so they
  // must come before the moves into `report` further down.
  report.summary = summarise(direct_report, derived_report, windowed_report);
  manifest.input_fetches = domain_input_fetches(direct_report, derived_report, windowed_report);
  if (direct_report) record_direct(manifest, *direct_report);
  if (derived_report) {
    record_derived(manifest, *derived_report,
                   derived::plan_native_thermo_routes_with_surface_product(
                       request.model, prepared.planned_derived_recipes, request.source_mode,
                       request.surface_product_override));
  }
  if (windowed_report) record_windowed(manifest, *windowed_report);
  // Every artifact must have its final state and fetch keys by now, since this call writes the
  // manifest out. It yields two paths, the stable manifest and the one of this attempt.
  const auto [stable, attempt] = publication::finalize_and_publish_run_manifest(manifest, folder, run_id);
  report.publication_manifest_path = stable;
  report.attempt_manifest_path = attempt;
  report.direct = std::move(direct_report);
  report.derived = std::move(derived_report);
  report.windowed = std::move(windowed_report);
  // Taken last, so the time covers planning, all lanes and the publishing of the manifest.
  report.total_ms = ms_since(start);
  return report;
}

}  // namespace ombrix_products::non_ecape
