// Runs a render-maps plan: the hour runner for the light products, then one derived batch per
// domain for the heavy recipes, pinned to one run; and the reply in one of its three shapes.
#include <chrono>
#include <map>
#include <string>
#include <utility>

#include "ombrix_core/text.hpp"
#include "ombrix_products/derived/batch.hpp"
#include "ombrix_products/error.hpp"
#include "ombrix_products/publication.hpp"
#include "ombrix_python/json_reply.hpp"
#include "ombrix_python/python_error.hpp"
#include "ombrix_python/render_maps.hpp"

namespace ombrix_python {
namespace {

using Json = nlohmann::json;
namespace derived = ombrix_products::derived;
namespace non_ecape = ombrix_products::non_ecape;

constexpr std::string_view kAgentApi = "ombrix-agent-v1";

// The run that the heavy batches share. The hour runner's report, the first batch's report or the
// request fills it; the two optionals stay empty when the request names no cycle or source and
// nothing has resolved them yet.
struct PinnedRun {
  std::string date_yyyymmdd;
  std::optional<std::uint8_t> cycle_utc;
  std::optional<ombrix_core::SourceId> source;
};

// The conversion itself runs inside the wrapper, so a failure while serialising reaches Python
// through the same channel as a failure of the batch.
Json report_value(const derived::DerivedBatchReport& report) {
  return as_runtime_error([&] {
    Json j;
    derived::to_json(j, report);
    return j;
  });
}

std::string path_text(const std::filesystem::path& path) {
  const std::string text = path.string();
  // A POSIX path may hold arbitrary bytes, but the JSON library throws its own exception when it
  // dumps a string that is not UTF-8. Checking here gives the caller a plain message instead.
  if (!ombrix_core::is_valid_utf8(text)) throw PythonError::runtime_error("path contains invalid UTF-8 characters");
  return text;
}

std::string_view mode_text(ProductSourceMode mode) {
  return mode == ProductSourceMode::Fastest ? "fastest" : "canonical";
}

// Builds one domain's batch from the shared request. The run comes from the argument and not from
// plan.request, because the request may leave cycle and source open while later domains must
// follow the first one.
derived::DerivedBatchRequest heavy_request(const RenderMapsPlan& plan, const DomainSpec& domain, const PinnedRun& run) {
  const auto& r = plan.request;
  derived::DerivedBatchRequest out;
  out.model = r.model;
  out.date_yyyymmdd = run.date_yyyymmdd;
  out.cycle_utc = run.cycle_utc;
  out.forecast_hour = r.forecast_hour;
  out.source = run.source;
  out.domain = domain;
  out.recipe_slugs = plan.heavy_derived_recipe_slugs;
  // Each domain gets its own folder: out_dir "maps" with slug "conus" gives "maps/conus". This is
  // why the slugs within a call have to differ.
  out.out_dir = r.out_dir / domain.slug;
  out.cache_root = r.cache_root;
  out.use_cache = r.use_cache;
  out.source_mode = r.source_mode;
  out.surface_product_override = r.surface_product_override;
  out.pressure_product_override = r.pressure_product_override;
  out.output_width = r.output_width;
  out.output_height = r.output_height;
  out.png_compression = r.png_compression;
  out.allow_large_heavy_domain = r.allow_large_heavy_domain;
  // No native contour fill, as the hour runner's derived batches.
  out.contour_mode = 0;
  out.contour_densify_factor = 1;
  // Domains without a label plan keep the request's default overlay; the density alone does not
  // switch labels on.
  if (ombrix_products::places::place_label_plan_for_domain(domain.slug)) {
    out.place_label_overlay = ombrix_products::places::PlaceLabelOverlay{{}, plan.place_label_density};
  }
  out.custom_pois = r.custom_poi_overlay;
  // The heavy batches are steps of the same call as the hour runner: a host that stalled there is
  // not asked again here.
  out.archive = r.archive;
  return out;
}

// Whole milliseconds, rounded down: 1999 microseconds give 1. A negative span is cut to 0 first,
// since the cast to unsigned would turn it into a huge number.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// One entry of the "domains" array in the heavy-only reply. The report is serialised once and
// placed under both "derived" and "heavy_derived", so a reader of either key finds the same
// content.
Json heavy_domain_entry(const derived::DerivedBatchReport& report) {
  const Json value = report_value(report);
  return Json{{"domain", non_ecape::to_json_value(report.domain)},
              {"summary", Json{{"png_count", report.recipes.size()}, {"blocker_count", report.blockers.size()}}},
              {"derived", value},
              {"heavy_derived", value},
              {"total_ms", report.total_ms}};
}

}  // namespace

// Adds up the reports while serialising them in the order given. Two reports with 3 and 2 recipes
// and one blocker in the second give domain_count 2, output_count 5 and blocker_count 1.
Json heavy_derived_summary_value(const std::vector<std::string>& slugs,
                                 const std::vector<derived::DerivedBatchReport>& reports, std::uint64_t elapsed) {
  Json domains = Json::array();
  std::uint64_t outputs = 0;
  std::uint64_t blockers = 0;
  for (const auto& report : reports) {
    domains.push_back(report_value(report));
    outputs += report.recipes.size();
    blockers += report.blockers.size();
  }
  // The mode is read from the first report, which suffices for run_render_maps_plan because its
  // batches are built with the same source_mode. With no reports it falls back to "canonical".
  const bool fastest = !reports.empty() && reports.front().source_mode == ProductSourceMode::Fastest;
  return Json{{"runner", "derived_batch"},
              {"route", "heavy_ecape"},
              {"source_mode", fastest ? "fastest" : "canonical"},
              {"requested_recipe_slugs", slugs},
              {"domain_count", reports.size()},
              {"output_count", outputs},
              {"blocker_count", blockers},
              {"domains", std::move(domains)},
              {"total_ms", elapsed}};
}

// Picks the road from two flags. Light only returns the hour report as it is, heavy only builds a
// reply from the batch reports, and both together extend the hour report with the heavy results.
// An exception from any step ends the call without a partial reply.
Json run_render_maps_plan(RenderMapsPlan plan) {
  const auto& r = plan.request;
  const bool light = !r.direct_recipe_slugs.empty() || !r.derived_recipe_slugs.empty() || !r.windowed_products.empty();
  const bool heavy = !plan.heavy_derived_recipe_slugs.empty();
  // Every road writes one folder per domain slug: a slug given twice would overwrite its own maps.
  as_runtime_error([&] { non_ecape::check_domains(r.domains); });
  // Taken before the hour runner starts, so in a mixed call the elapsed time covers the light
  // products as well as the heavy batches.
  const auto start = std::chrono::steady_clock::now();

  std::optional<non_ecape::NonEcapeMultiDomainReport> hour;
  // A plan with neither light nor heavy products still goes to the hour runner, whose report is
  // then the reply. The runner is skipped just for heavy-only plans, and an empty `hour` marks
  // that case below.
  if (light || !heavy) {
    hour = as_runtime_error([&] { return non_ecape::run_model_non_ecape_hour_multi_domain(r); });
    if (!heavy) return as_runtime_error([&] { return non_ecape::to_json_value(*hour); });
  }

  std::vector<derived::DerivedBatchReport> reports;
  for (const auto& domain : r.domains) {
    PinnedRun run;
    // Keeps one reply from mixing runs. If the hour runner ran, its resolved date, cycle and
    // source hold for each domain. Otherwise the first batch gets the request's values, and the
    // second and later ones copy what the first reported, so an open cycle is settled once.
    if (hour) {
      run = {hour->date_yyyymmdd, hour->cycle_utc, hour->source};
    } else if (reports.empty()) {
      run = {r.date_yyyymmdd, r.cycle_utc, r.source};
    } else {
      // The strings are copied into `run` before the push_back below, which may reallocate the
      // vector and leave this reference dangling.
      const auto& first = reports.front();
      run = {first.date_yyyymmdd, first.cycle_utc, first.source};
    }
    const auto request = heavy_request(plan, domain, run);
    reports.push_back(as_runtime_error([&] { return derived::run_derived_batch(request); }));
  }
  const std::uint64_t elapsed = elapsed_ms(start);
  Json summary = heavy_derived_summary_value(plan.heavy_derived_recipe_slugs, reports, elapsed);

  if (!hour) {
    Json domains = Json::array();
    for (const auto& report : reports) domains.push_back(heavy_domain_entry(report));
    // Date, cycle and source come from the first report and not from the request, which may have
    // left cycle and source empty.
    const auto& first = reports.front();
    return Json{{"agent_api", kAgentApi},
                {"run_kind", "render_maps_heavy_derived"},
                {"model", non_ecape::to_json_value(r.model)},
                {"date_yyyymmdd", first.date_yyyymmdd},
                {"cycle_utc", first.cycle_utc},
                {"forecast_hour", r.forecast_hour},
                {"source", first.source ? Json(std::string(first.source->variant_name())) : Json(nullptr)},
                {"out_dir", path_text(r.out_dir)},
                {"cache_root", path_text(r.cache_root)},
                {"use_cache", r.use_cache},
                {"source_mode", mode_text(r.source_mode)},
                {"requested", Json{{"direct_recipe_slugs", Json::array()},
                                   {"derived_recipe_slugs", plan.heavy_derived_recipe_slugs},
                                   {"windowed_products", Json::array()}}},
                {"domains", std::move(domains)},
                {"heavy_derived", std::move(summary)},
                {"agent_total_ms", elapsed},
                {"total_ms", elapsed}};
  }

  Json reply = as_runtime_error([&] { return non_ecape::to_json_value(*hour); });
  if (!reply.is_object()) throw PythonError::runtime_error("render-maps report was not a JSON object");
  // Matches batch reports to the hour report's domains by slug, so the merge below does not depend
  // on both lists having the same order.
  std::map<std::string, Json> by_slug;
  for (const auto& report : reports) by_slug[report.domain.slug] = report_value(report);
  reply["agent_api"] = kAgentApi;
  reply["run_kind"] = "render_maps_mixed";
  reply["agent_total_ms"] = elapsed;
  reply["heavy_derived"] = std::move(summary);
  // Works on the hour report's JSON after serialisation, hence the shape checks. An element
  // without an object "domain" holding a string "slug", or whose slug has no batch report, stays
  // as it was.
  const auto domains = reply.find("domains");
  if (domains != reply.end() && domains->is_array()) {
    for (auto& element : *domains) {
      if (!element.is_object()) continue;
      const auto domain = element.find("domain");
      if (domain == element.end() || !domain->is_object()) continue;
      const auto slug = domain->find("slug");
      if (slug == domain->end() || !slug->is_string()) continue;
      const auto found = by_slug.find(slug->get<std::string>());
      if (found != by_slug.end()) element["heavy_derived"] = found->second;
    }
  }
  return reply;
}

std::string render_maps_json_impl(const RenderMapsRequestJson& request) {
  return pretty_json(run_render_maps_plan(build_render_maps_plan(request)));
}

// The prefix is handed to the reader for its error messages, so a malformed request is told apart
// from a failure during rendering.
std::string render_maps_json(std::string_view request_json) {
  return render_maps_json_impl(read_request(request_json, "Invalid render-maps request: ", read_render_maps_request));
}

}  // namespace ombrix_python
