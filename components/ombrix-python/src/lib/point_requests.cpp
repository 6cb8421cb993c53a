// The request records of the point time-series entries and the two small parsers they share.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "ombrix_core/json_forms.hpp"
#include "ombrix_core/text.hpp"
#include "ombrix_python/point_timeseries.hpp"
#include "ombrix_python/python_error.hpp"
#include "ombrix_python/request_paths.hpp"

namespace ombrix_python {
namespace {

namespace json = ombrix_core::json;

using json::read_optional;


// Shared by the three readers below so that they accept the same spellings: forecast_hour_start,
// fhour_start and forecastHourStart name one field, and likewise for the end.
constexpr json::FieldSpec kStart{"forecast_hour_start", {"fhour_start", "forecastHourStart"}};
constexpr json::FieldSpec kEnd{"forecast_hour_end", {"fhour_end", "forecastHourEnd"}};

}  // namespace

// Each member is optional, and an absent one stays an empty optional. Members that overlap, such
// as point beside lat and lon or use_cache beside no_cache, are passed on as given; choosing
// between them is left to the code that uses the record.
SamplePointTimeseriesRequestJson read_sample_point_timeseries_request(const json::Value& value) {
  // The order here fixes the numbers used with record.get: kStart stands ninth and is read as
  // index 8. Add a field at the end, or renumber the reads that follow it.
  static constexpr std::array<json::FieldSpec, 15> kFields = {{{"model"},
                                                              {"date_yyyymmdd", {"date"}},
                                                              {"cycle_utc", {"cycle"}},
                                                              {"source"},
                                                              {"point"},
                                                              {"lat"},
                                                              {"lon"},
                                                              {"forecast_hours"},
                                                              kStart,
                                                              kEnd,
                                                              {"variables"},
                                                              {"method"},
                                                              {"cache_dir"},
                                                              {"use_cache"},
                                                              {"no_cache"}}};
  const json::RecordReader record(value, "SamplePointTimeseriesRequestJson", kFields);
  SamplePointTimeseriesRequestJson r;
  r.model = read_optional(record.get(0), json::read_string);
  r.date_yyyymmdd = read_optional(record.get(1), json::read_string);
  r.cycle_utc = read_optional(record.get(2), json::read_u8);
  r.source = read_optional(record.get(3), json::read_string);
  r.point = read_optional(record.get(4), ombrix_core::read_geo_point);
  r.lat = read_optional(record.get(5), json::read_f64);
  r.lon = read_optional(record.get(6), json::read_f64);
  r.forecast_hours = read_optional(record.get(7), json::read_u16_list);
  r.forecast_hour_start = read_optional(record.get(8), json::read_u16);
  r.forecast_hour_end = read_optional(record.get(9), json::read_u16);
  r.variables = read_optional(record.get(10), json::read_string_list);
  r.method = read_optional(record.get(11), json::read_string);
  r.cache_dir = read_optional(record.get(12), json::read_string);
  r.use_cache = read_optional(record.get(13), json::read_bool);
  r.no_cache = read_optional(record.get(14), json::read_bool);
  // The path is checked while the request is read, so the record is returned only after the check.
  check_caller_path("cache_dir", r.cache_dir);
  return r;
}

// Differs from the sampling request in taking bounds instead of a point and in having no method.
// The indexes therefore do not match the reader above: forecast_hours is 5 here and 7 there.
WarmPointTimeseriesStoreRequestJson read_warm_point_timeseries_store_request(const json::Value& value) {
  static constexpr std::array<json::FieldSpec, 12> kFields = {{{"model"},
                                                              {"date_yyyymmdd", {"date"}},
                                                              {"cycle_utc", {"cycle"}},
                                                              {"source"},
                                                              {"bounds"},
                                                              {"forecast_hours"},
                                                              kStart,
                                                              kEnd,
                                                              {"variables"},
                                                              {"cache_dir"},
                                                              {"use_cache"},
                                                              {"no_cache"}}};
  const json::RecordReader record(value, "WarmPointTimeseriesStoreRequestJson", kFields);
  WarmPointTimeseriesStoreRequestJson r;
  r.model = read_optional(record.get(0), json::read_string);
  r.date_yyyymmdd = read_optional(record.get(1), json::read_string);
  r.cycle_utc = read_optional(record.get(2), json::read_u8);
  r.source = read_optional(record.get(3), json::read_string);
  // Taken as a plain list of numbers; neither its length nor the order of its edges is checked in
  // this reader.
  r.bounds = read_optional(record.get(4), json::read_f64_list);
  r.forecast_hours = read_optional(record.get(5), json::read_u16_list);
  r.forecast_hour_start = read_optional(record.get(6), json::read_u16);
  r.forecast_hour_end = read_optional(record.get(7), json::read_u16);
  r.variables = read_optional(record.get(8), json::read_string_list);
  r.cache_dir = read_optional(record.get(9), json::read_string);
  r.use_cache = read_optional(record.get(10), json::read_bool);
  r.no_cache = read_optional(record.get(11), json::read_bool);
  check_caller_path("cache_dir", r.cache_dir);
  return r;
}

SamplePointTimeseriesStoreRequestJson read_sample_point_timeseries_store_request(const json::Value& value) {
  // For a request given as an array this order is part of the accepted format, so moving a field
  // changes what existing callers mean. An array of three elements sets store_id, lat and lon and
  // leaves the other five absent.
  static constexpr std::array<json::FieldSpec, 8> kFields = {
      {{"store_id"}, {"lat"}, {"lon"}, {"point"}, {"method"}, kStart, kEnd, {"forecast_hours"}}};
  // Also an array of the members in this order; elements left off at the end are absent.
  const json::RecordReader record(value, "SamplePointTimeseriesStoreRequestJson", kFields, true, 0);
  SamplePointTimeseriesStoreRequestJson r;
  r.store_id = read_optional(record.get(0), json::read_string);
  r.lat = read_optional(record.get(1), json::read_f64);
  r.lon = read_optional(record.get(2), json::read_f64);
  r.point = read_optional(record.get(3), ombrix_core::read_geo_point);
  r.method = read_optional(record.get(4), json::read_string);
  r.forecast_hour_start = read_optional(record.get(5), json::read_u16);
  r.forecast_hour_end = read_optional(record.get(6), json::read_u16);
  r.forecast_hours = read_optional(record.get(7), json::read_u16_list);
  return r;
}

// Gives the hours in ascending order without repeats. A list that is not empty wins, and start and
// end are then ignored; an empty list counts as absent and falls back to the range.
std::vector<std::uint16_t> forecast_hours_from_parts(std::optional<std::vector<std::uint16_t>> forecast_hours,
                                                     std::optional<std::uint16_t> start,
                                                     std::optional<std::uint16_t> end) {
  if (forecast_hours && !forecast_hours->empty()) {
    std::sort(forecast_hours->begin(), forecast_hours->end());
    // std::unique drops only neighbouring repeats, which is why the sort comes first: 6, 3, 6
    // becomes 3, 6, 6 and then 3, 6.
    forecast_hours->erase(std::unique(forecast_hours->begin(), forecast_hours->end()), forecast_hours->end());
    return std::move(*forecast_hours);
  }
  const std::uint16_t first = start.value_or(0);
  // With neither end given the range is 0 to 48, which makes 49 hours. The default also applies
  // when only a start is given, so a start of 60 alone is refused because 60 is greater than 48.
  const std::uint16_t last = end.value_or(48);
  if (first > last) throw PythonError::value_error("forecast_hour_start must be <= forecast_hour_end");
  std::vector<std::uint16_t> hours;
  // Both ends are included, hence the added 1: hours 3 to 6 need four places. The check above
  // keeps the difference from being negative.
  hours.reserve(static_cast<std::size_t>(last - first) + 1);
  // The counter is wider than the 16-bit hours on purpose. With an end of 65535 a 16-bit counter
  // would wrap to 0 after the last hour and the loop would not stop.
  for (unsigned h = first; h <= last; ++h) hours.push_back(static_cast<std::uint16_t>(h));
  return hours;
}

// An absent method means nearest. Case and the choice of underscore or hyphen do not matter, so
// "Inverse_Distance_4" becomes "inverse-distance-4" and matches. Blanks are not trimmed, so a word
// with a leading space is refused.
ombrix_core::PointSampleMethod parse_point_sample_method(const std::optional<std::string>& method) {
  std::string word = ombrix_core::ascii_lower(method.value_or("nearest"));
  std::replace(word.begin(), word.end(), '_', '-');
  if (word == "nearest" || word == "nearest-cell") return ombrix_core::PointSampleMethod::Nearest;
  if (word == "inverse-distance-4" || word == "inverse-distance" || word == "idw4" || word == "idw") {
    return ombrix_core::PointSampleMethod::InverseDistance4;
  }
  // The message quotes the word after lower-casing and hyphenating, so it can differ from what the
  // caller typed.
  throw PythonError::value_error(
      fmt::format("unsupported point sample method '{}'; expected nearest or inverse-distance-4", word));
}

}  // namespace ombrix_python
