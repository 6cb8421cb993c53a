#pragma once
// Index loops on the process-wide work-stealing pool (oneTBB). Jobs write only
// their own output slots, so results come back in index order without locks.

#include <cstddef>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

namespace aero_math::parallel {

// Calls job(index) for every index in [0, count), split adaptively over the pool.
template <class Job>
void for_each_index(std::size_t count, Job&& job) {
  oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<std::size_t>(0, count),
                            [&](const oneapi::tbb::blocked_range<std::size_t>& range) {
                              for (std::size_t i = range.begin(); i != range.end(); ++i) job(i);
                            });
}

// Calls job(begin, end) on consecutive index ranges covering [0, count),
// split adaptively over the pool; for jobs that work on a few indices at once.
template <class Job>
void for_each_range(std::size_t count, Job&& job) {
  oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<std::size_t>(0, count),
                            [&](const oneapi::tbb::blocked_range<std::size_t>& range) {
                              job(range.begin(), range.end());
                            });
}

// One result per index, collected in index order.
template <class Job>
auto map_indices(std::size_t count, Job&& job) {
  using Result = decltype(job(std::size_t{}));
  std::vector<Result> out(count);
  for_each_index(count, [&](std::size_t i) { out[i] = job(i); });
  return out;
}

}  // namespace aero_math::parallel
