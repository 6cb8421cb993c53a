#pragma once

// The point time-series entries: a series sampled from the model files, and the
// warmed grid stores kept in a process-wide map for repeated sampling.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ombrix_core/grid.hpp"
#include "ombrix_core/json_read.hpp"
#include "ombrix_core/sampling.hpp"
#include "ombrix_products/point_timeseries/grid_store.hpp"

namespace ombrix_python {

struct SamplePointTimeseriesRequestJson {
  std::optional<std::string> model;
  std::optional<std::string> date_yyyymmdd;  // also "date"
  std::optional<std::uint8_t> cycle_utc;     // also "cycle"
  std::optional<std::string> source;
  std::optional<ombrix_core::GeoPoint> point;
  std::optional<double> lat;
  std::optional<double> lon;
  std::optional<std::vector<std::uint16_t>> forecast_hours;
  std::optional<std::uint16_t> forecast_hour_start;  // also "fhour_start", "forecastHourStart"
  std::optional<std::uint16_t> forecast_hour_end;    // also "fhour_end", "forecastHourEnd"
  std::optional<std::vector<std::string>> variables;
  std::optional<std::string> method;
  std::optional<std::string> cache_dir;
  std::optional<bool> use_cache;
  std::optional<bool> no_cache;
};

struct WarmPointTimeseriesStoreRequestJson {
  std::optional<std::string> model;
  std::optional<std::string> date_yyyymmdd;
  std::optional<std::uint8_t> cycle_utc;
  std::optional<std::string> source;
  std::optional<std::vector<double>> bounds;
  std::optional<std::vector<std::uint16_t>> forecast_hours;
  std::optional<std::uint16_t> forecast_hour_start;
  std::optional<std::uint16_t> forecast_hour_end;
  std::optional<std::vector<std::string>> variables;
  std::optional<std::string> cache_dir;
  std::optional<bool> use_cache;
  std::optional<bool> no_cache;
};

struct SamplePointTimeseriesStoreRequestJson {
  std::optional<std::string> store_id;
  std::optional<double> lat;
  std::optional<double> lon;
  std::optional<ombrix_core::GeoPoint> point;
  std::optional<std::string> method;
  std::optional<std::uint16_t> forecast_hour_start;
  std::optional<std::uint16_t> forecast_hour_end;
  std::optional<std::vector<std::uint16_t>> forecast_hours;
};

// Readers (ombrix_core::json::ReadError on a bad request; ValueError for a cache_dir holding a NUL).
SamplePointTimeseriesRequestJson read_sample_point_timeseries_request(const ombrix_core::json::Value& value);
WarmPointTimeseriesStoreRequestJson read_warm_point_timeseries_store_request(const ombrix_core::json::Value& value);
SamplePointTimeseriesStoreRequestJson read_sample_point_timeseries_store_request(const ombrix_core::json::Value& value);

// A non-empty list sorted without repeats; otherwise start (0) to end (48), both included.
// ValueError "forecast_hour_start must be <= forecast_hour_end".
std::vector<std::uint16_t> forecast_hours_from_parts(std::optional<std::vector<std::uint16_t>> forecast_hours,
                                                     std::optional<std::uint16_t> start,
                                                     std::optional<std::uint16_t> end);

// "nearest"/"nearest-cell" or "inverse-distance-4"/"inverse-distance"/"idw4"/"idw", ASCII
// case-insensitive with "_" read as "-"; ValueError naming the normalised word otherwise.
ombrix_core::PointSampleMethod parse_point_sample_method(const std::optional<std::string>& method);

// The entry after reading: the report as pretty JSON, or ValueError / RuntimeError.
std::string sample_point_timeseries_json_impl(const SamplePointTimeseriesRequestJson& request);
std::string sample_point_timeseries_json(std::string_view request_json);

// Runs the work it is given without the interpreter lock, and takes the lock back before it
// returns, also when the work throws.
using UnlockedRunner = std::function<void(const std::function<void()>&)>;

// Reads the warm request, checks it, builds the store through `run_unlocked`, registers it and
// answers the build report.
std::string warm_point_timeseries_store_json(std::string_view request_json, const UnlockedRunner& run_unlocked);

// Reads the request and picks the store with the interpreter lock held (the store map is only
// locked under it), then samples the store through `run_unlocked`.
std::string sample_point_timeseries_store_json_impl(std::string_view request_json, const UnlockedRunner& run_unlocked);

// The process-wide map from store id to warmed store. Only ever locked while the interpreter
// lock is held, and only for an insert or a lookup.
class PointStoreRegistry {
 public:
  using Store = std::shared_ptr<const ombrix_products::point_timeseries::PointTimeseriesGridStore>;

  void insert(std::string id, Store store);
  // RuntimeError "point timeseries store '{}' is not warmed".
  Store get(const std::string& id);
  // The only store; RuntimeError when none is warmed or when several are (an arbitrary pick
  // would answer from a store the caller did not mean).
  Store only();

 private:
  class Guard;
  std::mutex mutex_;
  bool poisoned_ = false;
  std::unordered_map<std::string, Store> stores_;
};

PointStoreRegistry& POINT_TIMESERIES_GRID_STORES();

}  // namespace ombrix_python
