#pragma once

// The plan fetch runtime: every distinct file of an execution plan downloaded once through the
// cached fetch, each key ending with either its bytes or the text of its failure. A failing file
// never fails the plan; the products that needed it report it later.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "aero_core/result.hpp"
#include "ombrix_core/bundle.hpp"
#include "ombrix_io/fetch.hpp"
#include "ombrix_products/gridded/fetched_file.hpp"
#include "ombrix_products/gridded/field_sets.hpp"
#include "ombrix_products/gridded/pressure.hpp"
#include "ombrix_products/planner/execution_plan.hpp"

namespace ombrix_products::runtime {

using gridded::Millis;
using planner::BundleFetchKey;
using planner::ExecutionPlan;
using planner::PlannedBundle;

// How a plan is loaded.
struct PlanLoadOptions {
  std::filesystem::path cache_root;  // download cache and decoded-field cache
  bool use_cache = true;             // clear: everything downloaded and decoded afresh, nothing written
  // Which members of an isobaric volume are decoded. A thermodynamic-only volume has its own
  // decoded-field cache entry, so it never stands in for a whole one.
  gridded::PressureMembers pressure_members = gridded::PressureMembers::All;
};

// One successful download.
struct FetchedBundleBytes {
  BundleFetchKey fetch_key;
  Millis fetch_ms = 0;  // the cached fetch of this key, monotonic clock
  gridded::FetchedModelFile file;
};

// The window of a cropped load (only the cropped-pair loaders fill it); ends exclusive.
struct LoadedBundleCrop {
  std::uint64_t source_grid_nx = 0;
  std::uint64_t source_grid_ny = 0;
  std::uint64_t crop_x_start = 0;
  std::uint64_t crop_x_end = 0;
  std::uint64_t crop_y_start = 0;
  std::uint64_t crop_y_end = 0;
  std::uint64_t cropped_grid_nx = 0;
  std::uint64_t cropped_grid_ny = 0;
  std::uint64_t surface_fetch_bytes_len = 0;
  std::uint64_t pressure_fetch_bytes_len = 0;
};

// The fetched (and, once decoded, decoded) plan. After fetching, every key of
// `plan.fetch_keys()` is in exactly one of `fetched` and `fetch_failures`. Handed by value from
// fetch to decode to the product lanes, which then only read it.
struct SurfacePressurePair;

struct LoadedBundleSet {
  Millis fetch_ms = 0;  // sum over the successful fetches
  Millis decode_surface_ms = 0;
  Millis decode_pressure_ms = 0;
  std::optional<LoadedBundleCrop> crop;
  ExecutionPlan plan;
  ombrix_core::ModelId model = ombrix_core::ModelId::Hrrr;
  ombrix_core::CycleSpec cycle;
  std::uint16_t forecast_hour = 0;
  std::optional<ombrix_core::SourceId> source;
  std::map<BundleFetchKey, FetchedBundleBytes> fetched;
  std::map<BundleFetchKey, std::string> fetch_failures;
  std::map<ombrix_core::CanonicalBundleId, gridded::CachedDecode<gridded::SurfaceFields>> surface;
  std::map<ombrix_core::CanonicalBundleId, gridded::CachedDecode<gridded::PressureFields>> pressure;
  std::map<ombrix_core::CanonicalBundleId, std::string> bundle_failures;

  // The downloaded bytes of the bundle's fetch key, if it was fetched.
  const FetchedBundleBytes* fetched_for(const PlannedBundle& bundle) const;
  // Why the bundle cannot be had, if it failed.
  std::optional<std::string> bundle_failure(const PlannedBundle& bundle) const;
  // The surface and pressure bundles of the set's forecast hour with their decodes, else
  // "surface/pressure pair unavailable; " followed by one reason per family.
  aero_core::Result<SurfacePressurePair, std::string> require_surface_pressure_pair() const;
};

// References into a decoded set.
struct SurfacePressurePair {
  const PlannedBundle* surface_bundle = nullptr;
  const gridded::CachedDecode<gridded::SurfaceFields>* surface = nullptr;
  const PlannedBundle* pressure_bundle = nullptr;
  const gridded::CachedDecode<gridded::PressureFields>* pressure = nullptr;
};

// At most this many files download at once. Each download already spreads its byte ranges over
// the process-wide pool, so a few files in flight keep the link busy; a windowed plan of dozens of
// hours must not open dozens of threads and connections at once.
inline constexpr std::size_t kMaxConcurrentFetches = 4;

// Fetches every key of the plan. Sequential on the calling thread when the plan is pinned to the
// operational archive (its pacing gate serialises requests anyway) or has at most one key;
// otherwise on at most kMaxConcurrentFetches threads. Results merge in key order, whichever
// download finishes first. Never fails: every failure is that key's text.
LoadedBundleSet fetch_execution_plan(ExecutionPlan plan, const PlanLoadOptions& options);
LoadedBundleSet fetch_execution_plan(ExecutionPlan plan, const PlanLoadOptions& options,
                                     const ombrix_io::DownloadClient& client);

// One key's download with the union of its bundles' index patterns (empty when any bundle needs
// the whole file). The failure is the message text of what went wrong.
aero_core::Result<FetchedBundleBytes, std::string> fetch_one(const std::vector<PlannedBundle>& bundles,
                                                             const BundleFetchKey& key,
                                                             const std::filesystem::path& cache_root, bool use_cache,
                                                             const ombrix_io::DownloadClient& client);

// The index patterns of a key: the union, first-seen order, of the patterns of every bundle
// sharing it; empty (the whole file) as soon as one of them needs the whole file.
std::vector<std::string> key_variable_patterns(const std::vector<PlannedBundle>& bundles, const BundleFetchKey& key);

// Decodes every fetched surface bundle into a SurfaceFields set and every pressure bundle into a
// PressureFields volume, through the decoded-field cache, in plan order on the calling thread (each
// volume's messages unpack on the process-wide pool). A pressure volume is checked against the
// surface grid of its hour. Never fails: every problem is that bundle's text in bundle_failures.
// Decoding a set again starts from empty decode maps and zero decode totals.
LoadedBundleSet decode_loaded_execution_plan(LoadedBundleSet set, const PlanLoadOptions& options);

// Fetch, then decode.
LoadedBundleSet load_execution_plan(ExecutionPlan plan, const PlanLoadOptions& options);
LoadedBundleSet load_execution_plan(ExecutionPlan plan, const PlanLoadOptions& options,
                                    const ombrix_io::DownloadClient& client);

}  // namespace ombrix_products::runtime
