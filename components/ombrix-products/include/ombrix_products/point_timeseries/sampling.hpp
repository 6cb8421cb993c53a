#pragma once

// Sampling one place over the forecast hours of one model run: resolve the
// run, load each needed hour once (download and field caches), pick the grid
// point nearest the place once per grid, and derive the surface variables.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "ombrix_io/archive_access.hpp"
#include "ombrix_core/grid.hpp"
#include "ombrix_core/ids.hpp"
#include "ombrix_core/sampling.hpp"
#include "ombrix_products/point_timeseries/report.hpp"
#include "ombrix_products/point_timeseries/variables.hpp"

namespace ombrix_products::point_timeseries {

struct PointTimeseriesRequest {
  ombrix_core::ModelId model = ombrix_core::ModelId::Hrrr;
  std::string date_yyyymmdd;
  std::optional<std::uint8_t> cycle_utc;  // absent: the newest run that has the largest hour
  std::vector<std::uint16_t> forecast_hours;
  ombrix_core::SourceId source = ombrix_core::SourceId::Nomads;
  ombrix_core::GeoPoint point;
  ombrix_core::PointSampleMethod method = ombrix_core::PointSampleMethod::Nearest;
  std::vector<std::string> variables;  // empty: the default variables
  std::filesystem::path cache_dir;
  bool use_cache = true;
  // The clients and limits of the call's downloads and probes, with its record of the archive
  // hosts that stalled; copies of the request share them.
  ombrix_io::ArchiveAccess archive;
};

// What one loaded hour yields at the place; only finite samples are kept.
struct HourSamples {
  std::optional<PointTimeseriesGridPoint> grid_point;
  std::string valid_time_utc;
  std::unordered_map<ombrix_core::FieldSelector, double> values;
  std::uint16_t forecast_hour = 0;
};

// One decoded field of an hour. Fields on one grid share it: a full-size grid's coordinates
// weigh twice its values.
struct PointField {
  ombrix_core::FieldSelector selector;
  std::shared_ptr<const ombrix_core::LatLonGrid> grid;
  // The whole field from index 0, or, when only one place was wanted from the field cache, the
  // value at `first_index` alone.
  std::vector<float> values;
  std::size_t first_index = 0;

  std::optional<float> value_at(std::size_t index) const {
    if (index < first_index || index - first_index >= values.size()) return std::nullopt;
    return values[index - first_index];
  }
};

// The grid index a series samples on a grid, or nothing for the whole field (a method that needs
// more than one point, or a grid it cannot place the point on).
using PointPicker = std::function<std::optional<std::size_t>(const std::shared_ptr<const ombrix_core::LatLonGrid>&)>;

// The grids met by the hours of one call, by their field-cache key. Every hour of a run lies on
// one grid, so its record is read and verified once, not once per field and hour. Thread-safe.
class GridMemo {
 public:
  template <typename Load>
  std::shared_ptr<const ombrix_core::LatLonGrid> find_or_load(const std::string& key, Load load) {
    const std::lock_guard lock(mutex_);
    if (const auto found = grids_.find(key); found != grids_.end()) return found->second;
    auto grid = load();
    if (grid) grids_.emplace(key, grid);
    return grid;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const ombrix_core::LatLonGrid>> grids_;
};

struct LoadedPointHour {
  PointTimeseriesFetchInfo fetch;
  std::vector<PointField> fields;                // cache hits first, then extracted fields
  std::vector<PointTimeseriesBlocker> blockers;  // one per selector the file lacks
};

// The surface thermodynamics of one report hour, computed at most once.
class DerivedPointState {
 public:
  struct Thermo {
    double wet_bulb_c = 0.0;
    double vpd_hpa = 0.0;
    double fire_weather_composite = 0.0;
  };

  explicit DerivedPointState(const HourSamples& samples) : samples_(samples) {}

  std::optional<double> value(const ombrix_core::FieldSelector& selector) const;
  std::optional<Thermo> surface_thermo();

 private:
  const HourSamples& samples_;
  std::optional<std::optional<Thermo>> thermo_;
};

// Refusals shared by the direct series, the store and the Python entries (ProductsError):
// a latitude outside [-90, 90] or a coordinate that is not finite;
void check_point(double lat_deg, double lon_deg);
// a forecast hour above the model's longest forecast, before anything is downloaded.
void check_forecast_hours(ombrix_core::ModelId model, std::span<const std::uint16_t> hours);

// The run a series or store reads: the given cycle as it is (CycleSpec checks it), else the newest
// cycle of the date or the day before whose surface product has `latest_hour` on the source.
PointTimeseriesRun resolve_point_run(ombrix_core::ModelId model, const std::string& date,
                                     std::optional<std::uint8_t> cycle_utc, ombrix_core::SourceId source,
                                     std::uint16_t latest_hour, const ombrix_models::ProbeClient& probe);

// Downloads (or reads from the caches) one hour of the run and decodes the selectors.
// Accumulated precipitation is taken from the message accumulating since the run's start.
// With a picker, a field served by the field cache holds only the value at the picked index.
LoadedPointHour load_hour_fields(const PointTimeseriesRun& run, std::uint16_t forecast_hour, const std::string& product,
                                 std::span<const ombrix_core::FieldSelector> selectors,
                                 const std::filesystem::path& cache_root, bool use_cache,
                                 const ombrix_io::DownloadClient& client, GridMemo& grids,
                                 const PointPicker& pick = {});

// "%Y-%m-%dT%H:%M:%SZ" of the cycle's date and hour plus the forecast hour.
std::string valid_time_parts(const std::string& date, std::uint8_t cycle_hour, std::uint16_t forecast_hour);

PointTimeseriesHour build_report_hour(const HourSamples& samples, const HourSamples* previous,
                                      std::span<const PointVariable> variables);

// An hour without samples: no grid point given, every variable null and missing.
PointTimeseriesHour missing_report_hour(std::uint16_t forecast_hour, std::string valid_time,
                                        std::optional<PointTimeseriesGridPoint> grid_point,
                                        std::span<const PointVariable> variables);

// Throws ProductsError (or the core, catalogue and data-access errors of run resolution).
PointTimeseriesReport sample_point_timeseries(const PointTimeseriesRequest& request);

}  // namespace ombrix_products::point_timeseries
