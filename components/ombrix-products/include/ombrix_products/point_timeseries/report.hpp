#pragma once

// The two answers of the point time-series operations: a sampled series and
// the build report of a warmed grid store, with their JSON documents (members
// in declaration order, two-space indent).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ombrix_core/grid.hpp"
#include "ombrix_core/ids.hpp"
#include "ombrix_core/sampling.hpp"
#include "ombrix_products/point_timeseries/variables.hpp"

namespace ombrix_products::point_timeseries {

// Whole milliseconds. A call would need 584 million years to overflow 64 bits.
using Millis = std::uint64_t;

struct PointTimeseriesRun {
  ombrix_core::ModelId model = ombrix_core::ModelId::Hrrr;
  std::string date_yyyymmdd;
  std::uint8_t cycle_utc = 0;
  ombrix_core::SourceId source = ombrix_core::SourceId::Nomads;
  std::string surface_product;
};

struct PointTimeseriesGridPoint {
  std::uint64_t grid_index = 0;
  std::uint64_t i = 0;
  std::uint64_t j = 0;
  double lat_deg = 0.0;
  double lon_deg = 0.0;
  double distance_score = 0.0;  // squared degrees, longitude scaled (see nearest_point.hpp)
};

struct PointTimeseriesHour {
  std::uint16_t forecast_hour = 0;
  std::string valid_time_utc;
  std::optional<PointTimeseriesGridPoint> grid_point;
  // One entry per requested variable, in variable order; absent when missing.
  std::vector<std::pair<std::string, std::optional<double>>> values;
  std::vector<std::string> missing;
};

struct PointTimeseriesFetchInfo {
  std::uint16_t forecast_hour = 0;
  std::string product;
  ombrix_core::SourceId resolved_source = ombrix_core::SourceId::Nomads;
  std::string resolved_url;
  bool fetch_cache_hit = false;
  std::uint64_t bytes_len = 0;
  Millis fetch_ms = 0;
  Millis extract_ms = 0;
  std::uint64_t selected_field_cache_hits = 0;
  std::uint64_t selected_field_cache_misses = 0;
};

struct PointTimeseriesBlocker {
  std::optional<std::uint16_t> forecast_hour;
  std::optional<std::string> variable;
  std::string reason;
};

struct PointTimeseriesReport {
  std::uint32_t schema_version = 1;
  PointTimeseriesRun run;
  ombrix_core::GeoPoint point;
  ombrix_core::PointSampleMethod method = ombrix_core::PointSampleMethod::Nearest;
  std::vector<PointTimeseriesVariableDescriptor> variables;
  std::vector<PointTimeseriesHour> hours;
  std::vector<PointTimeseriesFetchInfo> fetches;
  std::vector<PointTimeseriesBlocker> blockers;
  Millis total_ms = 0;
};

// West, east, south, north, degrees.
using Bounds = std::array<double, 4>;

struct PointTimeseriesGridStoreBuildReport {
  std::uint32_t schema_version = 1;
  std::string store_id;
  PointTimeseriesRun run;
  Bounds bounds{};
  std::vector<PointTimeseriesVariableDescriptor> variables;
  std::vector<std::uint16_t> requested_forecast_hours;
  std::vector<std::uint16_t> loaded_forecast_hours;
  std::uint64_t grid_points = 0;
  std::vector<PointTimeseriesFetchInfo> fetches;
  std::vector<PointTimeseriesBlocker> blockers;
  std::uint64_t memory_bytes_estimate = 0;
  Millis total_ms = 0;
};

// Pretty JSON documents. A hour's values print with their keys in ascending byte order and
// non-finite numbers as null; empty "missing", "fetches" and "blockers" lists are left out,
// except the build report's "fetches", which is always written.
std::string to_json_text(const PointTimeseriesReport& report);
std::string to_json_text(const PointTimeseriesGridStoreBuildReport& report);

}  // namespace ombrix_products::point_timeseries
