#pragma once

// A warmed grid store: every grid point of a box, for the hours of one run,
// kept in memory so that many places can be sampled without downloads.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ombrix_core/ids.hpp"
#include "ombrix_core/sampling.hpp"
#include "ombrix_products/point_timeseries/report.hpp"
#include "ombrix_products/point_timeseries/sampling.hpp"

namespace ombrix_products::point_timeseries {

// The most memory one store may be estimated to hold (2 GiB). The build stops with an error
// as soon as the box's grid is known and the estimate for all its hours exceeds it.
inline constexpr std::uint64_t kMaxStoreBytes = std::uint64_t{2} << 30;

// The check made once the box's points are known, before any of their values is kept: 16 bytes
// per stored point (index and coordinates) and 4 per value, for every field of every fetch hour.
// Throws ProductsError when the estimate exceeds kMaxStoreBytes.
void check_store_estimate(std::uint64_t points, std::uint64_t fields, std::uint64_t hours);

struct PointTimeseriesGridStoreRequest {
  ombrix_core::ModelId model = ombrix_core::ModelId::Hrrr;
  std::string date_yyyymmdd;
  std::optional<std::uint8_t> cycle_utc;
  std::vector<std::uint16_t> forecast_hours;
  ombrix_core::SourceId source = ombrix_core::SourceId::Nomads;
  Bounds bounds{};  // west, east, south, north
  std::vector<std::string> variables;
  std::filesystem::path cache_dir;
  bool use_cache = true;
  // The clients and limits of the call's downloads and probes, with its record of the archive
  // hosts that stalled; copies of the request share them.
  ombrix_io::ArchiveAccess archive;
};

struct GridStoreHour {
  std::string valid_time_utc;
  // One value per stored point, in stored-point order; non-finite values kept as they are.
  std::unordered_map<ombrix_core::FieldSelector, std::vector<float>> values;
  std::uint16_t forecast_hour = 0;
};

struct PointTimeseriesGridStore {
  std::string store_id;
  PointTimeseriesRun run;
  std::vector<PointVariable> variables;
  std::vector<std::uint16_t> requested_forecast_hours;
  std::vector<std::uint16_t> loaded_forecast_hours;
  std::vector<std::uint64_t> grid_indices;  // ascending native indices of the stored points
  std::vector<float> lats;
  std::vector<float> lons;
  Bounds bounds{};
  std::uint64_t grid_nx = 0;
  // The native grid's spacing at the box (degrees, longitude scaled): a place farther than this
  // from every stored point is refused instead of being given an edge point's values.
  double grid_spacing_deg = 0.0;
  std::map<std::uint16_t, GridStoreHour> hours;
  std::uint64_t memory_bytes_estimate = 0;
};

// Refuses (ProductsError) a box with a non-finite edge, west above east, south above north or a
// latitude outside -90..90, before anything is downloaded.
void check_store_bounds(const Bounds& bounds);

// "{model}:{date}:{cycle:02}:{source}:{w}:{e}:{s}:{n}:{hours}:{variables}": edges with three
// decimals when that is exact, else in full; hours as runs "f000-f018" joined with ",".
std::string grid_store_id(const PointTimeseriesRun& run, const Bounds& bounds, std::vector<std::uint16_t> hours,
                          std::span<const PointVariable> variables);

// Throws ProductsError (and the run-resolution errors).
std::pair<PointTimeseriesGridStore, PointTimeseriesGridStoreBuildReport> build_point_timeseries_grid_store(
    const PointTimeseriesGridStoreRequest& request);

HourSamples hour_samples_from_store_hour(const GridStoreHour& hour, const PointTimeseriesGridPoint& grid_point,
                                         std::size_t stored_point);

// Nearest sampling only; no hours means the store's requested hours. Throws ProductsError.
PointTimeseriesReport sample_point_timeseries_grid_store(const PointTimeseriesGridStore& store,
                                                         ombrix_core::PointSampleMethod method,
                                                         const std::optional<std::vector<std::uint16_t>>& forecast_hours,
                                                         double lat, double lon);

}  // namespace ombrix_products::point_timeseries
