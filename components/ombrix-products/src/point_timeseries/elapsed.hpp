#pragma once

#include <chrono>

#include "ombrix_products/point_timeseries/report.hpp"

namespace ombrix_products::point_timeseries {

using Clock = std::chrono::steady_clock;

// Whole milliseconds on the monotonic clock since `start`.
inline Millis millis_since(Clock::time_point start) {
  return static_cast<Millis>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

}  // namespace ombrix_products::point_timeseries
