/*
 * Builds the two network handles for archive work, a download client and a probe agent, from one
 * set of time limits. The download client comes first, with no record of stalled hosts handed in;
 * the probe agent is then given the record found in that client's agent options.
 */
#include "ombrix_io/archive_access.hpp"

#include <memory>

namespace ombrix_io {

namespace client = aero_core::download::client;

namespace {

constexpr std::uint32_t kDownloadRetries = 3;

client::HttpsAgent archive_agent(std::chrono::milliseconds timeout, const ArchiveLimits& limits,
                                 const std::shared_ptr<client::StalledHosts>& stalled_hosts) {
  client::AgentOptions options;
  options.timeout = timeout;
  options.connect_timeout = limits.connect;
  options.no_progress = limits.no_progress;
  options.stalled_hosts = stalled_hosts;
  return client::HttpsAgent(std::move(options));
}

DownloadClient download_client(const ArchiveLimits& limits, const std::shared_ptr<client::StalledHosts>& stalled_hosts) {
  return DownloadClient{.cache = std::nullopt,
                        .timeout = limits.download,
                        .agent = archive_agent(limits.download, limits, stalled_hosts),
                        .max_retries = kDownloadRetries};
}

}  // namespace

ArchiveAccess::ArchiveAccess() : ArchiveAccess(ArchiveLimits{}) {}

// The probe's initialiser reads the download agent's options, so download has to be declared
// before probe in the class: members are initialised in declaration order, not in the order
// written here.
ArchiveAccess::ArchiveAccess(const ArchiveLimits& limits)
    : download(download_client(limits, nullptr)),
      probe{archive_agent(limits.probe, limits, download.agent.options().stalled_hosts)} {}

DownloadClient build_download_client() { return download_client(ArchiveLimits{}, nullptr); }

}  // namespace ombrix_io
