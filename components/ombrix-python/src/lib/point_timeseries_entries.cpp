// sample_point_timeseries_json, warm_point_timeseries_store_json and sample_point_timeseries_store_json.
#include <exception>
#include <memory>

#include "ombrix_core/error.hpp"
#include "ombrix_products/error.hpp"
#include "ombrix_products/point_timeseries/grid_store.hpp"
#include "ombrix_products/point_timeseries/sampling.hpp"
#include "ombrix_python/identifiers.hpp"
#include "ombrix_python/json_reply.hpp"
#include "ombrix_python/point_timeseries.hpp"
#include "ombrix_python/python_error.hpp"

namespace ombrix_python {
namespace {

namespace pt = ombrix_products::point_timeseries;

constexpr std::string_view kSamplePrefix = "Invalid sample-point-timeseries request: ";
constexpr std::string_view kWarmPrefix = "Invalid warm-point-timeseries-store request: ";
constexpr std::string_view kStorePrefix = "Invalid sample-point-timeseries-store request: ";

// A check of the products layer that refuses the request itself: ValueError with its text.
template <typename Check>
void as_value_error(Check check) {
  // Only ProductsError is translated here. Any other exception thrown by the check passes through
  // unchanged.
  try {
    check();
  } catch (const ombrix_products::ProductsError& e) {
    throw PythonError::value_error(e.display());
  }
}

// An absent source becomes Nomads here, so the parser only ever sees text the caller supplied.
ombrix_core::SourceId parse_source_or_nomads(const std::optional<std::string>& text) {
  if (!text) return ombrix_core::SourceId::Nomads;
  return *parse_optional_source(std::string_view(*text));
}

// A given point wins over lat and lon, and lat and lon count only as a pair. With point {35, -97}
// plus lat 40 and lon -100, the sample is taken at 35, -97; with lat 40 alone the request is
// refused. Whichever form is used, the coordinates go through the same range check before they are
// returned.
ombrix_core::GeoPoint choose_point(const std::optional<ombrix_core::GeoPoint>& point, std::optional<double> lat,
                                   std::optional<double> lon, std::string_view entry) {
  ombrix_core::GeoPoint chosen;
  if (point) {
    chosen = *point;
  } else if (lat && lon) {
    chosen = {*lat, *lon};
  } else {
    throw PythonError::value_error(std::string(entry) + " request requires point={lat_deg,lon_deg} or lat/lon");
  }
  as_value_error([&] { pt::check_point(chosen.lat_deg, chosen.lon_deg); });
  return chosen;
}

// The members a series request and a store request share, from the JSON request.
template <typename Request, typename Json>
void fill_run_members(Request& request, const Json& r, ombrix_core::ModelId model, ombrix_core::SourceId source,
                      std::vector<std::uint16_t> hours) {
  // The date is dereferenced below without a test, so a caller must refuse a request lacking
  // date_yyyymmdd before coming here.
  request.model = model;
  request.date_yyyymmdd = *r.date_yyyymmdd;
  request.cycle_utc = r.cycle_utc;
  request.forecast_hours = std::move(hours);
  request.source = source;
  request.variables = r.variables.value_or(std::vector<std::string>{});
  request.cache_dir = r.cache_dir ? std::filesystem::path(*r.cache_dir) : default_render_maps_cache_dir();
  // Either member can switch the cache off: use_cache true together with no_cache true gives
  // false. With both absent the cache is used.
  request.use_cache = r.use_cache.value_or(true) && !r.no_cache.value_or(false);
}

}  // namespace

std::string sample_point_timeseries_json_impl(const SamplePointTimeseriesRequestJson& r) {
  const auto model = parse_model(r.model.value_or("hrrr"));
  if (!r.date_yyyymmdd) throw PythonError::value_error("sample-point-timeseries request requires date_yyyymmdd");
  const auto source = parse_source_or_nomads(r.source);
  const auto point = choose_point(r.point, r.lat, r.lon, "sample-point-timeseries");
  auto hours = forecast_hours_from_parts(r.forecast_hours, r.forecast_hour_start, r.forecast_hour_end);
  // The hours are checked while this function still owns them; fill_run_members later takes them
  // by move, after which the local vector must not be read.
  as_value_error([&] { pt::check_forecast_hours(model, hours); });
  const auto method = parse_point_sample_method(r.method);

  pt::PointTimeseriesRequest request;
  fill_run_members(request, r, model, source, std::move(hours));
  request.point = point;
  request.method = method;
  // Refusals above surface as ValueError, while a failure of the sampling itself goes through
  // as_runtime_error. No UnlockedRunner is passed to this entry, so the sampling runs directly in
  // the calling thread.
  const auto report = as_runtime_error([&] { return pt::sample_point_timeseries(request); });
  return pt::to_json_text(report);
}

std::string sample_point_timeseries_json(std::string_view request_json) {
  const auto request = read_request(request_json, kSamplePrefix, read_sample_point_timeseries_request);
  return sample_point_timeseries_json_impl(request);
}

// Works in three stages: the request is read and checked, the grid store is built inside
// run_unlocked, and the result is published in the registry. The reply is the build report, whose
// store_id is the key a later sample call can name.
std::string warm_point_timeseries_store_json(std::string_view request_json, const UnlockedRunner& run_unlocked) {
  const auto r = read_request(request_json, kWarmPrefix, read_warm_point_timeseries_store_request);
  const auto model = parse_model(r.model.value_or("hrrr"));
  if (!r.date_yyyymmdd) throw PythonError::value_error("warm-point-timeseries-store request requires date_yyyymmdd");
  const auto source = parse_source_or_nomads(r.source);
  auto hours = forecast_hours_from_parts(r.forecast_hours, r.forecast_hour_start, r.forecast_hour_end);
  as_value_error([&] { pt::check_forecast_hours(model, hours); });
  if (!r.bounds) {
    throw PythonError::value_error("warm-point-timeseries-store request requires bounds=[west,east,south,north]");
  }
  // The four values are read by index next, so the length has to be settled first.
  if (r.bounds->size() != 4) throw PythonError::value_error("bounds must be [west,east,south,north]");
  const pt::Bounds bounds{(*r.bounds)[0], (*r.bounds)[1], (*r.bounds)[2], (*r.bounds)[3]};
  // Refused here, with the interpreter lock still held and nothing downloaded.
  as_value_error([&] { pt::check_store_bounds(bounds); });

  pt::PointTimeseriesGridStoreRequest request;
  fill_run_members(request, r, model, source, std::move(hours));
  request.bounds = bounds;

  std::optional<std::pair<pt::PointTimeseriesGridStore, pt::PointTimeseriesGridStoreBuildReport>> built;
  // Exceptions are caught inside the callback and carried out in these locals, so that PythonError
  // is raised only once run_unlocked has returned.
  std::string failure;
  bool out_of_memory = false;
  run_unlocked([&] {
    try {
      built = pt::build_point_timeseries_grid_store(request);
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown panic";
    }
  });
  if (out_of_memory) throw std::bad_alloc();
  // Success is judged by built, not by the failure text, so an exception with an empty message
  // still counts as a failure.
  if (!built) throw PythonError::runtime_error(failure);

  // Only the first half of the pair is moved from; report refers to the second half, so built must
  // stay alive until the reply is written. Sharing the store as const lets several samplers read
  // it at once, and inserting an id that is already present swaps the map's pointer without
  // disturbing their copies.
  auto store = std::make_shared<const pt::PointTimeseriesGridStore>(std::move(built->first));
  const auto& report = built->second;
  POINT_TIMESERIES_GRID_STORES().insert(report.store_id, std::move(store));
  return pt::to_json_text(report);
}

std::string sample_point_timeseries_store_json_impl(std::string_view request_json, const UnlockedRunner& run_unlocked) {
  const auto r = read_request(request_json, kStorePrefix, read_sample_point_timeseries_store_request);
  const auto point = choose_point(r.point, r.lat, r.lon, "sample-point-timeseries-store");
  const auto method = parse_point_sample_method(r.method);
  // Without any hour member the store's own hours are sampled, not a fixed 0-48.
  std::optional<std::vector<std::uint16_t>> hours;
  // An empty list counts as no list: forecast_hours [] without a start or end leaves hours unset.
  const bool list_given = r.forecast_hours && !r.forecast_hours->empty();
  if (list_given || r.forecast_hour_start || r.forecast_hour_end) {
    hours = forecast_hours_from_parts(r.forecast_hours, r.forecast_hour_start, r.forecast_hour_end);
  }
  auto& registry = POINT_TIMESERIES_GRID_STORES();
  // This local shared_ptr keeps the grid alive through the unlocked run, even if another thread
  // warms the same id meanwhile. The registry's mutex is held just for the lookup, not during
  // sampling. Without a store_id the lookup succeeds only when exactly one store is warmed.
  const auto store = r.store_id ? registry.get(*r.store_id) : registry.only();
  std::string reply;
  run_unlocked([&] {
    const auto report = as_runtime_error([&] {
      return pt::sample_point_timeseries_grid_store(*store, method, hours, point.lat_deg, point.lon_deg);
    });
    // The text is written while still inside the unlocked run, so report need not outlive the
    // callback.
    reply = pt::to_json_text(report);
  });
  return reply;
}

}  // namespace ombrix_python
