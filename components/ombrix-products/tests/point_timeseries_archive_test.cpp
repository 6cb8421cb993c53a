#include <gtest/gtest.h>

#include "model_archive.hpp"
#include "ombrix_products/point_timeseries/grid_store.hpp"
#include "ombrix_products/point_timeseries/sampling.hpp"
#include "temp_folder.hpp"

namespace ombrix_products::point_timeseries {
namespace {

using testing_archive::archive;

// The archive's HRRR 18z run holds hours 6 and 7 only: hourly precipitation at hour 6 needs the
// missing hour 5, whose failed download becomes a blocker while the other hours still load.
TEST(PointTimeseriesArchive, DirectSeriesAndWarmedStoreAgree) {
  archive().server().reset();
  const testing::TempFolder cache;
  PointTimeseriesRequest request;
  request.date_yyyymmdd = testing_archive::kDate;
  request.cycle_utc = 18;
  request.forecast_hours = {7, 6};
  request.source = ombrix_core::SourceId::Aws;
  request.point = {39.0, -98.0};
  request.variables = {"precip_hourly_mm", "t2m", "u10"};
  request.cache_dir = cache.path();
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

}  // namespace
}  // namespace ombrix_products::point_timeseries
