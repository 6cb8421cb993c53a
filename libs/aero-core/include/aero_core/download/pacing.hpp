#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string_view>

namespace aero_core::download::client {

using Instant = std::chrono::steady_clock::time_point;

// Monotonic clock and sleep of the download layer; tests replace them so that back-off and
// pacing waits take no real time.
class Timing {
 public:
  virtual ~Timing() = default;
  virtual Instant now() const = 0;
  virtual void sleep(std::chrono::nanoseconds duration) const = 0;
};

const Timing& system_timing();

// Keeps requests that pass it at least kSpacing apart. Held only while waiting.
class RequestGate {
 public:
  static constexpr std::chrono::milliseconds kSpacing{750};
  void pass(const Timing& timing);

 private:
  std::mutex mutex_;
  std::optional<Instant> last_;
};

// Host of the operational archive; a URL whose text contains it is paced and probed the gentle way.
inline constexpr std::string_view kOperationalArchiveHost = "nomads.ncep.noaa.gov";

bool is_operational_archive_url(std::string_view url) noexcept;

// The process-wide gate of the operational archive, shared by every client and probe.
RequestGate& nomads_request_gate();

// Waits at the process-wide gate when the URL is an operational-archive URL.
void pace_request(std::string_view url);

}  // namespace aero_core::download::client
