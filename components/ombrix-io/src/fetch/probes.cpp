#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>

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

// Whether hour h of the cycle is published; any failure (invalid cycle, refused request) is a no.
bool probe_forecast_hour(const DownloadClient& client, ombrix_core::ModelId model, std::string_view date,
                         std::uint8_t cycle_hour, std::string_view product, std::optional<SourceId> source,
                         std::uint16_t hour) {
  if (hour > 999) return false;
  try {
    const auto cycle = ombrix_core::CycleSpec::new_cycle(std::string(date), cycle_hour);
    const FetchRequest request{{model, cycle, hour, std::string(product)}, source, {}};
    return fetch_request_is_available(client, request);
  } catch (const std::exception&) {
    return false;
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
  std::vector<char> published(hours.size(), 0);
  auto probe = [&](std::size_t i) {
    published[i] = probe_forecast_hour(client, model, date, cycle_hour, product, source, hours[i]) ? 1 : 0;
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
  std::vector<std::uint16_t> available;
  for (std::size_t i = 0; i < hours.size(); ++i) {
    if (published[i]) available.push_back(hours[i]);
  }
  std::sort(available.begin(), available.end());
  return available;
}

}  // namespace ombrix_io
