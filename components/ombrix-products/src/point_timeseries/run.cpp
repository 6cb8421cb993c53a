// The run of a point series and the checks made before anything is downloaded.
#include <cmath>

#include <fmt/format.h>

#include "ombrix_core/calendar.hpp"
#include "ombrix_core/cycle.hpp"
#include "ombrix_core/error.hpp"
#include "ombrix_models/latest_run.hpp"
#include "ombrix_models/registry.hpp"
#include "ombrix_products/error.hpp"
#include "ombrix_products/point_timeseries/sampling.hpp"

namespace ombrix_products::point_timeseries {

// The finite test has to come first: comparisons with NaN are false, so a NaN latitude would pass
// the range test below. Exactly 90 and -90 are accepted. Longitude has no range limit here, so
// both 270 and -90 get through.
void check_point(double lat_deg, double lon_deg) {
  if (!std::isfinite(lat_deg) || !std::isfinite(lon_deg)) {
    throw ProductsError::other(fmt::format("point coordinates must be finite numbers, got lat {} lon {}", lat_deg, lon_deg));
  }
  if (std::fabs(lat_deg) > 90.0) {
    throw ProductsError::other(fmt::format("point latitude {} is outside -90..90", lat_deg));
  }
}

// An hour equal to the longest forecast passes; the first one beyond it throws and names the
// model.
void check_forecast_hours(ombrix_core::ModelId model, std::span<const std::uint16_t> hours) {
  const std::uint16_t longest = ombrix_models::model_spec(model).max_forecast_hour;
  for (const std::uint16_t h : hours) {
    if (h > longest) {
      throw ProductsError::other(
          fmt::format("forecast hour {} is beyond the longest {} forecast ({} hours)", h, model.slug(), longest));
    }
  }
}

// With an explicit cycle the run follows from the date and hour alone and the probe is never used.
// Without one the probe search picks the cycle, and its source replaces the requested one, so
// later steps must read run.source and not the request.
PointTimeseriesRun resolve_point_run(ombrix_core::ModelId model, const std::string& date,
                                     std::optional<std::uint8_t> cycle_utc, ombrix_core::SourceId source,
                                     std::uint16_t latest_hour, const ombrix_models::ProbeClient& probe) {
  PointTimeseriesRun run;
  run.model = model;
  run.source = source;
  run.surface_product = std::string(surface_product(model));
  if (cycle_utc) {
    const auto cycle = ombrix_core::CycleSpec::new_cycle(date, *cycle_utc);
    run.date_yyyymmdd = cycle.date_yyyymmdd;
    run.cycle_utc = cycle.hour_utc;
    return run;
  }
  const auto found = ombrix_models::latest_available_run_for_products_at_forecast_hour(
      probe, model, source, date, {run.surface_product}, latest_hour);
  run.date_yyyymmdd = found.cycle.date_yyyymmdd;
  run.cycle_utc = found.cycle.hour_utc;
  run.source = found.source;
  return run;
}

std::string valid_time_parts(const std::string& date, std::uint8_t cycle_hour, std::uint16_t forecast_hour) {
  const auto parts = ombrix_core::split_date_digits(date);
  if (!parts || !ombrix_core::is_real_date(*parts)) throw ombrix_core::OmbrixError::invalid_cycle_date(date);
  if (cycle_hour >= 24) throw ombrix_core::OmbrixError::invalid_cycle_hour(cycle_hour);
  // Cycle 18 plus forecast hour 30 gives 48, which is two whole days and hour 0, so 20240228
  // becomes 2024-02-29 and then 2024-03-01T00:00:00Z. Stepping day by day leaves month ends and
  // leap years to next_day.
  const unsigned total = static_cast<unsigned>(cycle_hour) + forecast_hour;
  ombrix_core::CalendarDate day = *parts;
  for (unsigned d = 0; d < total / 24; ++d) day = ombrix_core::next_day(day);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:00:00Z", day.year, day.month, day.day, total % 24);
}

}  // namespace ombrix_products::point_timeseries
