/*
 * Runs a set of lanes side by side, one thread each, and returns one failure text, or nothing when
 * every lane succeeded. Whatever a lane throws becomes text inside its own thread, since an
 * exception leaving a thread ends the process. The caller's lanes are used by reference, so all
 * threads are joined before the failures are read.
 */
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "ombrix_products/orchestrator.hpp"

namespace ombrix_products::orchestrator {

ProductsError lane_error(std::string_view lane_name, const std::exception& error) {
  return ProductsError::other(fmt::format("{} lane failed: {}", lane_name, error.what()));
}

std::string panic_message(const std::exception_ptr& payload) {
  if (!payload) return "unknown panic";
  try {
    std::rethrow_exception(payload);
  } catch (const char* text) {
    return text != nullptr ? std::string(text) : std::string("unknown panic");
  } catch (const std::string& text) {
    return text;
  } catch (...) {
    return "unknown panic";
  }
}

namespace detail {
namespace {

// The lane thread's body: runs the job and turns whatever it throws into the
// lane's failure text, so nothing escapes the thread.
void run_lane(const LaneBody& lane, std::optional<std::string>& failure) noexcept {
  try {
    lane.run();
  } catch (const std::exception& e) {
    failure = lane_error(lane.name, e).display();
  } catch (...) {
    // Formatting the message can itself throw, so a fixed text stands in for it.
    try {
      failure = fmt::format("{} lane panicked: {}", lane.name, panic_message(std::current_exception()));
    } catch (...) {
      failure = "lane panicked";
    }
  }
}

}  // namespace

std::optional<std::string> run_lanes(std::vector<LaneBody>& lanes) {
  // Sized before any thread starts: each thread holds a reference to its own slot, so no lock is
  // needed.
  std::vector<std::optional<std::string>> failures(lanes.size());
  std::vector<std::thread> threads;
  threads.reserve(lanes.size());
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    try {
      threads.emplace_back(run_lane, std::cref(lanes[i]), std::ref(failures[i]));
    } catch (const std::system_error& e) {
      failures[i] = fmt::format("{} lane failed: could not start its thread: {}", lanes[i].name, e.what());
    }
  }
  for (auto& t : threads) t.join();
  // Lane order decides, not time: if lanes 1 and 2 both fail, lane 1's text is returned even when
  // lane 2 failed earlier.
  for (auto& f : failures) {
    if (f) return std::move(f);
  }
  return std::nullopt;
}

}  // namespace detail
}  // namespace ombrix_products::orchestrator
