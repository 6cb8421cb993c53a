/*
 * Downloads the files an execution plan needs and gathers their bytes, or the error texts, in a
 * LoadedBundleSet ready for decoding. The plan moves into an empty set, its fetch keys are listed,
 * and each key is fetched either in turn or by a small group of threads. Outcomes are merged on
 * the calling thread in key order, so worker threads never write to the set. A failed fetch is
 * stored under its key and does not stop the others.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

#include "ombrix_core/error.hpp"
#include "ombrix_io/error.hpp"
#include "ombrix_models/error.hpp"
#include "ombrix_products/gridded/family_fetch.hpp"
#include "ombrix_products/runtime/loaded_bundle_set.hpp"

namespace ombrix_products::runtime {

namespace {

using Outcome = aero_core::Result<FetchedBundleBytes, std::string>;

// Replaces whatever message the unexpected exception carried; that message is not kept.
constexpr const char* kWorkerPanicked = "planner fetch worker panicked";

LoadedBundleSet empty_set(ExecutionPlan plan) {
  LoadedBundleSet set;
  // These fields are copied before the plan is moved from below; the order matters.
  set.model = plan.model;
  set.cycle = plan.cycle;
  set.forecast_hour = plan.forecast_hour;
  set.source = plan.source;
  set.plan = std::move(plan);
  return set;
}

// Whatever a fetch throws beyond the errors it reports becomes the worker-abort text of its key,
// so nothing escapes a fetch thread.
Outcome guarded_fetch_one(const std::vector<PlannedBundle>& bundles, const BundleFetchKey& key,
                          const PlanLoadOptions& options, const ombrix_io::DownloadClient& client) noexcept {
  try {
    return fetch_one(bundles, key, options.cache_root, options.use_cache, client);
  } catch (...) {
    try {
      return Outcome(std::string(kWorkerPanicked));
    } catch (...) {
      std::terminate();  // no memory left even for the text
    }
  }
}

// Also keeps an empty key list out of fetch_in_parallel, whose helper count would wrap around
// below zero.
bool fetch_sequentially(const ExecutionPlan& plan, std::size_t key_count) {
  // The operational archive's gate serialises its requests anyway.
  return plan.source == ombrix_core::SourceId::Nomads || key_count <= 1;
}

// Keys are handed out by index to at most kMaxConcurrentFetches workers, the calling thread
// being one of them, so a helper thread the system refuses to start costs speed, never a key.
std::vector<std::optional<Outcome>> fetch_in_parallel(const ExecutionPlan& plan, const std::vector<BundleFetchKey>& keys,
                                                      const PlanLoadOptions& options,
                                                      const ombrix_io::DownloadClient& client) {
  // Sized up front, so each worker fills its own slot without a lock and the vector never
  // reallocates under them.
  std::vector<std::optional<Outcome>> outcomes(keys.size());
  std::atomic<std::size_t> next{0};
  auto work = [&]() noexcept {
    // fetch_add gives each index to one worker only. With 3 keys and 2 workers, 0, 1 and 2 are
    // handed out, and the values 3 and 4 end the two loops.
    for (std::size_t i = next.fetch_add(1); i < keys.size(); i = next.fetch_add(1)) {
      outcomes[i].emplace(guarded_fetch_one(plan.bundles, keys[i], options, client));
    }
  };
  {
    // Declared after outcomes and next, in a scope of its own: the jthread destructors join here,
    // before the results are returned.
    std::vector<std::jthread> helpers;
    // The caller takes one share, hence the minus one: 3 keys under a limit of 3 or more start 2
    // helpers. Needs at least one key.
    const std::size_t helper_count = std::min(kMaxConcurrentFetches, keys.size()) - 1;
    for (std::size_t h = 0; h < helper_count; ++h) {
      try {
        helpers.emplace_back(work);
      } catch (const std::system_error&) {
        break;
      }
    }
    work();
  }  // every helper joined here
  return outcomes;
}

void merge_outcome(LoadedBundleSet& set, const BundleFetchKey& key, Outcome outcome) {
  if (outcome.ok()) {
    // Adds up the time of each successful file, so two parallel 300 ms downloads count as 600 ms.
    // Failed fetches add nothing.
    set.fetch_ms += outcome.value().fetch_ms;
    set.fetched.emplace(key, std::move(outcome).value());
  } else {
    set.fetch_failures.emplace(key, std::move(outcome).error());
  }
}

}  // namespace

// An empty list stands for the whole file, so a single bundle that needs everything overrides the
// patterns of all others on the key. Otherwise the lists are joined: {A, B} and {B, C} give {A, B,
// C}.
std::vector<std::string> key_variable_patterns(const std::vector<PlannedBundle>& bundles, const BundleFetchKey& key) {
  std::vector<std::string> patterns;
  for (const PlannedBundle& bundle : bundles) {
    if (bundle.fetch_key() != key) continue;
    if (bundle.whole_file) return {};
    std::vector<std::string> own;
    if (bundle.family_entries) {
      // A family without entries of its own is read whole.
      own = gridded::bundle_fetch_variable_patterns(bundle.id.model, bundle.id.descriptor, bundle.planned.product);
      if (own.empty()) return {};
    }
    own.insert(own.end(), bundle.extra_patterns.begin(), bundle.extra_patterns.end());
    for (const std::string& pattern : own) {
      // Skips repeats while keeping first-seen order.
      if (std::find(patterns.begin(), patterns.end(), pattern) == patterns.end()) patterns.push_back(pattern);
    }
  }
  return patterns;
}

Outcome fetch_one(const std::vector<PlannedBundle>& bundles, const BundleFetchKey& key,
                  const std::filesystem::path& cache_root, bool use_cache, const ombrix_io::DownloadClient& client) {
  // Runs outside the try and before the clock starts, so it is not timed, and a throw from it is
  // left to guarded_fetch_one.
  std::vector<std::string> patterns = key_variable_patterns(bundles, key);
  const auto started = std::chrono::steady_clock::now();
  // Only these three error types become their own display text; anything else passes through to
  // the caller.
  try {
    gridded::FetchedModelFile file =
        gridded::fetch_family_file_with_patterns(key.model, key.cycle, key.forecast_hour, key.source, key.product,
                                                 std::move(patterns), cache_root, use_cache, client);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    const auto ms = static_cast<Millis>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    return FetchedBundleBytes{key, ms, std::move(file)};
  } catch (const ombrix_io::IoError& e) {
    return std::string(e.display());
  } catch (const ombrix_core::OmbrixError& e) {
    return std::string(e.display());
  } catch (const ombrix_models::ModelError& e) {
    return std::string(e.display());
  }
}

LoadedBundleSet fetch_execution_plan(ExecutionPlan plan, const PlanLoadOptions& options,
                                     const ombrix_io::DownloadClient& client) {
  LoadedBundleSet set = empty_set(std::move(plan));
  // Read from set.plan, as the plan parameter has already been moved from.
  const std::vector<BundleFetchKey> keys = set.plan.fetch_keys();
  if (fetch_sequentially(set.plan, keys.size())) {
    for (const BundleFetchKey& key : keys) merge_outcome(set, key, guarded_fetch_one(set.plan.bundles, key, options, client));
    return set;
  }
  auto outcomes = fetch_in_parallel(set.plan, keys, options, client);
  // Every slot is filled by now: all indices were handed out and all helpers joined, so the
  // dereference holds.
  for (std::size_t i = 0; i < keys.size(); ++i) merge_outcome(set, keys[i], std::move(*outcomes[i]));
  return set;
}

LoadedBundleSet fetch_execution_plan(ExecutionPlan plan, const PlanLoadOptions& options) {
  // The temporary client lives until the call returns, by which time no fetch thread is left using
  // it.
  return fetch_execution_plan(std::move(plan), options, ombrix_io::build_download_client());
}

}  // namespace ombrix_products::runtime
