#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "aero_core/download/agent.hpp"
#include "aero_core/download/cache.hpp"
#include "aero_core/download/idx.hpp"
#include "aero_core/download/pacing.hpp"
#include "aero_core/error.hpp"
#include "aero_core/result.hpp"

namespace aero_core::download::client {

using error::VantorError;
using idx::ByteRange;
using idx::kOpenEnd;

inline constexpr std::uint64_t kTextBodyLimit = 10'485'760;
inline constexpr std::uint64_t kBinaryBodyLimit = 8'589'934'592;
inline constexpr int kMaxRedirects = 10;

// Builds the agent of a download client: the given overall timeout and no-progress limit, no
// automatic redirects.
HttpsAgent build_agent(std::chrono::milliseconds timeout, NoProgressLimit no_progress = {});

// The download client of the model archives: pacing of the operational archive, retries with
// back-off, redirects followed by hand, byte ranges (in parallel on the process-wide pool), and
// an optional response cache. Shared by reference between the jobs of one multi-range download.
struct DownloadClient {
  std::optional<cache::DiskCache> cache;
  std::chrono::milliseconds timeout{300'000};
  HttpsAgent agent;
  std::uint32_t max_retries = 3;
  // Clock, sleep and gate of this client; tests give their own so that waits take no real time.
  const Timing* timing = &system_timing();
  RequestGate* gate = &nomads_request_gate();

  // One request, no pacing, no retry.
  Result<HttpResponse, AgentError> perform_get(std::string_view url, const RequestOptions& request) const;

  // Paced, retried (never after a stall), redirects followed by hand; the answer's status is
  // outside 300-399.
  Result<HttpResponse, VantorError> get_response_following_redirects(std::string_view url,
                                                                     const RequestOptions& request) const;

  // Whether the resource exists; never fails.
  bool head_ok(std::string_view url) const;

  Result<std::string, VantorError> get_text(std::string_view url) const;
  Result<Bytes, VantorError> get_bytes(std::string_view url) const;
  // Bytes start..end inclusive; end == kOpenEnd reads to the end of the file.
  Result<Bytes, VantorError> get_range(std::string_view url, std::uint64_t start, std::uint64_t end) const;
  // The ranges' bytes concatenated in the given order.
  Result<Bytes, VantorError> get_ranges(std::string_view url, std::span<const ByteRange> ranges) const;

  // Waits at this client's gate when the URL is an operational-archive URL whose host has not
  // stalled.
  void pace(std::string_view url) const;
};

// The absolute URL a Location value names, relative to the URL that answered with it.
Result<std::string, VantorError> resolve_redirect_url(std::string_view current, std::string_view location);

// The URL a redirect leads to next: the resolved Location, refused when it would leave HTTPS.
Result<std::string, VantorError> next_redirect_target(std::string_view current, std::string_view location);

}  // namespace aero_core::download::client
