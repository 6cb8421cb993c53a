#include <gtest/gtest.h>

#include <chrono>
#include <numeric>
#include <thread>

#include "model_archive.hpp"
#include "ombrix_io/archive_access.hpp"
#include "ombrix_products/point_timeseries/grid_store.hpp"
#include "ombrix_products/point_timeseries/sampling.hpp"
#include "silent_server.hpp"
#include "temp_folder.hpp"

namespace ombrix_products::point_timeseries {
namespace {

using testing_archive::archive;

// A series of the archive's HRRR 18z run from AWS, cached under `cache`.
PointTimeseriesRequest series_request(const std::string& date, std::vector<std::uint16_t> hours,
                                      ombrix_core::GeoPoint point, std::vector<std::string> variables,
                                      const std::filesystem::path& cache) {
  PointTimeseriesRequest request;
  request.date_yyyymmdd = date;
  request.cycle_utc = 18;
  request.forecast_hours = std::move(hours);
  request.source = ombrix_core::SourceId::Aws;
  request.point = point;
  request.variables = std::move(variables);
  request.cache_dir = cache;
  return request;
}

// The archive's HRRR 18z run holds hours 6 and 7 only: hourly precipitation at hour 6 needs the
// missing hour 5, whose failed download becomes a blocker while the other hours still load.
TEST(PointTimeseriesArchive, DirectSeriesAndWarmedStoreAgree) {
  archive().server().reset();
  const testing::TempFolder cache;
  const auto request =
      series_request(testing_archive::kDate, {7, 6}, {39.0, -98.0}, {"precip_hourly_mm", "t2m", "u10"}, cache.path());
  const auto direct = sample_point_timeseries(request);

  ASSERT_EQ(direct.fetches.size(), 2u);
  EXPECT_EQ(direct.fetches[0].forecast_hour, 6);
  EXPECT_EQ(direct.fetches[1].forecast_hour, 7);
  ASSERT_EQ(direct.blockers.size(), 1u);
  EXPECT_EQ(direct.blockers[0].forecast_hour, 5);
  ASSERT_EQ(direct.hours.size(), 2u);
  EXPECT_EQ(direct.hours[0].forecast_hour, 7);
  EXPECT_TRUE(direct.hours[0].missing.empty());
  EXPECT_EQ(direct.hours[1].missing, std::vector<std::string>{"precip_hourly_mm"});
  ASSERT_TRUE(direct.hours[0].grid_point && direct.hours[1].grid_point);
  EXPECT_EQ(direct.hours[0].grid_point->grid_index, direct.hours[1].grid_point->grid_index);

  PointTimeseriesGridStoreRequest warm;
  warm.date_yyyymmdd = testing_archive::kDate;
  warm.cycle_utc = 18;
  warm.forecast_hours = {6, 7};
  warm.source = ombrix_core::SourceId::Aws;
  warm.bounds = {-101.0, -95.0, 36.0, 42.0};
  warm.variables = request.variables;
  warm.cache_dir = cache.path();
  const auto [store, built] = build_point_timeseries_grid_store(warm);
  EXPECT_EQ(built.loaded_forecast_hours, (std::vector<std::uint16_t>{6, 7}));
  EXPECT_GT(built.grid_points, 0u);
  // The second read of each hour is served by the field cache.
  for (const auto& fetch : built.fetches) EXPECT_EQ(fetch.selected_field_cache_hits, 4u);

  const auto sampled = sample_point_timeseries_grid_store(store, ombrix_core::PointSampleMethod::Nearest,
                                                          std::vector<std::uint16_t>{7, 6}, 39.0, -98.0);
  ASSERT_EQ(sampled.hours.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(sampled.hours[i].grid_point->grid_index, direct.hours[i].grid_point->grid_index);
    EXPECT_EQ(sampled.hours[i].values, direct.hours[i].values);
    EXPECT_EQ(sampled.hours[i].missing, direct.hours[i].missing);
  }
}

// A series answered from the caches reads one value per cached field at the nearest point:
// the second call after the records settle verifies them whole, the third reads the values
// alone. Every answer is the one the first call decoded from the downloaded files, and the
// inverse-distance method, which needs whole fields, agrees with its own first answer too.
TEST(PointTimeseriesArchive, WarmCacheSeriesReadsTheSameValues) {
  archive().server().reset();
  const testing::TempFolder cache;
  auto request = series_request(testing_archive::kDate, {6, 7}, {37.3, -99.1},
                                {"t2m", "td2m", "wspd10m", "precip_accum", "lcc", "mslp"}, cache.path());
  for (const auto method : {ombrix_core::PointSampleMethod::Nearest, ombrix_core::PointSampleMethod::InverseDistance4}) {
    request.method = method;
    const auto first = sample_point_timeseries(request);
    ASSERT_EQ(first.hours.size(), 2u);
    ASSERT_TRUE(first.hours[0].missing.empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    for (int call = 0; call < 2; ++call) {
      const auto again = sample_point_timeseries(request);
      for (const auto& fetch : again.fetches) EXPECT_EQ(fetch.selected_field_cache_misses, 0u);
      ASSERT_EQ(again.hours.size(), 2u);
      for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(again.hours[i].values, first.hours[i].values) << "call " << call << " hour " << i;
        EXPECT_EQ(again.hours[i].grid_point->grid_index, first.hours[i].grid_point->grid_index);
      }
    }
  }
}

// A run whose hour 7 comes on a coarser grid than hour 6. The direct series finds the nearest
// point on each hour's own grid; a store keeps indices of the first hour's grid, which would name
// other places on the second, so that hour is refused with a blocker and not stored.
TEST(PointTimeseriesArchive, LaterHourOnAnotherGrid) {
  constexpr const char* kDate = "20240612";
  const std::vector<std::string> runs = {
      std::string(" --date ") + kDate + " --model hrrr --cycles 18 --hours 6 --files sfc --sources aws --nx 48 --ny 29",
      std::string(" --date ") + kDate + " --model hrrr --cycles 18 --hours 7 --files sfc --sources aws --nx 40 --ny 24",
  };
  std::filesystem::copy(testing_archive::written_archive("point_grid_change_archive", runs), archive().root(),
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::skip_existing);
  const testing::TempFolder cache;

  const auto request = series_request(kDate, {6, 7}, {39.0, -98.0}, {"t2m"}, cache.path());
  const auto direct = sample_point_timeseries(request);
  EXPECT_TRUE(direct.blockers.empty());
  ASSERT_EQ(direct.hours.size(), 2u);
  ASSERT_TRUE(direct.hours[0].grid_point && direct.hours[1].grid_point);
  EXPECT_NE(direct.hours[0].grid_point->grid_index, direct.hours[1].grid_point->grid_index);
  EXPECT_TRUE(direct.hours[1].missing.empty());

  PointTimeseriesGridStoreRequest warm;
  warm.date_yyyymmdd = kDate;
  warm.cycle_utc = 18;
  warm.forecast_hours = {6, 7};
  warm.source = ombrix_core::SourceId::Aws;
  warm.bounds = {-101.0, -95.0, 36.0, 42.0};
  warm.variables = request.variables;
  warm.cache_dir = cache.path();
  const auto [store, built] = build_point_timeseries_grid_store(warm);
  EXPECT_EQ(built.loaded_forecast_hours, std::vector<std::uint16_t>{6});
  ASSERT_EQ(built.blockers.size(), 1u);
  EXPECT_EQ(built.blockers[0].forecast_hour, 7);
  EXPECT_FALSE(built.blockers[0].variable.has_value());
  EXPECT_EQ(built.blockers[0].reason, "hour grid differs from the store grid");
  const auto sampled = sample_point_timeseries_grid_store(store, ombrix_core::PointSampleMethod::Nearest, std::nullopt,
                                                          39.0, -98.0);
  ASSERT_EQ(sampled.hours.size(), 2u);
  EXPECT_EQ(sampled.hours[0].values, direct.hours[0].values);
  EXPECT_EQ(sampled.hours[1].missing, std::vector<std::string>{"temperature_2m_c"});
}

// A source that takes connections and never answers: the series asks it about once per hour
// load running side by side, not once per hour, and every hour's blocker names it.
TEST(PointTimeseriesArchive, AStalledSourceIsAskedOnceForTheWholeSeries) {
  archive();
  ombrix_test::SilentServer silent;
  const ombrix_test::SourceAt aws(ombrix_core::ModelId::Hrrr, ombrix_core::SourceId::Aws, silent.base() + "/aws");
  const testing::TempFolder cache;
  std::vector<std::uint16_t> hours(18);
  std::iota(hours.begin(), hours.end(), std::uint16_t{0});
  auto request = series_request(testing_archive::kDate, hours, {39.0, -98.0}, {"t2m"}, cache.path());
  // Limits of about a second, so that the stall is short.
  ombrix_io::ArchiveLimits limits;
  limits.connect = std::chrono::seconds(1);
  limits.no_progress = {1024, std::chrono::seconds(1)};
  request.archive = ombrix_io::ArchiveAccess(limits);

  const auto series = sample_point_timeseries(request);
  ASSERT_EQ(series.blockers.size(), hours.size());
  const std::string host = "127.0.0.1:" + std::to_string(silent.port());
  for (const auto& blocker : series.blockers) EXPECT_NE(blocker.reason.find(host), std::string::npos) << blocker.reason;
  EXPECT_LE(silent.connections(), 4u);  // the hours load four at a time
  EXPECT_TRUE(series.fetches.empty());
}

}  // namespace
}  // namespace ombrix_products::point_timeseries
