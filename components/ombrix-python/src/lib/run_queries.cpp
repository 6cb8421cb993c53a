/*
 * Answers three questions about model runs as JSON text: the latest available run, which sources
 * hold a given file, and which forecast hours exist. Each entry first turns its text arguments
 * into typed values and checks the date, then makes one library query and formats the result. Bad
 * cycles and hours become value errors, while a failed query becomes a runtime error, so Python
 * callers can tell a wrong argument from a failed lookup.
 */
#include "ombrix_python/run_queries.hpp"

#include "ombrix_core/cycle.hpp"
#include "ombrix_core/error.hpp"
#include "ombrix_core/json_forms.hpp"
#include "ombrix_io/error.hpp"
#include "ombrix_io/fetch.hpp"
#include "ombrix_models/error.hpp"
#include "ombrix_models/latest_run.hpp"
#include "ombrix_models/registry.hpp"
#include "ombrix_python/identifiers.hpp"
#include "ombrix_python/json_reply.hpp"
#include "ombrix_python/python_error.hpp"

namespace ombrix_python {
namespace {

using nlohmann::ordered_json;

constexpr std::uint16_t kMaxForecastHour = 999;

// The model's default applies when no product was passed at all; an empty string counts as given
// and is kept.
std::string product_or_default(ombrix_core::ModelId model, const std::optional<std::string_view>& product) {
  return std::string(product ? *product : ombrix_models::model_spec(model).default_product);
}

// Also serves as a pure check: two callers drop the returned cycle and rely on the throw for a bad
// date or hour.
ombrix_core::CycleSpec request_cycle(std::string_view date, std::uint8_t hour) {
  try {
    return ombrix_core::CycleSpec::new_cycle(std::string(date), hour);
  } catch (const ombrix_core::OmbrixError& e) {
    throw PythonError::value_error(e.display());
  }
}

// The limit itself is accepted: 999 passes, 1000 is refused.
void check_forecast_hour(std::uint16_t forecast_hour) {
  if (forecast_hour > kMaxForecastHour) {
    throw PythonError::value_error(ombrix_core::OmbrixError::invalid_forecast_hour(forecast_hour).display());
  }
}

// The ordered JSON type keeps insertion order, so these assignments fix the key order of the
// reply.
ordered_json latest_run_reply(const ombrix_models::LatestAvailableRun& run) {
  ordered_json j = ordered_json::object();
  j["model"] = run.model;
  j["cycle"] = run.cycle;
  j["source"] = run.source;
  return j;
}

ordered_json probe_reply(const std::vector<ombrix_io::ProbeResult>& results) {
  ordered_json reply = ordered_json::array();
  for (const auto& r : results) {
    ordered_json j = ordered_json::object();
    j["source"] = r.source;
    j["available"] = r.available;
    j["grib_url"] = r.grib_url;
    // A source without an index file still gets the key, with null as its value, so the entries
    // share one shape.
    j["idx_url"] = r.idx_url ? ordered_json(*r.idx_url) : ordered_json(nullptr);
    reply.push_back(std::move(j));
  }
  return reply;
}

}  // namespace

std::string latest_run_json_impl(std::string_view model_text, std::string_view date,
                                 const std::optional<std::string_view>& source_text) {
  const ombrix_core::ModelId model = parse_model(model_text);
  const auto source = parse_optional_source(source_text);
  request_cycle(date, 0);  // the date alone: the search picks the cycle hour
  try {
    return pretty_json(latest_run_reply(ombrix_models::latest_available_run(model, source, date)));
  } catch (const ombrix_models::ModelError& e) {
    throw PythonError::runtime_error(e.display());
  }
}

std::string probe_sources_json_impl(std::string_view model_text, std::string_view date, std::uint8_t hour,
                                    std::uint16_t forecast_hour, const std::optional<std::string_view>& product,
                                    const std::optional<std::string_view>& source_text,
                                    const std::optional<std::vector<std::string>>& variable_patterns) {
  const ombrix_core::ModelId model = parse_model(model_text);
  const auto source = parse_optional_source(source_text);
  const std::string family = product_or_default(model, product);
  // Not const, because the cycle is moved into the request below and must not be read after that.
  ombrix_core::CycleSpec cycle = request_cycle(date, hour);
  check_forecast_hour(forecast_hour);
  // Without patterns the request carries an empty list. The model and cycle sit in the nested
  // first member, next to the hour and product.
  const ombrix_io::FetchRequest request{{model, std::move(cycle), forecast_hour, family},
                                        source,
                                        variable_patterns.value_or(std::vector<std::string>{})};
  try {
    return pretty_json(probe_reply(ombrix_io::probe_sources(request)));
  } catch (const ombrix_io::IoError& e) {
    throw PythonError::runtime_error(e.display());
  }
}

std::string available_forecast_hours_json_impl(std::string_view model_text, std::string_view date, std::uint8_t hour,
                                               const std::optional<std::string_view>& product,
                                               const std::optional<std::string_view>& source_text) {
  const ombrix_core::ModelId model = parse_model(model_text);
  const auto source = parse_optional_source(source_text);
  const std::string family = product_or_default(model, product);
  // Called for its check alone: a bad date or hour ends here as a value error, before the query
  // receives the raw values.
  request_cycle(date, hour);
  try {
    return pretty_json(ordered_json(ombrix_io::available_forecast_hours(model, date, hour, family, source)));
  } catch (const ombrix_io::IoError& e) {
    throw PythonError::runtime_error(e.display());
  }
}

}  // namespace ombrix_python
