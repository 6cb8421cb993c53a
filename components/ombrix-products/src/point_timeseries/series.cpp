// A point series straight from the model files.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "elapsed.hpp"

#include "hour_workers.hpp"
#include "ombrix_products/error.hpp"
#include "ombrix_products/point_timeseries/nearest_point.hpp"
#include "ombrix_products/point_timeseries/sampling.hpp"

namespace ombrix_products::point_timeseries {
namespace {

using ombrix_core::LatLonGrid;

// The nearest point of every distinct grid met in the call: the search is a scan of the whole
// grid, so it runs once per grid, not once per hour.
class NearestPoints {
 public:
  // The index points into the grid's flat coordinate arrays and into field values on the same
  // grid. A point beyond the grid still gets a choice, with outside set, so callers must test that
  // flag as well as the optional.
  struct Choice {
    std::size_t index = 0;
    PointTimeseriesGridPoint point;
    bool outside = false;
    double spacing = 0.0;
  };

  NearestPoints(double lat, double lon) : lat_(lat), lon_(lon) {}

  // Returns nothing for an empty grid, for coordinate arrays whose length differs from the grid's,
  // or when the search finds no point. The pointer is dereferenced at once, so it must not be
  // null.
  std::optional<Choice> choose(const std::shared_ptr<const LatLonGrid>& shared) {
    const LatLonGrid& grid = *shared;
    if (grid.len() == 0 || grid.lat_deg.size() != grid.len() || grid.lon_deg.size() != grid.len()) return std::nullopt;
    // The lock is held through the scan as well as the lookup, so a second thread arriving with
    // the same grid waits and then finds the stored choice instead of scanning again.
    const std::lock_guard lock(mutex_);
    for (const auto& known : grids_) {
      // The pointer test is the cheap path for a grid object already met. The full comparison
      // catches equal grids that were built separately, for example from the files of two hours.
      if (known.grid == shared || same_grid(*known.grid, grid)) return known.choice;
    }
    const auto index = nearest_index(grid.lat_deg, grid.lon_deg, lat_, lon_);
    if (!index) return std::nullopt;
    const double wlon = longitude_weight(lat_);
    const double score = distance_score(grid.lat_deg[*index], grid.lon_deg[*index], lat_, lon_, wlon);
    Choice choice;
    choice.index = *index;
    choice.point = grid_point_at(*index, grid.nx, grid.lat_deg[*index], grid.lon_deg[*index], score);
    choice.spacing = grid_spacing_at(grid, *index, wlon);
    choice.outside = beyond_one_spacing(score, choice.spacing);
    // Keeping the shared pointer holds the grid alive, so its address cannot be reused by a
    // different grid and wrongly match the pointer test.
    grids_.push_back({shared, choice});
    return choice;
  }

 private:
  // Both grids have passed the length checks in choose, so equal nx and ny mean arrays of equal
  // length and memcmp stays in bounds. The comparison is by bytes: 0.0 and -0.0 count as
  // different, which costs one more scan but never a wrong answer.
  static bool same_grid(const LatLonGrid& a, const LatLonGrid& b) {
    return a.nx == b.nx && a.ny == b.ny &&
           std::memcmp(a.lat_deg.data(), b.lat_deg.data(), a.lat_deg.size() * sizeof(float)) == 0 &&
           std::memcmp(a.lon_deg.data(), b.lon_deg.data(), a.lon_deg.size() * sizeof(float)) == 0;
  }

  struct Known {
    std::shared_ptr<const LatLonGrid> grid;
    Choice choice;
  };

  double lat_;
  double lon_;
  std::mutex mutex_;
  std::vector<Known> grids_;
};

// Whether a field of the hour lies on the grid the point was chosen on: same shape and the same
// coordinates at the chosen index (fields of one file share one grid; this guards against a
// file that mixes grids, whose values at that index would belong elsewhere).
bool on_chosen_grid(const PointField& field, const LatLonGrid& first, std::size_t index) {
  const auto& g = *field.grid;
  // The bounds are tested on the field's grid before it is indexed. The first grid is not tested,
  // because the index must have been chosen on it.
  return g.nx == first.nx && g.ny == first.ny && index < g.lat_deg.size() && index < g.lon_deg.size() &&
         g.lat_deg[index] == first.lat_deg[index] && g.lon_deg[index] == first.lon_deg[index];
}

// What one fetch hour contributes to the report.
struct HourOutcome {
  std::optional<PointTimeseriesFetchInfo> fetch;
  std::vector<PointTimeseriesBlocker> blockers;
  // Left empty when the hour failed or the point is outside the grid; the report then lists the
  // hour with every variable missing.
  std::optional<HourSamples> samples;
};

// Loads the hour's fields, works out its valid time, places the point on the grid and keeps one
// number per field. Load and time failures become blockers, so one bad hour does not end the
// series.
HourOutcome sample_hour(const PointTimeseriesRequest& request, const PointTimeseriesRun& run,
                        std::span<const ombrix_core::FieldSelector> selectors, std::uint16_t h, NearestPoints& nearest,
                        GridMemo& grids) {
  HourOutcome out;
  // The nearest point needs one value of each field: a cached field is read there alone.
  PointPicker pick;
  // For the other methods the picker stays unset, because sample_field_point below works from the
  // field's whole value array.
  if (request.method == ombrix_core::PointSampleMethod::Nearest) {
    pick = [&nearest](const std::shared_ptr<const LatLonGrid>& grid) -> std::optional<std::size_t> {
      const auto choice = nearest.choose(grid);
      if (!choice) return std::nullopt;
      return choice->index;
    };
  }
  LoadedPointHour loaded;
  try {
    loaded = load_hour_fields(run, h, run.surface_product, selectors, request.cache_dir, request.use_cache,
                              request.archive.download, grids, pick);
  } catch (const std::exception& e) {
    out.blockers.push_back({h, std::nullopt, e.what()});
    return out;
  }
  HourSamples samples;
  samples.forecast_hour = h;
  try {
    samples.valid_time_utc = valid_time_parts(run.date_yyyymmdd, run.cycle_utc, h);
  } catch (const std::exception& e) {
    out.blockers.push_back({h, std::nullopt, e.what()});
    return out;
  }
  // Set before the point is checked against the grid, so an hour that is blocked as outside still
  // reports what was fetched.
  out.fetch = loaded.fetch;
  out.blockers = std::move(loaded.blockers);

  std::optional<NearestPoints::Choice> choice;
  // The first field's grid stands for the whole hour. If no field was loaded there is no choice,
  // yet samples are still returned with no values, and each variable then comes out missing.
  if (!loaded.fields.empty()) choice = nearest.choose(loaded.fields.front().grid);
  // This applies to every sampling method, not only to the nearest point.
  if (choice && choice->outside) {
    out.blockers.push_back(
        {h, std::nullopt,
         fmt::format("point ({}, {}) lies outside the model grid: its nearest grid point is {:.4} degrees away, "
                     "more than one grid spacing ({:.4} degrees)",
                     request.point.lat_deg, request.point.lon_deg, std::sqrt(choice->point.distance_score),
                     choice->spacing)});
    return out;
  }
  if (choice) samples.grid_point = choice->point;
  for (const PointField& field : loaded.fields) {
    std::optional<double> value;
    if (request.method == ombrix_core::PointSampleMethod::Nearest) {
      if (choice && on_chosen_grid(field, *loaded.fields.front().grid, choice->index)) {
        if (const auto v = field.value_at(choice->index)) value = *v;
      }
    } else {
      const auto sampled = ombrix_core::sample_field_point(*field.grid, field.values, request.method,
                                                           request.point.lat_deg, request.point.lon_deg);
      if (sampled.value) value = *sampled.value;
    }
    // Only finite values are stored. An absent key is how later code recognises a missing input,
    // so no NaN may enter the map.
    if (value && std::isfinite(*value)) samples.values[field.selector] = *value;
  }
  out.samples = std::move(samples);
  return out;
}

}  // namespace

// Requests are validated before the run is resolved, since that step may probe for available data.
// Hours are then sampled independently, and the report is put together only after all of them are
// done.
PointTimeseriesReport sample_point_timeseries(const PointTimeseriesRequest& request) {
  const auto start = Clock::now();
  if (request.forecast_hours.empty()) {
    throw ProductsError::other("point timeseries request requires at least one forecast hour");
  }
  check_point(request.point.lat_deg, request.point.lon_deg);
  const auto variables = resolve_variables(request.variables);
  const auto fetch_hours = fetch_hours_for_variables(request.forecast_hours, variables);
  check_forecast_hours(request.model, fetch_hours);
  // The greatest requested hour is what the run search is asked for. The dereference relies on the
  // check for an empty list above.
  const auto run = resolve_point_run(request.model, request.date_yyyymmdd, request.cycle_utc, request.source,
                                     *std::max_element(request.forecast_hours.begin(), request.forecast_hours.end()),
                                     request.archive.probe);
  const auto selectors = selectors_for_variables(variables);

  NearestPoints nearest(request.point.lat_deg, request.point.lon_deg);
  GridMemo grids;
  // The vector is sized beforehand and each call writes only its own element, so results need no
  // lock and nothing is reallocated while the hours are worked on.
  std::vector<HourOutcome> outcomes(fetch_hours.size());
  for_each_hour(fetch_hours.size(), [&](std::size_t i) {
    try {
      outcomes[i] = sample_hour(request, run, selectors, fetch_hours[i], nearest, grids);
    } catch (const std::exception& e) {
      // Catches what sample_hour lets through, such as an error while sampling. The slot is reset
      // so that the hour carries this one blocker and no partial result.
      outcomes[i] = HourOutcome{};
      outcomes[i].blockers.push_back({fetch_hours[i], std::nullopt, e.what()});
    }
  });

  PointTimeseriesReport report;
  report.run = run;
  report.point = request.point;
  report.method = request.method;
  report.variables = descriptors(variables);
  std::map<std::uint16_t, HourSamples> samples;
  // Merging by index puts fetches and blockers in ascending hour order, whichever hour finished
  // first.
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    auto& outcome = outcomes[i];
    if (outcome.fetch) report.fetches.push_back(std::move(*outcome.fetch));
    for (auto& b : outcome.blockers) report.blockers.push_back(std::move(b));
    if (outcome.samples) samples.emplace(fetch_hours[i], std::move(*outcome.samples));
  }
  // The report follows the caller's order and repeats duplicates. Hours fetched only to difference
  // precipitation get no entry of their own, though their fetches and blockers are reported.
  for (const std::uint16_t h : request.forecast_hours) {
    const auto found = samples.find(h);
    if (found == samples.end()) {
      report.hours.push_back(
          missing_report_hour(h, valid_time_parts(run.date_yyyymmdd, run.cycle_utc, h), std::nullopt, variables));
      continue;
    }
    const HourSamples* previous = nullptr;
    // Without this guard hour 0 would wrap to 65535. The pointer taken below stays valid because
    // the map no longer changes.
    if (h > 0) {
      const auto before = samples.find(static_cast<std::uint16_t>(h - 1));
      if (before != samples.end()) previous = &before->second;
    }
    report.hours.push_back(build_report_hour(found->second, previous, variables));
  }
  report.total_ms = millis_since(start);
  return report;
}

}  // namespace ombrix_products::point_timeseries
