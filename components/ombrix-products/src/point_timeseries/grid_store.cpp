// Warming a grid store over a box and sampling places from it.
#include "ombrix_products/point_timeseries/grid_store.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <set>

#include <fmt/format.h>

#include "elapsed.hpp"

#include "hour_workers.hpp"
#include "ombrix_products/error.hpp"
#include "ombrix_products/geo_box.hpp"
#include "ombrix_products/point_timeseries/nearest_point.hpp"

namespace ombrix_products::point_timeseries {
namespace {

using ombrix_core::LatLonGrid;

// Three decimals when they say the value exactly, so that ordinary boxes keep short ids; the
// shortest exact form otherwise, so that two boxes differing below a thousandth never share one.
std::string edge_text(double value) {
  // "40.250" reads back as 40.25 and is used as it stands; 40.2504 rounds to "40.250", which reads
  // back as another number, so the id carries "40.2504".
  const std::string rounded = fmt::format("{:.3f}", value);
  return std::stod(rounded) == value ? rounded : fmt::format("{}", value);
}

// The stored points of a grid: every index whose coordinates lie in the box, edges included, as
// geo::GeoBox counts them (a box round the whole globe, or given in 0..360, on any grid numbering).
struct Selection {
  // The three lists run in parallel: entry p of each describes the same stored point.
  std::vector<std::uint64_t> indices;
  std::vector<float> lats;
  std::vector<float> lons;
};

Selection select_points(const LatLonGrid& grid, const Bounds& b) {
  Selection s;
  const geo::GeoBox box = geo::GeoBox::of(b);
  // The shortest of the three lengths bounds the scan, so coordinate lists shorter than the grid's
  // stated size are not read past their end.
  const std::size_t n = std::min({grid.len(), grid.lat_deg.size(), grid.lon_deg.size()});
  // Walking k upwards leaves the indices in ascending order; load relies on that when it takes the
  // last one as the largest.
  for (std::size_t k = 0; k < n; ++k) {
    if (box.contains(grid.lat_deg[k], grid.lon_deg[k])) {
      s.indices.push_back(k);
      s.lats.push_back(grid.lat_deg[k]);
      s.lons.push_back(grid.lon_deg[k]);
    }
  }
  return s;
}

// What one fetch hour adds to the store.
struct StoreHourOutcome {
  std::optional<PointTimeseriesFetchInfo> fetch;
  std::vector<PointTimeseriesBlocker> blockers;
  // Empty when the load threw, gave no fields or came on another grid. It can also be present with
  // fewer fields than asked for, each dropped one having its own blocker.
  std::optional<GridStoreHour> hour;
};

// Loads fetch hours one by one into outcomes and fixes the store's points from the first hour that
// has fields. That first selection writes to store_, so load must run on one thread until
// selected() is true; after that it only reads store_, and several threads may be in load at once.
class StoreBuilder {
 public:
  StoreBuilder(const PointTimeseriesGridStoreRequest& request, PointTimeseriesGridStore& store,
               std::span<const ombrix_core::FieldSelector> selectors, std::size_t fetch_hour_count)
      : request_(request), store_(store), selectors_(selectors), fetch_hour_count_(fetch_hour_count) {}

  bool selected() const { return !store_.grid_indices.empty(); }

  // A failed load becomes a blocker of this hour, so the other hours still count. Exceptions from
  // select lie outside the try block and reach the caller, because an empty or oversized selection
  // concerns the whole store.
  StoreHourOutcome load(std::uint16_t h) {
    StoreHourOutcome out;
    LoadedPointHour loaded;
    try {
      // No point picker is passed: the values are looked up below by full grid index, for many
      // places at once.
      loaded = load_hour_fields(store_.run, h, store_.run.surface_product, selectors_, request_.cache_dir,
                                request_.use_cache, request_.archive.download, grids_);
    } catch (const std::exception& e) {
      out.blockers.push_back({h, std::nullopt, e.what()});
      return out;
    }
    out.fetch = loaded.fetch;
    out.blockers = std::move(loaded.blockers);
    if (loaded.fields.empty()) {
      out.blockers.push_back({h, std::nullopt, "no fields loaded for store hour"});
      return out;
    }
    // The first field's grid stands for the hour, both for the selection and for the comparison
    // that follows.
    if (!selected()) select(*loaded.fields.front().grid);
    if (!on_store_grid(*loaded.fields.front().grid)) {
      out.blockers.push_back({h, std::nullopt, "hour grid differs from the store grid"});
      return out;
    }
    GridStoreHour hour;
    hour.forecast_hour = h;
    // The list is not empty here, since select throws when the box holds no point.
    const std::uint64_t largest = store_.grid_indices.back();
    for (const PointField& field : loaded.fields) {
      const std::string key = field.selector.key();
      // A largest index of 5000 needs at least 5001 values; a shorter field would be read past its
      // end in the copy below.
      if (field.values.size() <= largest) {
        out.blockers.push_back({h, key, "field grid is smaller than the store grid"});
        continue;
      }
      // A grid index counts along rows of nx points, so under another nx the same index would mean
      // another place.
      if (field.grid->nx != store_.grid_nx || field.grid->ny != grid_ny_) {
        out.blockers.push_back({h, key, "field grid differs from the store grid"});
        continue;
      }
      // Values are kept in the order of grid_indices, so one position p finds a place in the
      // coordinates and in every field of every hour.
      std::vector<float> kept(store_.grid_indices.size());
      for (std::size_t p = 0; p < kept.size(); ++p) kept[p] = field.values[store_.grid_indices[p]];
      hour.values[field.selector] = std::move(kept);
    }
    hour.valid_time_utc = valid_time_parts(store_.run.date_yyyymmdd, store_.run.cycle_utc, h);
    out.hour = std::move(hour);
    return out;
  }

 private:
  // Both checks come before the first write to the store, so a refused selection leaves it without
  // points. The estimate covers all selectors and fetch hours, although only one hour has been
  // loaded by now.
  void select(const LatLonGrid& grid) {
    Selection s = select_points(grid, request_.bounds);
    if (s.indices.empty()) throw ProductsError::other("point timeseries grid store bounds selected no grid points");
    check_store_estimate(s.indices.size(), selectors_.size(), fetch_hour_count_);
    store_.grid_nx = grid.nx;
    grid_ny_ = grid.ny;
    // The spacing is measured at the first selected point and later serves as the distance limit
    // when places are sampled. It must be computed before the moves below empty the lists it
    // reads.
    store_.grid_spacing_deg = grid_spacing_at(grid, s.indices.front(), longitude_weight(s.lats.front()));
    store_.grid_indices = std::move(s.indices);
    store_.lats = std::move(s.lats);
    store_.lons = std::move(s.lons);
  }

  // A later hour on another grid would give values of other places under the stored indices.
  bool on_store_grid(const LatLonGrid& grid) const {
    if (grid.nx != store_.grid_nx || grid.ny != grid_ny_) return false;
    for (std::size_t p = 0; p < store_.grid_indices.size(); ++p) {
      const auto k = store_.grid_indices[p];
      // This guards the two reads below: equal nx and ny do not prove that the coordinate lists
      // are long enough.
      if (k >= grid.lat_deg.size() || k >= grid.lon_deg.size()) return false;
      // Bit patterns, so a NaN coordinate matches itself.
      if (std::memcmp(&grid.lat_deg[k], &store_.lats[p], sizeof(float)) != 0 ||
          std::memcmp(&grid.lon_deg[k], &store_.lons[p], sizeof(float)) != 0) {
        return false;
      }
    }
    return true;
  }

  // The request, the store and the selectors are referred to, not copied, so they must outlive the
  // builder.
  const PointTimeseriesGridStoreRequest& request_;
  PointTimeseriesGridStore& store_;
  std::span<const ombrix_core::FieldSelector> selectors_;
  std::size_t fetch_hour_count_;
  // Set by select together with store_.grid_nx; the grids of later hours and fields are compared
  // with both.
  std::size_t grid_ny_ = 0;
  // Shared by all load calls, so that hours whose cached fields name the same grid can use one
  // copy of it.
  GridMemo grids_;
};

}  // namespace

// Counts 4 bytes per value and 16 per point (an 8-byte index and two 4-byte coordinates). For
// 10000 points, 5 fields and 49 hours that is 2450000 values, so 9800000 + 160000 = 9960000 bytes.
// An estimate equal to the limit still passes.
void check_store_estimate(std::uint64_t points, std::uint64_t fields, std::uint64_t hours) {
  std::uint64_t values = 0, value_bytes = 0, point_bytes = 0, estimate = 0;
  // The chain stops at the first step that overflows, which leaves the estimate without meaning;
  // the message then says "more than 2^64" instead of printing it.
  const bool overflow = __builtin_mul_overflow(points, fields, &values) ||
                        __builtin_mul_overflow(values, hours, &values) ||
                        __builtin_mul_overflow(values, std::uint64_t{4}, &value_bytes) ||
                        __builtin_mul_overflow(points, std::uint64_t{16}, &point_bytes) ||
                        __builtin_add_overflow(value_bytes, point_bytes, &estimate);
  if (overflow || estimate > kMaxStoreBytes) {
    throw ProductsError::other(fmt::format(
        "point timeseries grid store would hold about {} bytes ({} grid points, {} fields, {} hours), more than "
        "the limit of {} bytes; choose a smaller box, fewer hours or fewer variables",
        overflow ? std::string("more than 2^64") : std::to_string(estimate), points, fields, hours, kMaxStoreBytes));
  }
}

// Bounds are ordered west, east, south, north. Finiteness is tested first because every comparison
// with NaN is false, so a NaN edge would pass the later tests. Equal edges are accepted.
void check_store_bounds(const Bounds& b) {
  if (!std::all_of(b.begin(), b.end(), [](double v) { return std::isfinite(v); })) {
    throw ProductsError::other("bounds must be finite numbers");
  }
  if (b[0] > b[1]) {
    throw ProductsError::other(fmt::format(
        "bounds west {} is east of east {}; a box across the antimeridian is not supported", b[0], b[1]));
  }
  if (b[2] > b[3]) throw ProductsError::other(fmt::format("bounds south {} is north of north {}", b[2], b[3]));
  // South is known to be no greater than north here, so one test at each end covers both
  // latitudes.
  if (b[2] < -90.0 || b[3] > 90.0) throw ProductsError::other("bounds latitudes must lie within -90..90");
}

// The hours are taken by value because they are sorted and stripped of duplicates here: their
// order and repeats do not change the id. The order of the variables does.
std::string grid_store_id(const PointTimeseriesRun& run, const Bounds& bounds, std::vector<std::uint16_t> hours,
                          std::span<const PointVariable> variables) {
  std::sort(hours.begin(), hours.end());
  hours.erase(std::unique(hours.begin(), hours.end()), hours.end());
  std::string hour_runs;
  for (std::size_t i = 0; i < hours.size();) {
    // Consecutive hours fold into runs: 6, 1, 2, 3, 2 sorts to 1, 2, 3, 6 and gives
    // "f001-f003,f006-f006". An hour standing alone is written as a run from itself to itself.
    std::size_t end = i;
    while (end + 1 < hours.size() && hours[end + 1] == hours[end] + 1) ++end;
    if (!hour_runs.empty()) hour_runs += ',';
    hour_runs += fmt::format("f{:03}-f{:03}", hours[i], hours[end]);
    i = end + 1;
  }
  std::string slugs;
  for (const PointVariable v : variables) {
    if (!slugs.empty()) slugs += ',';
    slugs += slug(v);
  }
  return fmt::format("{}:{}:{:02}:{}:{}:{}:{}:{}:{}:{}", run.model.slug(), run.date_yyyymmdd, run.cycle_utc,
                     run.source.slug(), edge_text(bounds[0]), edge_text(bounds[1]), edge_text(bounds[2]),
                     edge_text(bounds[3]), hour_runs, slugs);
}

// Checks the request, resolves the run, loads the hours and then fills the report from the
// finished store. Trouble with single hours or fields is collected as blockers; a bad request, a
// refused selection or a store without hours throws.
std::pair<PointTimeseriesGridStore, PointTimeseriesGridStoreBuildReport> build_point_timeseries_grid_store(
    const PointTimeseriesGridStoreRequest& request) {
  const auto start = Clock::now();
  if (request.forecast_hours.empty()) {
    throw ProductsError::other("point timeseries grid store requires at least one forecast hour");
  }
  check_store_bounds(request.bounds);
  PointTimeseriesGridStore store;
  store.variables = resolve_variables(request.variables);
  const auto fetch_hours = fetch_hours_for_variables(request.forecast_hours, store.variables);
  if (fetch_hours.empty()) throw ProductsError::other("point timeseries grid store request has no forecast hours");
  check_forecast_hours(request.model, fetch_hours);
  // The run is resolved against the last fetch hour, which may differ from the last requested one
  // since the variables have a say in what is fetched.
  store.run = resolve_point_run(request.model, request.date_yyyymmdd, request.cycle_utc, request.source,
                                fetch_hours.back(), request.archive.probe);
  store.requested_forecast_hours = request.forecast_hours;
  store.bounds = request.bounds;
  const auto selectors = selectors_for_variables(store.variables);

  // The first hour with fields fixes the stored points; the rest then load a few at a time.
  StoreBuilder builder(request, store, selectors, fetch_hours.size());
  // One slot per fetch hour, sized before any thread starts: each call writes its own slot, and
  // the report follows the order of the hours, not of their completion.
  std::vector<StoreHourOutcome> outcomes(fetch_hours.size());
  std::size_t next = 0;
  // If the first of 10 hours fails and the second selects the points, next ends at 2 and the other
  // 8 go to the workers as i = 0..7, slots 2..9. If no hour selects, next reaches the count and
  // the workers get nothing.
  while (next < fetch_hours.size() && !builder.selected()) {
    outcomes[next] = builder.load(fetch_hours[next]);
    ++next;
  }
  std::vector<std::string> failures(fetch_hours.size());
  for_each_hour(fetch_hours.size() - next, [&](std::size_t i) {
    // for_each_hour forbids work that throws, as an exception leaving a thread ends the process;
    // its text is kept and thrown again on the calling thread.
    try {
      outcomes[next + i] = builder.load(fetch_hours[next + i]);
    } catch (const std::exception& e) {
      failures[next + i] = e.what();
    }
  });
  // The workers have been joined by now, so the list is complete. With several failures the
  // earliest hour's is the one reported.
  for (const auto& failure : failures) {
    if (!failure.empty()) throw ProductsError::other(failure);
  }

  PointTimeseriesGridStoreBuildReport report;
  for (auto& outcome : outcomes) {
    if (outcome.fetch) report.fetches.push_back(std::move(*outcome.fetch));
    for (auto& b : outcome.blockers) report.blockers.push_back(std::move(b));
    if (outcome.hour) {
      const auto h = outcome.hour->forecast_hour;
      store.hours.emplace(h, std::move(*outcome.hour));
    }
  }
  if (store.hours.empty()) throw ProductsError::other("point timeseries grid store loaded no hours");
  // Counts the values really kept, so blocked hours and fields do not add to the memory figure.
  std::uint64_t values = 0;
  for (const auto& [h, hour] : store.hours) {
    store.loaded_forecast_hours.push_back(h);
    for (const auto& [selector, list] : hour.values) values += list.size();
  }
  // The id is made from the requested hours, not the loaded ones, so it does not show that hours
  // were blocked.
  store.store_id = grid_store_id(store.run, store.bounds, store.requested_forecast_hours, store.variables);
  // The same 16 bytes per point and 4 per value as in check_store_estimate.
  store.memory_bytes_estimate = 8 * store.grid_indices.size() + 8 * store.lats.size() + 4 * values;

  report.store_id = store.store_id;
  report.run = store.run;
  report.bounds = store.bounds;
  report.variables = descriptors(store.variables);
  report.requested_forecast_hours = store.requested_forecast_hours;
  report.loaded_forecast_hours = store.loaded_forecast_hours;
  report.grid_points = store.grid_indices.size();
  report.memory_bytes_estimate = store.memory_bytes_estimate;
  report.total_ms = millis_since(start);
  // The store is moved out last, after the report has copied what it needs from it.
  return {std::move(store), std::move(report)};
}

// stored_point is a position in the store's lists, not a grid index. A value that is absent or not
// finite gets no entry, so a missing key is how a gap is told.
HourSamples hour_samples_from_store_hour(const GridStoreHour& hour, const PointTimeseriesGridPoint& grid_point,
                                         std::size_t stored_point) {
  HourSamples samples;
  samples.grid_point = grid_point;
  samples.valid_time_utc = hour.valid_time_utc;
  samples.forecast_hour = hour.forecast_hour;
  for (const auto& [selector, list] : hour.values) {
    if (stored_point < list.size() && std::isfinite(list[stored_point])) samples.values[selector] = list[stored_point];
  }
  return samples;
}

// Answers from the store alone, without any download. The nearest stored point is found once and
// its position p then serves all hours.
PointTimeseriesReport sample_point_timeseries_grid_store(const PointTimeseriesGridStore& store,
                                                         ombrix_core::PointSampleMethod method,
                                                         const std::optional<std::vector<std::uint16_t>>& forecast_hours,
                                                         double lat, double lon) {
  const auto start = Clock::now();
  if (method != ombrix_core::PointSampleMethod::Nearest) {
    throw ProductsError::other("point timeseries grid store currently supports nearest sampling only");
  }
  if (store.grid_indices.empty()) throw ProductsError::other("point timeseries grid store contains no grid points");
  check_point(lat, lon);
  // Dereferenced without a test: nearest_index gives nothing only for empty lists, and the build
  // fills the coordinates to the same length as the indices checked above.
  const std::size_t p = *nearest_index(store.lats, store.lons, lat, lon);
  // The score is a squared distance in weighted degrees, with the weight taken at the requested
  // latitude as in nearest_index; hence the square root in the message.
  const double score = distance_score(store.lats[p], store.lons[p], lat, lon, longitude_weight(lat));
  // With a spacing of 0.25, a place 0.2 degrees north of the nearest stored point is answered even
  // if it lies just outside the box; one 0.3 degrees away is refused.
  if (beyond_one_spacing(score, store.grid_spacing_deg)) {
    throw ProductsError::other(fmt::format(
        "point ({}, {}) lies outside the store's box: its nearest stored grid point is {:.4} degrees away, more "
        "than one grid spacing ({:.4} degrees)",
        lat, lon, std::sqrt(score), store.grid_spacing_deg));
  }
  // The row length of the full grid, not of the box: with nx = 100, grid index 1205 is reported as
  // i = 5, j = 12.
  const std::size_t nx = static_cast<std::size_t>(store.grid_nx);
  const auto grid_point = grid_point_at(store.grid_indices[p], nx, store.lats[p], store.lons[p], score);

  PointTimeseriesReport report;
  report.run = store.run;
  report.point = {lat, lon};
  report.method = ombrix_core::PointSampleMethod::Nearest;
  report.variables = descriptors(store.variables);
  // The hours are answered in the order given, repeats included. By default they are the requested
  // ones, so an hour fetched in addition gets no row of its own.
  const auto& hours = forecast_hours ? *forecast_hours : store.requested_forecast_hours;
  for (const std::uint16_t h : hours) {
    const auto found = store.hours.find(h);
    if (found == store.hours.end()) {
      // An hour that is not stored still gets a row with its valid time and grid point, so the
      // series keeps its length.
      report.hours.push_back(missing_report_hour(h, valid_time_parts(store.run.date_yyyymmdd, store.run.cycle_utc, h),
                                                 grid_point, store.variables));
      continue;
    }
    const HourSamples samples = hour_samples_from_store_hour(found->second, grid_point, p);
    std::optional<HourSamples> previous;
    // Without this test hour 0 would look up 65535, as 0 - 1 wraps in 16 bits. When the hour
    // before is not stored, the row is built with a null previous.
    if (h > 0) {
      const auto before = store.hours.find(static_cast<std::uint16_t>(h - 1));
      if (before != store.hours.end()) previous = hour_samples_from_store_hour(before->second, grid_point, p);
    }
    report.hours.push_back(build_report_hour(samples, previous ? &*previous : nullptr, store.variables));
  }
  report.total_ms = millis_since(start);
  return report;
}

}  // namespace ombrix_products::point_timeseries
