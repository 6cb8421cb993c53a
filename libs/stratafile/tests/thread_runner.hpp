// A chunk runner for tests and benchmarks: `threads` plain threads taking
// indexes in turn, the first exception of a job passed on once all are done.
// (A program would hand the reader its thread pool's parallel loop instead.)
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "stratafile/dataset.hpp"

namespace stratafile::testing {

inline dataset::ChunkRunner thread_runner(int threads) {
  return [threads](std::size_t count, const std::function<void(std::size_t)>& job) {
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failure_mutex;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&] {
        try {
          for (std::size_t i = next++; i < count; i = next++) job(i);
        } catch (...) {
          std::lock_guard held(failure_mutex);
          if (!failure) failure = std::current_exception();
          next = count;
        }
      });
    }
    for (auto& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
  };
}

}  // namespace stratafile::testing
