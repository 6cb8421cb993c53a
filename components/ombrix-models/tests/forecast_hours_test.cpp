/*
 * Checks the forecast hours that models offer at given cycle hours, comparing the size, last
 * value, order and sampled members of each list with a table.
 */
#include <gtest/gtest.h>

#include "ombrix_models/registry.hpp"

namespace ombrix_models {
namespace {

using ombrix_core::ModelId;

struct Schedule {
  ModelId model;
  std::uint8_t cycle_hour;
  std::size_t count;
  std::uint16_t last;
  std::vector<std::uint16_t> present;
  std::vector<std::uint16_t> absent;
};

TEST(SupportedForecastHours, ScheduleOfEveryModel) {
  // Counts are written as sums where the step changes: GFS has 121 hourly values up to 120, then
  // (384 - 120) / 3 = 88 more, and ECMWF has 49 three-hourly values up to 144, then (360 - 144) /
  // 6 = 36 more.
  const Schedule cases[] = {
      {ModelId::Hrrr, 0, 49, 48, {0, 1, 18, 30, 48}, {49}},
      {ModelId::Hrrr, 6, 49, 48, {47}, {}},
      {ModelId::Hrrr, 3, 19, 18, {0, 18}, {19, 30}},
      {ModelId::Gfs, 0, 121 + 88, 384, {0, 119, 120, 123, 381, 384}, {121, 122, 124, 385}},
      {ModelId::Gfs, 5, 209, 384, {}, {}},
      {ModelId::EcmwfOpenData, 0, 49 + 36, 360, {0, 3, 144, 150, 156, 360}, {1, 147, 153}},
      {ModelId::EcmwfOpenData, 12, 85, 360, {}, {}},
      {ModelId::EcmwfOpenData, 6, 49, 144, {141, 144}, {150}},
      {ModelId::EcmwfOpenData, 18, 49, 144, {}, {}},
      {ModelId::RrfsA, 7, 61, 60, {0, 60}, {61}},
      {ModelId::WrfGdex, 23, 24, 23, {0, 23}, {24}},
  };
  for (const auto& c : cases) {
    const auto hours = supported_forecast_hours(c.model, c.cycle_hour);
    // Fatal on a mismatch, because back() on an empty list would be undefined.
    ASSERT_EQ(hours.size(), c.count) << c.model.slug() << " " << int(c.cycle_hour);
    EXPECT_EQ(hours.back(), c.last);
    EXPECT_TRUE(std::is_sorted(hours.begin(), hours.end()));
    for (auto h : c.present) EXPECT_TRUE(std::binary_search(hours.begin(), hours.end(), h)) << h;
    for (auto h : c.absent) EXPECT_FALSE(std::binary_search(hours.begin(), hours.end(), h)) << h;
  }
  // An hour at which the model has no cycle gives an empty list, not an error.
  EXPECT_TRUE(supported_forecast_hours(ModelId::EcmwfOpenData, 3).empty());
}

}  // namespace
}  // namespace ombrix_models
