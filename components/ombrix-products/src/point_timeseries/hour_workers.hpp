#pragma once

// The hours of a series load a few at a time: each is a download and a decode
// of its own, and the archive paces requests anyway, so a handful of threads
// keeps the network busy without holding many decoded hours in memory at once.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace ombrix_products::point_timeseries {

inline constexpr std::size_t kMaxHourLoads = 4;

// Calls work(i) for every i below count on at most kMaxHourLoads scoped threads (the calling
// thread alone for one item). `work` must not throw.
template <typename Work>
void for_each_hour(std::size_t count, Work&& work) {
  const std::size_t threads = std::min(count, kMaxHourLoads);
  if (threads <= 1) {
    for (std::size_t i = 0; i < count; ++i) work(i);
    return;
  }
  std::atomic<std::size_t> next{0};
  std::vector<std::jthread> pool;
  pool.reserve(threads);
  for (std::size_t t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (std::size_t i = next++; i < count; i = next++) work(i);
    });
  }
}

}  // namespace ombrix_products::point_timeseries
