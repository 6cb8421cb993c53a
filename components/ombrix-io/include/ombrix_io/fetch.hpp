#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aero_core/download/client.hpp"
#include "ombrix_core/cycle.hpp"
#include "ombrix_core/ids.hpp"
#include "ombrix_core/resolved_url.hpp"
#include "ombrix_io/error.hpp"

namespace ombrix_io {

using aero_core::download::client::DownloadClient;

// One model-run file to download: the run, an optional single source, and the index patterns
// ("VAR:level" or "VAR") of the messages wanted; no patterns means the whole file.
struct FetchRequest {
  ombrix_core::ModelRunRequest request;
  std::optional<ombrix_core::SourceId> source_override;
  std::vector<std::string> variable_patterns;
};

// A successful download: the whole file or the selected messages in ascending offset order.
struct FetchResult {
  std::vector<std::uint8_t> bytes;
  std::string resolved_url;  // the GRIB URL that served the bytes (never the index URL)
  ombrix_core::SourceId resolved_source = ombrix_core::SourceId::Aws;
};

// Whether one candidate source serves the file.
struct ProbeResult {
  ombrix_core::SourceId source = ombrix_core::SourceId::Aws;
  bool available = false;
  std::string grib_url;
  std::optional<std::string> idx_url;
};

// The client every download operation of this library uses when given none: no disk cache, the
// default ArchiveLimits (300 s, 10 s to connect, the no-progress limit), 3 retries, and a record of
// stalled hosts of its own.
DownloadClient build_download_client();

// The request's candidate URLs in priority order, reduced to the override source when one is
// set. Throws IoError (Model) when the catalogue refuses the request.
std::vector<ombrix_core::ResolvedUrl> filtered_urls(const FetchRequest& request);

// Tries the candidates in order; the first source that serves the bytes wins. Throws IoError
// (Download "all sources failed for ...") when none does.
FetchResult fetch_bytes(const FetchRequest& request);
FetchResult fetch_bytes(const FetchRequest& request, const DownloadClient& client);

// Probes every candidate source, in candidate order. Throws IoError (Model) only.
std::vector<ProbeResult> probe_sources(const FetchRequest& request);
std::vector<ProbeResult> probe_sources(const FetchRequest& request, const DownloadClient& client);

// Whether any candidate answers, probing in order up to the first that does.
bool fetch_request_is_available(const DownloadClient& client, const FetchRequest& request);

// The published forecast hours of one cycle, ascending. Hours whose cycle is invalid or whose
// probe fails are left out. Throws IoError (Download, naming the hosts) only when some hour could
// not be asked at all because every source of it stalled.
std::vector<std::uint16_t> available_forecast_hours(ombrix_core::ModelId model, std::string_view date,
                                                    std::uint8_t cycle_hour, std::string_view product,
                                                    std::optional<ombrix_core::SourceId> source);
std::vector<std::uint16_t> available_forecast_hours(ombrix_core::ModelId model, std::string_view date,
                                                    std::uint8_t cycle_hour, std::string_view product,
                                                    std::optional<ombrix_core::SourceId> source,
                                                    const DownloadClient& client);

// The byte ranges of the inventory messages the patterns name: each message once (at its first
// pattern), sorted by start and with adjacent ranges merged. Empty when nothing matches.
std::vector<aero_core::download::idx::ByteRange> selected_message_ranges(
    const std::vector<aero_core::download::idx::IdxEntry>& entries, const std::vector<std::string>& patterns);

}  // namespace ombrix_io
