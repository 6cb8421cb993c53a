#include <fmt/format.h>

#include "ombrix_io/fetch.hpp"
#include "ombrix_models/error.hpp"
#include "ombrix_models/urls.hpp"

namespace ombrix_io {

namespace client = aero_core::download::client;

namespace {

using Download = aero_core::Result<client::Bytes, client::VantorError>;

// Only the messages the patterns name, through the source's inventory; nothing when the inventory
// cannot be had or names none of them (the caller then takes the whole file).
std::optional<Download> download_selected_messages(const DownloadClient& client, const ombrix_core::ResolvedUrl& url,
                                                   const std::vector<std::string>& patterns) {
  auto inventory = client.get_text(*url.idx_url);
  if (!inventory) return std::nullopt;
  const auto entries = aero_core::download::idx::parse_idx(inventory.value());
  const auto ranges = selected_message_ranges(entries, patterns);
  if (ranges.empty()) return std::nullopt;
  return client.get_ranges(url.grib_url, ranges);
}

Download download_candidate(const DownloadClient& client, const ombrix_core::ResolvedUrl& url,
                            const std::vector<std::string>& patterns) {
  if (!patterns.empty() && url.idx_url) {
    if (auto selected = download_selected_messages(client, url, patterns)) return std::move(*selected);
  }
  return client.get_bytes(url.grib_url);
}

// Every source tried with why it failed ("aws: ... | google: ..."), or, when none was, why not: the
// only candidates are those of the source asked for, and the model has none there.
std::string failures_text(const FetchRequest& request, const std::vector<std::string>& failures) {
  if (!failures.empty()) return fmt::format("{}", fmt::join(failures, " | "));
  if (request.source_override) {
    return "none tried, " + ombrix_models::unlisted_source_reason(request.request.model, *request.source_override);
  }
  return "none tried, no source is listed for it";
}

}  // namespace

std::vector<ombrix_core::ResolvedUrl> filtered_urls(const FetchRequest& request) {
  std::vector<ombrix_core::ResolvedUrl> urls;
  try {
    urls = ombrix_models::resolve_urls(request.request);
  } catch (const ombrix_models::ModelError& e) {
    throw IoError(e);
  }
  if (request.source_override) {
    std::erase_if(urls, [&](const ombrix_core::ResolvedUrl& u) { return u.source != *request.source_override; });
  }
  return urls;
}

FetchResult fetch_bytes(const FetchRequest& request) { return fetch_bytes(request, build_download_client()); }

FetchResult fetch_bytes(const FetchRequest& request, const DownloadClient& client) {
  std::vector<std::string> failures;
  for (const ombrix_core::ResolvedUrl& url : filtered_urls(request)) {
    auto bytes = download_candidate(client, url, request.variable_patterns);
    if (bytes) return FetchResult{std::move(bytes).value(), url.grib_url, url.source};
    failures.push_back(fmt::format("{}: {}", url.source.slug(), bytes.error().to_string()));
  }
  throw IoError::download(fmt::format("all sources failed for {} f{:03}: {}", request.request.model.slug(),
                                      request.request.forecast_hour, failures_text(request, failures)));
}

}  // namespace ombrix_io
