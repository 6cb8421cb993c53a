#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aero_core/download/agent.hpp"
#include "aero_core/download/pacing.hpp"
#include "ombrix_core/cycle.hpp"
#include "ombrix_core/ids.hpp"
#include "ombrix_core/resolved_url.hpp"

namespace ombrix_models {

// The newest run found by a latest-run search, and the source whose probes succeeded.
struct LatestAvailableRun {
  ombrix_core::CycleSpec cycle;
  ombrix_core::ModelId model = ombrix_core::ModelId::Hrrr;
  ombrix_core::SourceId source = ombrix_core::SourceId::Aws;
};

// The HTTPS client of the latest-run probes. Each probe has a time limit, and probes of the
// operational archive wait at its process-wide gate like every other request to it. A host that
// let a probe run out of time is not probed again by this client (nor by any agent sharing its
// record of stalled hosts).
struct ProbeClient {
  static constexpr std::chrono::seconds kRequestTimeLimit{30};
  static constexpr std::chrono::seconds kConnectTimeLimit{10};

  aero_core::download::client::HttpsAgent agent;
  const aero_core::download::client::Timing* timing = &aero_core::download::client::system_timing();
  aero_core::download::client::RequestGate* gate = &aero_core::download::client::nomads_request_gate();
};

ProbeClient build_agent();

// Whether the file of a candidate URL exists: one byte of the GRIB file from the operational
// archive, otherwise a HEAD of the index (or of the GRIB file without one). Never fails.
bool availability_probe_ok(const ProbeClient& client, const ombrix_core::ResolvedUrl& url);
// The same probe, telling why the file is not available (the request's URL and what went wrong:
// its status, the transport's failure, or a stalled host not asked); nothing when it is.
std::optional<std::string> availability_probe_failure(const ProbeClient& client, const ombrix_core::ResolvedUrl& url);

// The date itself, then the day before when the text is 8 digits (years 0 and below left out).
std::vector<std::string> cycle_date_rollback_candidates(std::string_view date);

// The newest cycle of `date` or the day before whose forecast hour 0 of the default product is
// published by an allowed source. Sources whose hosts stalled are passed over. Throws
// ModelError::NoAvailableRun, naming each source probed and why the last cycle it was asked for
// was not served (a stalled source's reason says so), or why nothing could be probed.
LatestAvailableRun latest_available_run(ombrix_core::ModelId model, std::optional<ombrix_core::SourceId> source,
                                        std::string_view date);
LatestAvailableRun latest_available_run_at_forecast_hour(ombrix_core::ModelId model,
                                                         std::optional<ombrix_core::SourceId> source,
                                                         std::string_view date, std::uint16_t forecast_hour);
LatestAvailableRun latest_available_run_for_products_at_forecast_hour(ombrix_core::ModelId model,
                                                                      std::optional<ombrix_core::SourceId> source,
                                                                      std::string_view date,
                                                                      const std::vector<std::string>& products,
                                                                      std::uint16_t forecast_hour);
// The same search with a given client.
LatestAvailableRun latest_available_run_for_products_at_forecast_hour(const ProbeClient& client,
                                                                      ombrix_core::ModelId model,
                                                                      std::optional<ombrix_core::SourceId> source,
                                                                      std::string_view date,
                                                                      const std::vector<std::string>& products,
                                                                      std::uint16_t forecast_hour);

}  // namespace ombrix_models
