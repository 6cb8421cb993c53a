#include "aero_core/download/pacing.hpp"

#include <thread>

namespace aero_core::download::client {

namespace {

class SystemTiming final : public Timing {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  // sleep_for resumes after signal interruptions for the remaining time.
  void sleep(std::chrono::nanoseconds duration) const override { std::this_thread::sleep_for(duration); }
};

}  // namespace

const Timing& system_timing() {
  static const SystemTiming timing;
  return timing;
}

void RequestGate::pass(const Timing& timing) {
  std::lock_guard lock(mutex_);
  if (last_) {
    const auto elapsed = std::max(timing.now() - *last_, Instant::duration::zero());
    if (elapsed < kSpacing) timing.sleep(kSpacing - elapsed);
  }
  last_ = timing.now();
}

bool is_operational_archive_url(std::string_view url) noexcept {
  return url.find(kOperationalArchiveHost) != std::string_view::npos;
}

// Shared by every download client and latest-run probe of the process: the operational archive
// throttles clients that ask faster than it likes.
RequestGate& nomads_request_gate() {
  static RequestGate gate;
  return gate;
}

void pace_request(std::string_view url) {
  if (is_operational_archive_url(url)) nomads_request_gate().pass(system_timing());
}

}  // namespace aero_core::download::client
