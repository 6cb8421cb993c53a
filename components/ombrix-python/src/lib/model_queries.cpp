/*
 * Answers two queries with JSON text: the known models with their sources, and the URLs of one
 * model run. The URL query checks the model, the cycle and the forecast hour before it asks the
 * registry to resolve anything. Those checks fail with a ValueError, while a failure to resolve
 * becomes a RuntimeError. Replies use ordered JSON, so keys print in the order they are assigned.
 */
#include "ombrix_python/model_queries.hpp"

#include "ombrix_core/cycle.hpp"
#include "ombrix_core/error.hpp"
#include "ombrix_core/json_forms.hpp"
#include "ombrix_models/error.hpp"
#include "ombrix_models/registry.hpp"
#include "ombrix_models/urls.hpp"
#include "ombrix_python/identifiers.hpp"
#include "ombrix_python/json_reply.hpp"
#include "ombrix_python/python_error.hpp"

namespace ombrix_python {
namespace {

using nlohmann::ordered_json;

constexpr std::uint16_t kMaxForecastHour = 999;

ordered_json source_json(const ombrix_models::SourceSpec& source) {
  ordered_json j = ordered_json::object();
  j["id"] = source.id;
  j["idx_available"] = source.idx_available;
  j["priority"] = source.priority;
  // A source without an age limit still gets the key, with null as its value, so each source
  // object has the same shape.
  j["max_age_hours"] = source.max_age_hours ? ordered_json(*source.max_age_hours) : ordered_json(nullptr);
  j["notes"] = source.notes;
  return j;
}

ordered_json model_json(const ombrix_models::ModelSpec& spec) {
  ordered_json j = ordered_json::object();
  j["id"] = spec.id;
  j["description"] = spec.description;
  j["default_product"] = spec.default_product;
  j["cycle_hours_utc"] = spec.cycle_hours_utc;
  j["max_forecast_hour"] = spec.max_forecast_hour;
  j["sources"] = ordered_json::array();
  for (const auto& source : spec.sources) j["sources"].push_back(source_json(source));
  return j;
}

ombrix_core::CycleSpec checked_cycle(std::string_view date, std::uint8_t hour) {
  try {
    return ombrix_core::CycleSpec::new_cycle(std::string(date), hour);
  } catch (const ombrix_core::OmbrixError& e) {
    throw PythonError::value_error(e.display());
  }
}

}  // namespace

std::string list_models_json_impl() {
  ordered_json reply = ordered_json::array();
  for (const auto& spec : ombrix_models::model_specs()) reply.push_back(model_json(spec));
  return pretty_json(reply);
}

std::string resolve_urls_json_impl(std::string_view model_text, std::string_view date, std::uint8_t hour,
                                   std::uint16_t forecast_hour, const std::optional<std::string_view>& product) {
  const ombrix_core::ModelId model = parse_model(model_text);
  ombrix_core::CycleSpec cycle = checked_cycle(date, hour);
  // Only an absent product selects the model's default; empty text counts as given and is passed
  // on.
  const std::string_view family = product ? *product : ombrix_models::model_spec(model).default_product;
  // 999 is accepted and 1000 refused. As this comes after the model and cycle checks, a request
  // with several faults reports one of those first.
  if (forecast_hour > kMaxForecastHour) {
    throw PythonError::value_error(ombrix_core::OmbrixError::invalid_forecast_hour(forecast_hour).display());
  }
  const ombrix_core::ModelRunRequest request{model, std::move(cycle), forecast_hour, std::string(family)};
  std::vector<ombrix_core::ResolvedUrl> urls;
  // The caller's values have passed their checks by now, so a ModelError is raised as a
  // RuntimeError and not as a ValueError.
  try {
    urls = ombrix_models::resolve_urls(request);
  } catch (const ombrix_models::ModelError& e) {
    throw PythonError::runtime_error(e.display());
  }
  ordered_json reply = ordered_json::array();
  for (const auto& url : urls) reply.push_back(url);
  return pretty_json(reply);
}

}  // namespace ombrix_python
