#pragma once
// The hour runner: one model hour rendered for many map domains. Everything that does not depend
// on the domain (run resolution, one merged download plan, decoding) is done once; then each
// domain runs its lanes on a pool of domain workers and publishes its run manifest; one hour
// report comes back.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ombrix_io/archive_access.hpp"
#include "ombrix_core/ids.hpp"
#include "ombrix_products/gridded/family_fetch.hpp"
#include "ombrix_products/custom_poi.hpp"
#include "ombrix_products/derived/batch.hpp"
#include "ombrix_products/derived/planning.hpp"
#include "ombrix_products/derived/routes.hpp"
#include "ombrix_products/direct/lane.hpp"
#include "ombrix_products/direct/render.hpp"
#include "ombrix_products/places.hpp"
#include "ombrix_products/planner/execution_plan.hpp"
#include "ombrix_products/runtime/loaded_bundle_set.hpp"
#include "ombrix_products/shared_context/shared_context.hpp"
#include "ombrix_products/windowed/catalog.hpp"
#include "ombrix_products/windowed/lane.hpp"
#include "ombrix_products/windowed/render.hpp"
#include "ombrix_render/render/png.hpp"

namespace ombrix_products::non_ecape {

using shared_context::DomainSpec;
using Millis = std::uint64_t;

// The route choice of the derived products.
using derived::ProductSourceMode;

// The hour runner's input. Its caller sets every default; the runner applies none of its own.
struct NonEcapeMultiDomainRequest {
  std::optional<std::size_t> domain_jobs;  // absent: OMBRIX_DOMAIN_JOBS decides
  std::optional<custom_poi::CustomPoiOverlay> custom_poi_overlay;
  std::string date_yyyymmdd;
  std::vector<DomainSpec> domains;  // request order
  std::filesystem::path out_dir;    // each domain writes into out_dir / slug
  std::filesystem::path cache_root;
  std::vector<std::string> direct_recipe_slugs;
  std::vector<std::string> derived_recipe_slugs;
  std::vector<windowed::HrrrWindowedProduct> windowed_products;
  std::optional<std::string> surface_product_override;
  std::optional<std::string> pressure_product_override;
  std::optional<places::PlaceLabelOverlay> place_label_overlay;
  std::map<std::string, std::string> direct_product_overrides;
  std::uint32_t output_width = 1200;
  std::uint32_t output_height = 900;
  std::optional<std::uint8_t> cycle_utc;  // absent: the newest available cycle
  std::uint16_t forecast_hour = 0;
  bool use_cache = true;
  ProductSourceMode source_mode = ProductSourceMode::Canonical;
  bool allow_large_heavy_domain = false;
  ombrix_render::render::PngCompressionMode png_compression = ombrix_render::render::PngCompressionMode::Fast;
  ombrix_core::ModelId model = ombrix_core::ModelId::Hrrr;
  std::optional<ombrix_core::SourceId> source;  // absent: the catalogue's sources in priority order
  // The clients and limits of the call's downloads and probes, with its record of the archive
  // hosts that stalled; copies of the request share them.
  ombrix_io::ArchiveAccess archive;
};

// The product lists the runner ran, after its own normalisation.
struct HrrrNonEcapeHourRequestedProducts {
  std::vector<std::string> direct_recipe_slugs;
  std::vector<std::string> derived_recipe_slugs;
  std::vector<windowed::HrrrWindowedProduct> windowed_products;
};

struct NonEcapeHourSharedTiming {
  Millis resolve_run_ms = 0;
  Millis shared_load_decode_ms = 0;
  Millis shared_derived_prepare_ms = 0;
  Millis total_prepare_ms = 0;
};

// The hour prepared once and then only read, by every domain run at the same time.
struct PreparedNonEcapeHour {
  NonEcapeHourSharedTiming shared_timing;
  // Derived fields computed once on the whole grid for every domain (more than one domain only).
  std::optional<derived::PreparedSharedDerivedFields> shared_derived_fields;
  std::shared_ptr<const runtime::LoadedBundleSet> loaded_bundles;  // absent: the plan had no bundle
  // What the derived lanes read: the cropped RRFS-A pair when one was loaded, else loaded_bundles
  // (absent without derived products).
  std::shared_ptr<const runtime::LoadedBundleSet> derived_bundles;
  HrrrNonEcapeHourRequestedProducts requested;
  gridded::ResolvedModelRun run;  // cycle, model, source (absent: each download tries the catalogue's)
  // The source the reports name: the run's, else the one that served the first download, else the
  // model's first catalogue source.
  ombrix_core::SourceId source = ombrix_core::SourceId::Aws;
  // The derived slugs parsed, first occurrence first.
  std::vector<derived::DerivedRecipe> planned_derived_recipes;
  // The direct fields, extracted by the first domain's lane for every domain.
  std::shared_ptr<direct::HourDirectFields> direct_fields = std::make_shared<direct::HourDirectFields>();
  // The windowed products, folded by the first domain's lane for every domain.
  std::shared_ptr<windowed::HourWindowedProducts> windowed_products =
      std::make_shared<windowed::HourWindowedProducts>();
};

struct NonEcapeFanoutTiming {
  Millis domain_context_build_ms = 0;
  Millis domain_fanout_wall_ms = 0;
  Millis domain_render_sum_ms = 0;
  Millis domain_render_max_ms = 0;
  Millis conus_wall_ms = 0;
  Millis city_domains_sum_ms = 0;
  Millis city_domains_max_ms = 0;
};

struct HrrrNonEcapeHourSummary {
  std::uint64_t runner_count = 0;
  std::uint64_t direct_rendered_count = 0;
  std::uint64_t derived_rendered_count = 0;
  std::uint64_t windowed_rendered_count = 0;
  std::uint64_t windowed_blocker_count = 0;
  std::uint64_t output_count = 0;
  std::vector<std::filesystem::path> output_paths;  // direct, then derived, then windowed
};

struct NonEcapeDomainReport {
  DomainSpec domain;
  std::filesystem::path publication_manifest_path;
  std::optional<std::filesystem::path> attempt_manifest_path;
  HrrrNonEcapeHourSummary summary;
  std::optional<direct::DirectBatchReport> direct;
  std::optional<derived::HrrrDerivedBatchReport> derived;
  std::optional<windowed::HrrrWindowedBatchReport> windowed;
  Millis total_ms = 0;
};

struct NonEcapeMultiDomainReport {
  ombrix_core::ModelId model = ombrix_core::ModelId::Hrrr;
  std::string date_yyyymmdd;
  std::uint8_t cycle_utc = 0;
  std::uint16_t forecast_hour = 0;
  ombrix_core::SourceId source = ombrix_core::SourceId::Aws;
  std::filesystem::path out_dir;
  std::filesystem::path cache_root;
  bool use_cache = true;
  ProductSourceMode source_mode = ProductSourceMode::Canonical;
  HrrrNonEcapeHourRequestedProducts requested;
  NonEcapeHourSharedTiming shared_timing;
  NonEcapeFanoutTiming fanout_timing;
  std::vector<NonEcapeDomainReport> domains;  // request order
  Millis total_ms = 0;
};

// "ombrix_{model}_{date}_{cycle}z_f{fff}_{domain}_{product}.png": the model slug with '-' turned
// into '_', the cycle hour without padding, the forecast hour in three digits.
std::string expected_output_relative_path(ombrix_core::ModelId model, const std::string& date, std::uint8_t cycle_hour,
                                          std::uint16_t forecast_hour, const std::string& domain_slug,
                                          const std::string& product_slug);

// The domain list is usable: not empty, no slug twice, no slug that could leave the output
// folder. Throws ProductsError (Other) naming the first offending slug.
void check_domains(const std::vector<DomainSpec>& domains);

// The number of domain workers: 1 for one domain; else the request's count (0 counting as 1), else
// OMBRIX_DOMAIN_JOBS when it is a positive decimal ("+" allowed, nothing else), else 1; never more
// than the domains. `variable` is the variable's text (none: unset).
std::size_t domain_job_count(const NonEcapeMultiDomainRequest& request, std::optional<std::string_view> variable);

// One merged download plan for every domain: with include_derived and routes, the derived
// batch's needs (the surface/pressure pair or the surface family, and the native candidates'
// files); then one native-analysis need per direct fetch group under each of its families; then,
// with windowed products, what their lanes read of the map hour (windowed::require_windowed_map_hour).
// Needs that resolve to the same file share one download.
planner::ExecutionPlan build_shared_non_ecape_execution_plan(
    const gridded::ResolvedModelRun& run, std::uint16_t forecast_hour,
    const std::vector<direct::FetchGroup>& direct_fetch_groups,
    const derived::PlannedDerivedSourceRoutes* derived_routes = nullptr, bool include_derived = false,
    const std::optional<std::string>& surface_product_override = std::nullopt,
    const std::optional<std::string>& pressure_product_override = std::nullopt,
    const std::vector<windowed::HrrrWindowedProduct>& windowed_products = {});

// Normalises and checks the product lists, creates the output (and cache) folders, resolves the
// run, plans the direct and derived products, loads every file they need once, and computes the
// derived fields shared by all domains. Throws with the failing step's text.
PreparedNonEcapeHour prepare_non_ecape_hour(const NonEcapeMultiDomainRequest& request);

// One domain of the prepared hour: its folder, its manifest (written running, then published
// failed or finalised) and its lanes. Throws with the failing lane's text after the failed
// manifest is published. `render_threads` limits each lane's render threads (absent: each lane
// takes its own window from OMBRIX_RENDER_THREADS or the processors).
NonEcapeDomainReport run_prepared_non_ecape_domain(const NonEcapeMultiDomainRequest& request,
                                                   const PreparedNonEcapeHour& prepared, const DomainSpec& domain,
                                                   std::optional<std::size_t> render_threads = std::nullopt);

// The whole hour: domain checks, preparation, the domains (on workers when more than one job,
// each worker's lanes then rendering on its share of the render threads, render_thread_share),
// the report in request order. Throws with the first failing domain's text, in request order.
NonEcapeMultiDomainReport run_model_non_ecape_hour_multi_domain(const NonEcapeMultiDomainRequest& request);

// JSON forms, keys sorted at every level. Throw ProductsError (Json) "path contains invalid UTF-8
// characters" for a path that is not UTF-8.
nlohmann::json to_json_value(const NonEcapeMultiDomainReport& report);
nlohmann::json to_json_value(const std::vector<NonEcapeDomainReport>& domains);
nlohmann::json to_json_value(const DomainSpec& domain);
nlohmann::json to_json_value(ombrix_core::ModelId model);

}  // namespace ombrix_products::non_ecape
