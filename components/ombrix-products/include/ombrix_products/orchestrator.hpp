#pragma once

// Lane fan-out: up to three independent product lanes of one domain run, each on
// its own thread, all joined before the call returns. Nothing escapes a lane
// thread: a lane's error (any std::exception it throws) becomes "{lane} lane
// failed: {error}", anything else it throws (a text or an unknown object, the
// C++ form of an aborted thread) becomes "{lane} lane panicked: {message}". The
// reported failure is the first in lane order, not the first in time.

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ombrix_products/error.hpp"

namespace ombrix_products::orchestrator {

template <typename T>
struct FanoutLane {
  std::string_view name;    // "direct", "derived", "windowed": static text
  std::function<T()> job;   // run once on the lane's thread; throws on failure
};

// "{lane} lane failed: {error's text}", of the Other kind.
ProductsError lane_error(std::string_view lane_name, const std::exception& error);

// The thrown object's text when it is a text (C string or std::string), else "unknown panic".
std::string panic_message(const std::exception_ptr& payload);

namespace detail {

// One present lane with its job already bound to its output slot.
struct LaneBody {
  std::string_view name;
  std::function<void()> run;
};

// Starts one thread per body, in order, and joins them all. Returns the failure
// text of the first failed lane in order, if any. A lane whose thread cannot be
// started fails with "{lane} lane failed: ..." once the started lanes have joined.
std::optional<std::string> run_lanes(std::vector<LaneBody>& lanes);

template <typename T>
void add_lane(std::vector<LaneBody>& bodies, std::optional<FanoutLane<T>>& lane, std::optional<T>& out) {
  if (!lane) return;
  bodies.push_back({lane->name, [&lane, &out] {
                      auto job = std::move(lane->job);
                      out.emplace(job());
                    }});
}

}  // namespace detail

// Runs the present lanes at once; each output is absent exactly when its lane
// was. Throws ProductsError (Other) with the first failure in lane order, after
// every lane has finished.
template <typename A, typename B, typename C>
std::tuple<std::optional<A>, std::optional<B>, std::optional<C>> run_fanout3(std::optional<FanoutLane<A>> first,
                                                                             std::optional<FanoutLane<B>> second,
                                                                             std::optional<FanoutLane<C>> third) {
  std::tuple<std::optional<A>, std::optional<B>, std::optional<C>> out;
  std::vector<detail::LaneBody> bodies;
  detail::add_lane(bodies, first, std::get<0>(out));
  detail::add_lane(bodies, second, std::get<1>(out));
  detail::add_lane(bodies, third, std::get<2>(out));
  if (auto failure = detail::run_lanes(bodies)) throw ProductsError::other(std::move(*failure));
  return out;
}

}  // namespace ombrix_products::orchestrator
