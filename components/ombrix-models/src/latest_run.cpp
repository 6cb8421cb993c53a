#include "ombrix_models/latest_run.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "aero_core/result.hpp"
#include "ombrix_core/error.hpp"
#include "ombrix_models/error.hpp"
#include "ombrix_models/registry.hpp"
#include "ombrix_models/urls.hpp"

namespace ombrix_models {

namespace client = aero_core::download::client;
using ombrix_core::ModelId;
using ombrix_core::SourceId;

namespace {

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_previous_month(int year, int month) {
  switch (month) {
    case 3: return is_leap_year(year) ? 29 : 28;
    case 5: case 7: case 10: case 12: return 30;
    default: return 31;  // after months 2, 4, 6, 8, 9, 11
  }
}

bool is_eight_digits(std::string_view date) {
  return date.size() == 8 && std::all_of(date.begin(), date.end(), [](char c) { return c >= '0' && c <= '9'; });
}

client::RequestOptions probe_request(bool one_byte_get) {
  client::RequestOptions request;
  if (one_byte_get) {
    request.range = "bytes=0-0";
    request.body_limit = 1;
    request.keep_leading_bytes_of_200 = 1;
  } else {
    request.method = client::Method::Head;
  }
  return request;
}

// Each distinct product once, first occurrence first; the default product when none is given.
std::vector<std::string> distinct_products(ModelId model, const std::vector<std::string>& products) {
  std::vector<std::string> out;
  for (const auto& p : products) {
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
  }
  if (out.empty()) out.emplace_back(model_spec(model).default_product);
  return out;
}

// The sources a search may use: the one asked for (when the model lists it) or all of them.
std::vector<SourceId> allowed_sources(ModelId model, std::optional<SourceId> source) {
  std::vector<SourceId> out;
  for (const SourceSpec& s : model_spec(model).sources) {
    if (!source || s.id == *source) out.push_back(s.id);
  }
  return out;
}

// What the search met at each allowed source, in their order: every cycle a source did not serve
// counts, and the reason of the last is kept (a stalled host's shows in it, "not asked, ... gave no
// answer within the time limit earlier in this call").
using SearchFailures = std::vector<SourceSearchFailures>;

SearchFailures no_failures_yet(const std::vector<SourceId>& sources) {
  SearchFailures failures;
  for (const SourceId s : sources) failures.push_back({s, 0, {}});
  return failures;
}

void note_not_served(SearchFailures& failures, SourceId source, std::string reason) {
  for (SourceSearchFailures& f : failures) {
    if (f.source != source) continue;
    ++f.cycles_tried;
    f.last_reason = std::move(reason);
  }
}

SearchFailures sources_tried(SearchFailures failures) {
  std::erase_if(failures, [](const SourceSearchFailures& f) { return f.cycles_tried == 0; });
  return failures;
}

// Why the source does not serve the request's file, or nothing when it does.
std::optional<std::string> product_unavailable(const ProbeClient& probe, const ombrix_core::ModelRunRequest& request,
                                               SourceId source) {
  std::vector<ombrix_core::ResolvedUrl> urls;
  try {
    urls = resolve_urls(request);
  } catch (const ModelError& e) {
    return e.display();
  }
  const auto url = std::find_if(urls.begin(), urls.end(), [&](const auto& u) { return u.source == source; });
  if (url == urls.end()) return unlisted_source_reason(request.model, source);
  return availability_probe_failure(probe, *url);
}

// Why the source does not serve every product of the cycle (the first it lacks), or nothing.
std::optional<std::string> products_unavailable(const ProbeClient& probe, ModelId model,
                                                const ombrix_core::CycleSpec& cycle, std::uint16_t forecast_hour,
                                                const std::vector<std::string>& products, SourceId source) {
  for (const std::string& product : products) {
    if (auto why = product_unavailable(probe, {model, cycle, forecast_hour, product}, source)) return why;
  }
  return std::nullopt;
}

// The cycle, or why the date and hour make none.
aero_core::Result<ombrix_core::CycleSpec, std::string> checked_cycle(const std::string& date, std::uint8_t hour) {
  try {
    return ombrix_core::CycleSpec::new_cycle(date, hour);
  } catch (const ombrix_core::OmbrixError& e) {
    return e.display();
  }
}

}  // namespace

ProbeClient build_agent() {
  client::AgentOptions options;
  options.timeout = ProbeClient::kRequestTimeLimit;
  options.connect_timeout = ProbeClient::kConnectTimeLimit;
  return ProbeClient{client::HttpsAgent(std::move(options))};
}

std::optional<std::string> availability_probe_failure(const ProbeClient& probe, const ombrix_core::ResolvedUrl& url) {
  const bool operational_source = url.source == SourceId::Nomads;
  const std::string& target = operational_source ? url.grib_url : url.idx_url.value_or(url.grib_url);
  const bool operational_host = client::is_operational_archive_url(target);
  // A probe of a host that stalled earlier is refused at once, so it takes no turn at the gate.
  if (operational_host && !probe.agent.host_stalled(target)) probe.gate->pass(*probe.timing);
  auto answer = probe.agent.send(target, probe_request(operational_source || operational_host));
  if (answer) return std::nullopt;
  return std::move(answer).error().text;
}

bool availability_probe_ok(const ProbeClient& probe, const ombrix_core::ResolvedUrl& url) {
  return !availability_probe_failure(probe, url);
}

std::vector<std::string> cycle_date_rollback_candidates(std::string_view date) {
  std::vector<std::string> candidates{std::string(date)};
  if (!is_eight_digits(date)) return candidates;
  int year = std::stoi(std::string(date.substr(0, 4)));
  int month = std::stoi(std::string(date.substr(4, 2)));
  int day = std::stoi(std::string(date.substr(6, 2)));
  if (day > 1) {
    --day;
  } else if (month < 2) {
    --year;
    month = 12;
    day = 31;
  } else {
    day = days_in_previous_month(year, month);
    --month;
  }
  if (year > 0) candidates.push_back(fmt::format("{:04}{:02}{:02}", year, month, day));
  return candidates;
}

LatestAvailableRun latest_available_run_for_products_at_forecast_hour(const ProbeClient& probe, ModelId model,
                                                                      std::optional<SourceId> source,
                                                                      std::string_view date,
                                                                      const std::vector<std::string>& products,
                                                                      std::uint16_t forecast_hour) {
  const auto sources = allowed_sources(model, source);
  if (sources.empty()) throw ModelError::no_run_probed(model, unlisted_source_reason(model, *source));
  const auto wanted = distinct_products(model, products);
  const auto& cycle_hours = model_spec(model).cycle_hours_utc;
  SearchFailures failures = no_failures_yet(sources);
  // Why no cycle was probed, should none be: no cycle hour publishes the forecast hour, or the date
  // makes no cycle.
  std::string no_cycle = no_cycle_publishes_reason(model, forecast_hour);
  for (const std::string& day : cycle_date_rollback_candidates(date)) {
    for (auto hour = cycle_hours.rbegin(); hour != cycle_hours.rend(); ++hour) {
      const auto hours = supported_forecast_hours(model, *hour);
      if (std::find(hours.begin(), hours.end(), forecast_hour) == hours.end()) continue;
      const auto cycle = checked_cycle(day, *hour);
      if (!cycle) {
        no_cycle = cycle.error();
        continue;
      }
      for (const SourceId s : sources) {
        auto why = products_unavailable(probe, model, cycle.value(), forecast_hour, wanted, s);
        if (!why) return {cycle.value(), model, s};
        note_not_served(failures, s, std::move(*why));
      }
    }
  }
  failures = sources_tried(std::move(failures));
  if (failures.empty()) throw ModelError::no_run_probed(model, std::move(no_cycle));
  throw ModelError::no_available_run(model, std::move(failures));
}

LatestAvailableRun latest_available_run_for_products_at_forecast_hour(ModelId model, std::optional<SourceId> source,
                                                                      std::string_view date,
                                                                      const std::vector<std::string>& products,
                                                                      std::uint16_t forecast_hour) {
  return latest_available_run_for_products_at_forecast_hour(build_agent(), model, source, date, products,
                                                            forecast_hour);
}

LatestAvailableRun latest_available_run_at_forecast_hour(ModelId model, std::optional<SourceId> source,
                                                         std::string_view date, std::uint16_t forecast_hour) {
  return latest_available_run_for_products_at_forecast_hour(model, source, date, {}, forecast_hour);
}

LatestAvailableRun latest_available_run(ModelId model, std::optional<SourceId> source, std::string_view date) {
  return latest_available_run_at_forecast_hour(model, source, date, 0);
}

}  // namespace ombrix_models
