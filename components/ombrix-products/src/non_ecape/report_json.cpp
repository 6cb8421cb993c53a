// JSON form of the hour report: object values, so keys print in ascending byte order at every
// level; a lane that did not run prints null.
#include <string>

#include "ombrix_products/non_ecape/hour.hpp"
#include "ombrix_products/publication.hpp"

namespace ombrix_products::non_ecape {

namespace {

using Json = nlohmann::json;

Json timing_value(const NonEcapeHourSharedTiming& t) {
  // Each entry is a pair led by a string, so nlohmann reads the braces as an object; one entry of
  // another shape would turn the whole value into an array.
  return Json{{"resolve_run_ms", t.resolve_run_ms},
              {"shared_load_decode_ms", t.shared_load_decode_ms},
              {"shared_derived_prepare_ms", t.shared_derived_prepare_ms},
              {"total_prepare_ms", t.total_prepare_ms}};
}

// The sum adds up the domains' own times, so with several workers it can exceed the wall time:
// domains of 400 and 600 ms run side by side give a sum of 1000, a maximum of 600 and a wall time
// near 600.
Json timing_value(const NonEcapeFanoutTiming& t) {
  return Json{{"domain_context_build_ms", t.domain_context_build_ms}, {"domain_fanout_wall_ms", t.domain_fanout_wall_ms},
              {"domain_render_sum_ms", t.domain_render_sum_ms},       {"domain_render_max_ms", t.domain_render_max_ms},
              {"conus_wall_ms", t.conus_wall_ms},                     {"city_domains_sum_ms", t.city_domains_sum_ms},
              {"city_domains_max_ms", t.city_domains_max_ms}};
}

Json requested_value(const HrrrNonEcapeHourRequestedProducts& r) {
  // Starts as an array, since a default Json is null and an empty list would then print null
  // instead of [].
  Json windowed = Json::array();
  for (const auto product : r.windowed_products) windowed.push_back(std::string(windowed::variant_name(product)));
  return Json{{"direct_recipe_slugs", r.direct_recipe_slugs},
              {"derived_recipe_slugs", r.derived_recipe_slugs},
              {"windowed_products", std::move(windowed)}};
}

Json summary_value(const HrrrNonEcapeHourSummary& s) {
  Json paths = Json::array();
  for (const auto& path : s.output_paths) paths.push_back(publication::path_json_text(path));
  return Json{{"runner_count", s.runner_count},
              {"direct_rendered_count", s.direct_rendered_count},
              {"derived_rendered_count", s.derived_rendered_count},
              {"windowed_rendered_count", s.windowed_rendered_count},
              {"windowed_blocker_count", s.windowed_blocker_count},
              {"output_count", s.output_count},
              {"output_paths", std::move(paths)}};
}

// An absent attempt manifest leaves its key out, while direct, derived and windowed keep their
// keys and hold null, so a reader must test the first for presence and the others for null.
Json domain_value(const NonEcapeDomainReport& d) {
  Json j = Json::object();
  j["domain"] = to_json_value(d.domain);
  j["publication_manifest_path"] = publication::path_json_text(d.publication_manifest_path);
  if (d.attempt_manifest_path) j["attempt_manifest_path"] = publication::path_json_text(*d.attempt_manifest_path);
  j["summary"] = summary_value(d.summary);
  if (d.direct) {
    Json direct;
    // The local shares its name with the namespace; a name before :: is looked up only among
    // namespaces, types and templates, so the call still reaches the namespace's function.
    direct::to_json(direct, *d.direct);
    j["direct"] = std::move(direct);
  } else {
    j["direct"] = nullptr;
  }
  if (d.derived) {
    Json derived;
    derived::to_json(derived, *d.derived);
    derived.erase("model");  // the lane report leaves the model to the hour report
    j["derived"] = std::move(derived);
  } else {
    j["derived"] = nullptr;
  }
  j["windowed"] = d.windowed ? windowed::to_json_value(*d.windowed) : Json(nullptr);
  j["total_ms"] = d.total_ms;
  return j;
}

}  // namespace

Json to_json_value(ombrix_core::ModelId model) { return std::string(model.variant_name()); }

// The ordered form keeps insertion order; dumping it and parsing the text into Json, whose objects
// are sorted maps, puts the keys in byte order, so b, a comes out as a, b. The dump throws on a
// string that is not valid UTF-8.
Json to_json_value(const DomainSpec& domain) {
  nlohmann::ordered_json ordered;
  shared_context::to_json(ordered, domain);
  return Json::parse(ordered.dump());
}

Json to_json_value(const std::vector<NonEcapeDomainReport>& domains) {
  Json out = Json::array();
  for (const auto& domain : domains) out.push_back(domain_value(domain));
  return out;
}

// The order of assignment does not show in the output: model is set first, yet cache_root prints
// first and use_cache last.
Json to_json_value(const NonEcapeMultiDomainReport& r) {
  Json j = Json::object();
  j["model"] = to_json_value(r.model);
  j["date_yyyymmdd"] = r.date_yyyymmdd;
  j["cycle_utc"] = r.cycle_utc;
  j["forecast_hour"] = r.forecast_hour;
  j["source"] = std::string(r.source.variant_name());
  j["out_dir"] = publication::path_json_text(r.out_dir);
  j["cache_root"] = publication::path_json_text(r.cache_root);
  j["use_cache"] = r.use_cache;
  j["source_mode"] = std::string(derived::product_source_mode_text(r.source_mode));
  j["requested"] = requested_value(r.requested);
  j["shared_timing"] = timing_value(r.shared_timing);
  j["fanout_timing"] = timing_value(r.fanout_timing);
  j["domains"] = to_json_value(r.domains);
  j["total_ms"] = r.total_ms;
  return j;
}

}  // namespace ombrix_products::non_ecape
