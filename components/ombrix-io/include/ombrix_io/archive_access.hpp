#pragma once

#include <chrono>

#include "aero_core/download/agent.hpp"
#include "ombrix_io/fetch.hpp"
#include "ombrix_models/latest_run.hpp"

namespace ombrix_io {

// Time limits of the requests to the model archives; the defaults are the library's.
struct ArchiveLimits {
  std::chrono::milliseconds download{300'000};  // one download request, in all
  std::chrono::milliseconds probe{30'000};      // one latest-run probe, in all
  std::chrono::milliseconds connect{10'000};    // making the connection, for either
  // A download slower than this for the whole window is abandoned.
  aero_core::download::client::NoProgressLimit no_progress{};
};

// The clients of one call to the model archives: its downloads (and availability probes) and its
// latest-run probes. They share one record of the hosts that stalled, so once a host has let a
// request run out of time without answering, no later download or probe of the call, on any of
// its threads, waits for it again: the call moves on to its next source, or fails naming the host.
// Copies share the clients and the record; a call makes one at its start.
struct ArchiveAccess {
  ArchiveAccess();  // the default limits
  explicit ArchiveAccess(const ArchiveLimits& limits);

  DownloadClient download;
  ombrix_models::ProbeClient probe;
};

}  // namespace ombrix_io
