#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ombrix_io/fetch.hpp"
#include "ombrix_models/registry.hpp"

namespace ombrix_io {

using ombrix_core::SourceId;

namespace {

// The operational archive is asked for one byte of the GRIB file; every other source gets a
// HEAD of its inventory, or of the GRIB file when it publishes none.
bool candidate_answers(const DownloadClient& client, const ombrix_core::ResolvedUrl& url) {
  if (url.source == SourceId::Nomads) return client.get_range(url.grib_url, 0, 0).ok();
  return client.head_ok(url.idx_url.value_or(url.grib_url));
}

bool lists_operational_archive(ombrix_core::ModelId model) {
  const auto& sources = ombrix_models::model_spec(model).sources;
  return std::any_of(sources.begin(), sources.end(), [](const auto& s) { return s.id == SourceId::Nomads; });
}

enum class HourAnswer : std::uint8_t { Published, Missing, Unknown };

// Whether hour h of the cycle is published; any failure (invalid cycle, refused request) is a no.
// Unknown when no candidate answers and every candidate's host has stalled: none of them could say.
HourAnswer probe_forecast_hour(const DownloadClient& client, ombrix_core::ModelId model, std::string_view date,
                               std::uint8_t cycle_hour, std::string_view product, std::optional<SourceId> source,
                               std::uint16_t hour) {
  if (hour > 999) return HourAnswer::Missing;
  try {
    const auto cycle = ombrix_core::CycleSpec::new_cycle(std::string(date), cycle_hour);
    const FetchRequest request{{model, cycle, hour, std::string(product)}, source, {}};
    const auto urls = filtered_urls(request);
    for (const ombrix_core::ResolvedUrl& url : urls) {
      if (candidate_answers(client, url)) return HourAnswer::Published;
    }
    const bool all_stalled = !urls.empty() && std::all_of(urls.begin(), urls.end(), [&](const auto& url) {
      return client.agent.host_stalled(url.grib_url);
    });
    return all_stalled ? HourAnswer::Unknown : HourAnswer::Missing;
  } catch (const std::exception&) {
    return HourAnswer::Missing;
  }
}

}  // namespace

std::vector<ProbeResult> probe_sources(const FetchRequest& request) {
  return probe_sources(request, build_download_client());
}

std::vector<ProbeResult> probe_sources(const FetchRequest& request, const DownloadClient& client) {
  std::vector<ProbeResult> results;
  for (const ombrix_core::ResolvedUrl& url : filtered_urls(request)) {
    results.push_back({url.source, candidate_answers(client, url), url.grib_url, url.idx_url});
  }
  return results;
}

bool fetch_request_is_available(const DownloadClient& client, const FetchRequest& request) {
  for (const ombrix_core::ResolvedUrl& url : filtered_urls(request)) {
    if (candidate_answers(client, url)) return true;
  }
  return false;
}

std::vector<std::uint16_t> available_forecast_hours(ombrix_core::ModelId model, std::string_view date,
                                                    std::uint8_t cycle_hour, std::string_view product,
                                                    std::optional<SourceId> source) {
  return available_forecast_hours(model, date, cycle_hour, product, source, build_download_client());
}

std::vector<std::uint16_t> available_forecast_hours(ombrix_core::ModelId model, std::string_view date,
                                                    std::uint8_t cycle_hour, std::string_view product,
                                                    std::optional<SourceId> source, const DownloadClient& client) {
  const auto hours = ombrix_models::supported_forecast_hours(model, cycle_hour);
  std::vector<HourAnswer> answers(hours.size(), HourAnswer::Missing);
  auto probe = [&](std::size_t i) {
    answers[i] = probe_forecast_hour(client, model, date, cycle_hour, product, source, hours[i]);
  };
  // The operational archive is probed one hour after another, behind its gate.
  const bool sequential = source ? *source == SourceId::Nomads : lists_operational_archive(model);
  if (sequential) {
    for (std::size_t i = 0; i < hours.size(); ++i) probe(i);
  } else {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, hours.size(), 1), [&](const auto& block) {
      for (std::size_t i = block.begin(); i != block.end(); ++i) probe(i);
    });
  }
  // A list missing hours that no source could be asked about would pass for the published ones.
  if (std::find(answers.begin(), answers.end(), HourAnswer::Unknown) != answers.end()) {
    throw IoError::download(fmt::format("the forecast hours of {} {} {:02}z could not be probed: {} gave no answer "
                                        "within the time limit",
                                        model.slug(), date, cycle_hour,
                                        fmt::join(client.agent.options().stalled_hosts->hosts(), ", ")));
  }
  std::vector<std::uint16_t> available;
  for (std::size_t i = 0; i < hours.size(); ++i) {
    if (answers[i] == HourAnswer::Published) available.push_back(hours[i]);
  }
  std::sort(available.begin(), available.end());
  return available;
}

}  // namespace ombrix_io
