/*
 * Checks how point forecasts are turned from variable names into fields to fetch, hourly samples,
 * derived values and JSON text, and how a grid store answers the same question from memory. The
 * cases run on hand-made samples and stores, and the requests given here are meant to be refused
 * before any download. Refusals are compared as text: failure() turns an exception into its
 * message, so the wording of the errors is part of what is pinned. samples_of() feeds
 * build_report_hour(), value_of() reads the result, and small_store() is the input of the sampling
 * test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ombrix_products/error.hpp"
#include "ombrix_products/point_timeseries/grid_store.hpp"
#include "ombrix_products/point_timeseries/nearest_point.hpp"
#include "ombrix_products/point_timeseries/sampling.hpp"

namespace ombrix_products::point_timeseries {
namespace {

namespace sel = selectors;
using V = PointVariable;

std::vector<std::string> slugs(const std::vector<PointVariable>& variables) {
  std::vector<std::string> out;
  for (const auto v : variables) out.emplace_back(slug(v));
  return out;
}

std::vector<std::string> keys(const std::vector<ombrix_core::FieldSelector>& selectors) {
  std::vector<std::string> out;
  for (const auto& s : selectors) out.push_back(s.key());
  return out;
}

// Returns the message of a thrown std::exception. A call that returns normally gives "no failure",
// so comparing with an expected message also fails when nothing was thrown. Exceptions of other
// types pass through to the test framework.
std::string failure(auto call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no failure";
}

// Six spellings give three slugs: the four middle ones all name the 2 m temperature and collapse
// into its first appearance. Case, blanks, repeated dashes and brackets do not matter, and aliases
// such as t2m and hot_dry_windy resolve too.
TEST(PointVariables, SpellingsResolveInFirstAppearanceOrder) {
  EXPECT_EQ(slugs(resolve_variables(std::vector<std::string>{
                " Wind-Gust (10m) ", "TEMP 2M C", "Temperature_2m_C", "temperature--2m--c", "t2m", "hot_dry_windy"})),
            (std::vector<std::string>{"wind_gust_10m_ms", "temperature_2m_c", "hdw"}));
  // An empty list means the default set, not nothing. The 10 m wind component stays out of it and
  // has to be asked for by name.
  const auto defaults = slugs(resolve_variables({}));
  EXPECT_EQ(defaults.size(), 16u);
  EXPECT_EQ(defaults[7], "precip_hourly_mm");
  EXPECT_EQ(std::count(defaults.begin(), defaults.end(), "wind_u_10m_ms"), 0);
  // An empty name, separators alone, stray punctuation and a non-ASCII letter are all refused. The
  // valid t2m in front shows that one bad name fails the whole list, and the message quotes the
  // spelling as it was given.
  for (const std::string bad : {"", "___", "t2m!x", "\xc3\xa9"}) {
    EXPECT_EQ(failure([&] { resolve_variables(std::vector<std::string>{"t2m", bad}); }),
              "unsupported point-timeseries variable '" + bad + "'");
  }
}

TEST(PointVariables, SelectorsAndFetchHours) {
  // One variable can need several fields: a single wind component asks for both, and hdw for six.
  // The third case shows that the selectors do not follow the request order, and the fourth that
  // hourly and accumulated precipitation share one field, which is listed once.
  const std::pair<std::vector<V>, std::vector<std::string>> cases[] = {
      {{V::WindU10mMs}, {"u_wind_10m_agl", "v_wind_10m_agl"}},
      {{V::Hdw},
       {"temperature_2m_agl", "dewpoint_2m_agl", "relative_humidity_2m_agl", "u_wind_10m_agl", "v_wind_10m_agl",
        "pressure_surface"}},
      {{V::MslpHpa, V::Temperature2mC}, {"temperature_2m_agl", "pressure_reduced_to_mean_sea_level_mean_sea_level"}},
      {{V::PrecipHourlyMm, V::CloudHighPct, V::PrecipAccumMm},
       {"total_precipitation_surface", "high_cloud_cover_entire_atmosphere"}},
  };
  for (const auto& [variables, expected] : cases) EXPECT_EQ(keys(selectors_for_variables(variables)), expected);

  const std::vector<std::uint16_t> hours = {3, 0, 3};
  // Hours come back sorted and without repeats: 3, 0, 3 becomes 0, 3.
  EXPECT_EQ(fetch_hours_for_variables(hours, std::vector<V>{V::Temperature2mC}), (std::vector<std::uint16_t>{0, 3}));
  // Hourly precipitation is the difference of two running totals, so hour 3 also brings in hour 2.
  // Hour 0 has no predecessor and adds nothing; subtracting one from it in an unsigned type would
  // wrap.
  EXPECT_EQ(fetch_hours_for_variables(hours, std::vector<V>{V::PrecipHourlyMm}), (std::vector<std::uint16_t>{0, 2, 3}));
}

TEST(PointSeries, ValidTimesAndEarlyRefusals) {
  // The sum runs over a leap day: 29 February 18:00 plus 30 hours is 2 March 00:00. The next case
  // crosses the end of a year.
  EXPECT_EQ(valid_time_parts("20240229", 18, 30), "2024-03-02T00:00:00Z");
  EXPECT_EQ(valid_time_parts("20231231", 23, 1), "2024-01-01T00:00:00Z");
  // 2024 is a leap year, yet its February ends on the 29th, so eight digits alone do not make a
  // valid date.
  EXPECT_EQ(failure([] { valid_time_parts("20240230", 0, 0); }), "invalid cycle date '20240230', expected YYYYMMDD");
  EXPECT_EQ(failure([] { valid_time_parts("20240101", 24, 0); }), "invalid cycle hour 24, expected 0..23");

  // Refused before any run is resolved or anything downloaded (no archive is reachable here).
  PointTimeseriesRequest request;
  // The same request is carried through the refusals below, and each step replaces the field that
  // was refused before, so every message belongs to the fault just put in.
  request.date_yyyymmdd = "20240610";
  request.cycle_utc = 18;
  EXPECT_EQ(failure([&] { sample_point_timeseries(request); }),
            "point timeseries request requires at least one forecast hour");
  request.forecast_hours = {0, 49};
  EXPECT_EQ(failure([&] { sample_point_timeseries(request); }),
            "forecast hour 49 is beyond the longest hrrr forecast (48 hours)");
  request.forecast_hours = {0};
  request.point = {std::numeric_limits<double>::quiet_NaN(), 0.0};
  // rfind with position 0 tests for a prefix only, which leaves the rest of the message, with the
  // printed coordinates, free.
  EXPECT_EQ(failure([&] { sample_point_timeseries(request); }).rfind("point coordinates must be finite numbers", 0), 0u);
  request.point = {-90.5, 0.0};
  EXPECT_EQ(failure([&] { sample_point_timeseries(request); }), "point latitude -90.5 is outside -90..90");
}

TEST(NearestPoint, WrapsLongitudesWeightsAndBreaksTiesLow) {
  const std::vector<float> lats = {10.0f, 10.0f, 10.0f};
  // Without wrapping, the third point would win for a longitude of 179.9: it lies 0.9 degrees
  // away, while the first would seem to lie 359.8 away.
  const std::vector<float> lons = {-179.9f, 1.0f, 179.0f};
  EXPECT_EQ(nearest_index(lats, lons, 10.0, 179.9), 0u);  // 0.2 degrees across the date line, not 359.8
  // Both points are exactly one degree from the equator, so the lower index has to win; this keeps
  // the chosen grid point the same from run to run.
  const std::vector<float> tie_lats = {1.0f, -1.0f};
  const std::vector<float> tie_lons = {0.0f, 0.0f};
  EXPECT_EQ(nearest_index(tie_lats, tie_lons, 0.0, 0.0), 0u);
  // The cosine of 89.9 degrees is only about 0.0017, so the expected 0.2 is a lower bound on the
  // weight: longitude differences still count next to the pole.
  EXPECT_DOUBLE_EQ(longitude_weight(89.9), 0.2);
  // Comparisons with NaN are false, so a search that took the first distance as its best without
  // checking it would never let go of index 0.
  const std::vector<float> nan_first = {std::numeric_limits<float>::quiet_NaN(), 5.0f};
  EXPECT_EQ(nearest_index(nan_first, tie_lons, 5.0, 0.0), 1u);
}

// Builds an hour that holds just the listed fields. Leaving a field out is how a test presents a
// missing input, and a selector given twice keeps its last value.
HourSamples samples_of(std::uint16_t hour, std::initializer_list<std::pair<ombrix_core::FieldSelector, double>> values) {
  HourSamples s;
  s.forecast_hour = hour;
  s.valid_time_utc = "t";
  for (const auto& [k, v] : values) s.values[k] = v;
  return s;
}

// Tells two kinds of absence apart: a name the hour does not list records a test failure, while a
// listed name without a value returns an empty optional quietly.
std::optional<double> value_of(const PointTimeseriesHour& hour, std::string_view name) {
  for (const auto& [k, v] : hour.values) {
    if (k == name) return v;
  }
  ADD_FAILURE() << name;
  return std::nullopt;
}

TEST(ReportHour, DerivedValuesAndTheirMissingInputs) {
  const std::vector<V> all = {V::Temperature2mC, V::Dewpoint2mC, V::RelativeHumidity2mPct, V::WindSpeed10mMs,
                              V::WindDirection10mDeg, V::PrecipHourlyMm, V::MslpHpa, V::Wetbulb2mC, V::Vpd2mHpa,
                              V::Hdw};
  // Calm air, RH 50 at 20 C without a dewpoint field, no surface pressure but a sea-level one.
  const auto now = samples_of(6, {{sel::temperature_2m(), 293.15}, {sel::relative_humidity_2m(), 50.0},
                                  {sel::u_wind_10m(), 0.0}, {sel::v_wind_10m(), 0.0},
                                  {sel::total_precipitation(), 4.0}, {sel::mslp(), 101300.0}});
  // The total drops from 5.0 at hour 5 to 4.0 at hour 6, so the plain difference would be -1.
  const auto before = samples_of(5, {{sel::total_precipitation(), 5.0}});
  const auto hour = build_report_hour(now, &before, all);
  EXPECT_NEAR(*value_of(hour, "temperature_2m_c"), 20.0, 1e-9);
  // Derived from temperature and relative humidity, since the samples hold no dewpoint field; 50
  // percent at 20 C gives about 9.27 C.
  EXPECT_NEAR(*value_of(hour, "dewpoint_2m_c"), 9.27, 0.01);
  EXPECT_DOUBLE_EQ(*value_of(hour, "wind_speed_10m_ms"), 0.0);
  // Still air has no direction of its own. The report gives 180 rather than listing the value as
  // missing.
  EXPECT_DOUBLE_EQ(*value_of(hour, "wind_direction_10m_deg"), 180.0);
  EXPECT_DOUBLE_EQ(*value_of(hour, "precip_hourly_mm"), 0.0);  // a total that fell is no negative rain
  // The field is in pascals and the report in hectopascals: 101300 / 100 = 1013.
  EXPECT_DOUBLE_EQ(*value_of(hour, "mslp_hpa"), 1013.0);
  EXPECT_TRUE(value_of(hour, "wetbulb_2m_c").has_value());  // from the sea-level pressure
  // The index multiplies by the wind speed, so calm air makes it zero, which is a value and not a
  // missing one.
  EXPECT_DOUBLE_EQ(*value_of(hour, "hdw"), 0.0);
  EXPECT_TRUE(hour.missing.empty());

  // A humidity of zero has no finite dewpoint, because the formula takes its logarithm, so the
  // values built on the dewpoint go missing with it. Wind and sea-level pressure are simply not
  // supplied.
  const auto dry = samples_of(0, {{sel::temperature_2m(), 293.15}, {sel::relative_humidity_2m(), 0.0},
                                  {sel::total_precipitation(), -1.0}});
  const auto dry_hour = build_report_hour(dry, nullptr, all);
  // Missing names follow the order of the requested variables. Temperature, humidity and
  // precipitation are absent from the list because they still have values.
  EXPECT_EQ(dry_hour.missing, (std::vector<std::string>{"dewpoint_2m_c", "wind_speed_10m_ms", "wind_direction_10m_deg",
                                                         "mslp_hpa", "wetbulb_2m_c", "vpd_2m_hpa", "hdw"}));
  // Hour 0 needs no earlier total, so a null predecessor is fine here; its own total of -1 is
  // raised to 0.
  EXPECT_DOUBLE_EQ(*value_of(dry_hour, "precip_hourly_mm"), 0.0);
  // At hour 3 without the hour before, the total since the start must not pass for one hour of
  // rain, so the value stays empty. The name must still be listed, or value_of() would record a
  // failure.
  EXPECT_FALSE(value_of(build_report_hour(samples_of(3, {{sel::total_precipitation(), 1.0}}), nullptr, all),
                        "precip_hourly_mm"));
}

TEST(ReportJson, MemberOrderSortedValuesAndOmittedLists) {
  PointTimeseriesReport report;
  report.run = {ombrix_core::ModelId::Hrrr, "20240610", 18, ombrix_core::SourceId::Aws, "sfc"};
  report.point = {39.7, -104.9};
  report.variables = descriptors(std::vector<V>{V::WindSpeed10mMs, V::CloudLowPct});
  PointTimeseriesHour hour;
  hour.forecast_hour = 1;
  hour.valid_time_utc = "2024-06-10T19:00:00Z";
  // Cell 7 in rows of 3 columns: i = 7 % 3 = 1 and j = 7 / 3 = 2, which the parsed report must
  // show below.
  hour.grid_point = grid_point_at(7, 3, 39.7f, -104.9f, 0.5);
  // JSON has no infinity, so this value must be written as null just like the empty one. The names
  // are put in reverse order to show that the writer sorts them.
  hour.values = {{"wind_speed_10m_ms", std::numeric_limits<double>::infinity()}, {"cloud_low_pct", std::nullopt}};
  hour.missing = {"cloud_low_pct"};
  report.hours = {hour};
  const std::string text = to_json_text(report);
  // The ordered variant keeps members as they stand in the text; the plain json type would sort
  // the keys and hide a wrong order.
  const auto j = nlohmann::ordered_json::parse(text);
  std::vector<std::string> top;
  for (const auto& [k, v] : j.items()) top.push_back(k);
  // The list of blockers is empty at this point, and an empty one is left out of the report
  // altogether.
  EXPECT_EQ(top, (std::vector<std::string>{"schema_version", "run", "point", "method", "variables", "hours", "total_ms"}));
  EXPECT_EQ(j["run"]["model"], "Hrrr");
  EXPECT_EQ(j["run"]["source"], "Aws");
  // The grid point holds a float, and 39.7f widened to double is 39.70000076293945. Rounding it
  // back to 39.7 on output would change this text.
  EXPECT_NE(text.find("\"lat_deg\": 39.70000076293945"), std::string::npos);
  EXPECT_LT(text.find("\"cloud_low_pct\": null"), text.find("\"wind_speed_10m_ms\": null"));
  EXPECT_EQ(j["hours"][0]["grid_point"]["i"], 1);
  EXPECT_EQ(j["hours"][0]["grid_point"]["j"], 2);

  // A blocker tied to no hour and no variable writes explicit nulls. Searching the raw text also
  // pins the two-space indentation.
  report.blockers = {{std::nullopt, std::nullopt, "why"}};
  EXPECT_NE(to_json_text(report).find("\"forecast_hour\": null,\n      \"variable\": null,\n      \"reason\": \"why\""),
            std::string::npos);

  PointTimeseriesGridStoreBuildReport built;
  // In a build report with nothing in it, fetches stays as an empty array while blockers
  // disappears, so readers must treat the two differently.
  const auto b = nlohmann::ordered_json::parse(to_json_text(built));
  EXPECT_TRUE(b["fetches"].is_array());
  EXPECT_FALSE(b.contains("blockers"));
  EXPECT_EQ(b["bounds"].begin().key(), "west_lon_deg");
}

TEST(GridStore, IdsTellStoresApart) {
  const PointTimeseriesRun run{ombrix_core::ModelId::Hrrr, "20240501", 12, ombrix_core::SourceId::Aws, "sfc"};
  std::vector<std::uint16_t> hours;
  for (std::uint16_t h = 0; h <= 18; ++h) hours.push_back(h);
  const std::vector<V> variables = {V::Temperature2mC, V::Hdw};
  // Consecutive hours fold into one range, so 0 to 18 reads f000-f018.
  EXPECT_EQ(grid_store_id(run, {-105, -100, 35, 40}, hours, variables),
            "hrrr:20240501:12:aws:-105.000:-100.000:35.000:40.000:f000-f018:temperature_2m_c,hdw");
  // Three decimals would print -105.0004 as -105.000 and give two different boxes the same id, so
  // more digits appear when they are needed. The unsorted hours 18, 0, 6, 7 are sorted before they
  // are folded into ranges.
  EXPECT_EQ(grid_store_id(run, {-105.0004, -100, 35, 40}, {18, 0, 6, 7}, variables),
            "hrrr:20240501:12:aws:-105.0004:-100.000:35.000:40.000:f000-f000,f006-f007,f018-f018:temperature_2m_c,hdw");
}

TEST(GridStore, BoundsAreCheckedBeforeAnyDownload) {
  // Bounds are given as west, east, south, north. The NaN case needs a check of its own, because
  // every ordering comparison with NaN is false and the other tests would let it through.
  const std::pair<Bounds, std::string> cases[] = {
      {{-95, -100, 30, 40}, "bounds west -95 is east of east -100; a box across the antimeridian is not supported"},
      {{-100, -95, 40, 30}, "bounds south 40 is north of north 30"},
      {{-100, -95, -91, 30}, "bounds latitudes must lie within -90..90"},
      {{-100, std::numeric_limits<double>::quiet_NaN(), 30, 40}, "bounds must be finite numbers"},
  };
  for (const auto& [bounds, message] : cases) {
    PointTimeseriesGridStoreRequest request;
    // Date, cycle and hour are valid, so the box is the only reason left for a refusal.
    request.date_yyyymmdd = "20240610";
    request.cycle_utc = 18;
    request.forecast_hours = {0};
    request.bounds = bounds;
    EXPECT_EQ(failure([&] { build_point_timeseries_grid_store(request); }), message);
  }
}

// The size check runs on counts alone, before a value is kept: a box over the whole full-size
// HRRR grid for 12 fields and 49 hours is refused without holding its 4.5 GB.
TEST(GridStore, EstimatedSizeAboveTheLimitIsRefused) {
  struct Case {
    std::uint64_t points, fields, hours;
    const char* failure;  // nullptr: accepted
  };
  // The estimate is points * (16 + 4 * fields * hours). For the first case that is 1905141 * (16 +
  // 4 * 12 * 49) = 1905141 * 2368 = 4511373888. In the last, 2^62 * 48 is a multiple of 2^64, so
  // an unchecked 64-bit product would wrap to 0 and be accepted.
  const Case cases[] = {
      {1799ull * 1059, 12, 49,
       "point timeseries grid store would hold about 4511373888 bytes (1905141 grid points, 12 fields, 49 hours), "
       "more than the limit of 2147483648 bytes; choose a smaller box, fewer hours or fewer variables"},
      {1ull << 26, 1, 4, nullptr},  // 16 + 4 * 4 bytes per point: exactly 2 GiB
      {(1ull << 26) + 1, 1, 4,
       "point timeseries grid store would hold about 2147483680 bytes (67108865 grid points, 1 fields, 4 hours), "
       "more than the limit of 2147483648 bytes; choose a smaller box, fewer hours or fewer variables"},
      {1ull << 62, 8, 1,
       "point timeseries grid store would hold about more than 2^64 bytes (4611686018427387904 grid points, 8 "
       "fields, 1 hours), more than the limit of 2147483648 bytes; choose a smaller box, fewer hours or fewer "
       "variables"},
  };
  for (const auto& c : cases) {
    const auto text = failure([&] { check_store_estimate(c.points, c.fields, c.hours); });
    EXPECT_EQ(text, c.failure ? c.failure : "no failure") << c.points;
  }
}

// A 2 x 2 store on a one-degree grid holding hours 5 and 6.
PointTimeseriesGridStore small_store() {
  PointTimeseriesGridStore store;
  store.run = {ombrix_core::ModelId::Hrrr, "20240610", 18, ombrix_core::SourceId::Aws, "sfc"};
  store.variables = {V::PrecipHourlyMm, V::Temperature2mC};
  // Hour 5 is loaded but not requested: it is there for the hourly precipitation of hour 6.
  store.requested_forecast_hours = {6};
  store.loaded_forecast_hours = {5, 6};
  // Indices refer to the full grid of 10 columns, so 12 is column 2 of row 1. The coordinates and
  // each field's values use the same four positions, and these arrays must stay in step.
  store.grid_indices = {11, 12, 21, 22};
  store.lats = {41, 41, 40, 40};
  store.lons = {-101, -100, -101, -100};
  store.grid_nx = 10;
  store.grid_spacing_deg = 0.76;  // one degree of longitude at 40 N, scaled
  for (const std::uint16_t h : {5, 6}) {
    GridStoreHour hour;
    hour.forecast_hour = h;
    hour.valid_time_utc = valid_time_parts("20240610", 18, h);
    // Totals grow by 1, 2, 3 and 4 per hour at the four points, so an hourly amount shows which
    // point was read.
    hour.values[sel::total_precipitation()] = {1.0f * h, 2.0f * h, 3.0f * h, 4.0f * h};
    hour.values[sel::temperature_2m()] = {280, std::numeric_limits<float>::quiet_NaN(), 282, 283};
    store.hours.emplace(h, hour);
  }
  return store;
}

TEST(GridStore, SamplingFromMemory) {
  const auto store = small_store();
  // (40.9, -100.1) is closest to the corner at (41, -100), the second position in the store.
  const auto report = sample_point_timeseries_grid_store(store, ombrix_core::PointSampleMethod::Nearest,
                                                         std::nullopt, 40.9, -100.1);
  ASSERT_EQ(report.hours.size(), 1u);  // the requested hours, not the loaded ones
  const auto& six = report.hours[0];
  EXPECT_EQ(six.grid_point->grid_index, 12u);
  EXPECT_EQ(six.grid_point->i, 2u);
  EXPECT_EQ(six.grid_point->j, 1u);
  // The second point has 2 * 6 = 12 at hour 6 and 2 * 5 = 10 at hour 5, which leaves 2.
  EXPECT_DOUBLE_EQ(*value_of(six, "precip_hourly_mm"), 2.0);
  EXPECT_EQ(six.missing, std::vector<std::string>{"temperature_2m_c"});  // NaN kept in the store, missing here

  // Hour 4 was never loaded. It is still reported with its grid point, and both variables are
  // listed as missing instead of the call failing.
  const auto four = sample_point_timeseries_grid_store(store, ombrix_core::PointSampleMethod::Nearest,
                                                       std::vector<std::uint16_t>{4}, 40.0, -101.0);
  EXPECT_EQ(four.hours[0].grid_point->grid_index, 21u);
  EXPECT_EQ(four.hours[0].missing.size(), 2u);

  EXPECT_EQ(failure([&] {
              sample_point_timeseries_grid_store(store, ombrix_core::PointSampleMethod::InverseDistance4, std::nullopt,
                                                 40.5, -100.5);
            }),
            "point timeseries grid store currently supports nearest sampling only");
  // Half a spacing beyond the box still takes the edge point; two spacings beyond are refused.
  EXPECT_NO_THROW(sample_point_timeseries_grid_store(store, ombrix_core::PointSampleMethod::Nearest, std::nullopt,
                                                     41.4, -100.0));
  EXPECT_EQ(failure([&] {
              sample_point_timeseries_grid_store(store, ombrix_core::PointSampleMethod::Nearest, std::nullopt, 43.0,
                                                 -100.0);
            }).rfind("point (43, -100) lies outside the store's box", 0),
            0u);
  // Only the indices are cleared while the coordinates stay, so emptiness must be judged by the
  // index list.
  auto empty = store;
  empty.grid_indices.clear();
  EXPECT_EQ(failure([&] {
              sample_point_timeseries_grid_store(empty, ombrix_core::PointSampleMethod::Nearest, std::nullopt, 40, -100);
            }),
            "point timeseries grid store contains no grid points");
}

}  // namespace
}  // namespace ombrix_products::point_timeseries
