/*
 * Checks sample_field_point, which reads a field at a latitude and longitude from the nearest grid
 * point or from four neighbours weighted by distance. Several tests share a 3 x 3 grid whose
 * values equal their indices, so a result tells which point it came from; others build tiny or
 * empty grids for longitude wrap, the poles and ties. In a blend the weights must sum to 1 and
 * reproduce the returned value, and a neighbour without a usable value gets weight 0 as long as
 * another has one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ombrix_core/sampling.hpp"

namespace ombrix_core {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A 3 x 3 grid, rows north to south at 41, 40, 39 N; columns at -101, -100, -99.
LatLonGrid small_grid() {
  // Latitude is the outer loop, so an index is 3 * row + column: (40, -100) is row 1, column 1,
  // index 4.
  std::vector<float> lat, lon;
  for (float la : {41.f, 40.f, 39.f}) {
    for (float lo : {-101.f, -100.f, -99.f}) {
      lat.push_back(la);
      lon.push_back(lo);
    }
  }
  return LatLonGrid::new_grid(3, 3, lat, lon);
}

const std::vector<float> kValues = {0, 1, 2, 3, 4, 5, 6, 7, 8};

// An inverse distance has no finite value at distance zero, so an exact hit must come back as one
// sample of weight 1, not as a blend of four.
TEST(SampleFieldPoint, PointOnAGridPointIsThatPointForBothMethods) {
  for (auto method : {PointSampleMethod::Nearest, PointSampleMethod::InverseDistance4}) {
    const auto s = sample_field_point(small_grid(), kValues, method, 40.0, -100.0);
    ASSERT_EQ(s.samples.size(), 1u);
    EXPECT_EQ(s.samples[0].index, 4u);
    EXPECT_EQ(s.samples[0].weight, 1.0);
    EXPECT_EQ(s.value, 4.0f);
    EXPECT_EQ(s.method, method);
  }
}

TEST(SampleFieldPoint, NearestPicksTheClosestPoint) {
  // The offsets to (39, -99) are 0.2 and 0.1 degrees; that is row 2, column 2, index 8.
  const auto s = sample_field_point(small_grid(), kValues, PointSampleMethod::Nearest, 39.2, -99.1);
  ASSERT_EQ(s.samples.size(), 1u);
  EXPECT_EQ(s.samples[0].index, 8u);
  EXPECT_EQ(s.samples[0].lat, 39.0);
  EXPECT_EQ(s.value, 8.0f);
  // The result repeats the requested position, while each sample carries its grid point's own.
  EXPECT_EQ(s.lat_deg, 39.2);
}

TEST(SampleFieldPoint, InverseDistanceBlendsFourNeighboursNearestFirst) {
  // With longitude scaled by cos(39.75) = 0.77, the squared distances are about 0.10 for index 4,
  // 0.39 for 5, 0.60 for 7 and 0.90 for 8.
  const auto s = sample_field_point(small_grid(), kValues, PointSampleMethod::InverseDistance4, 39.75, -99.75);
  ASSERT_EQ(s.samples.size(), 4u);
  EXPECT_EQ(s.samples[0].index, 4u);  // (40, -100) is the nearest
  double total = 0.0, blended = 0.0;
  for (const auto& sample : s.samples) {
    total += sample.weight;
    blended += sample.weight * *sample.value;
  }
  EXPECT_NEAR(total, 1.0, 1e-12);
  EXPECT_NEAR(*s.value, blended, 1e-5);
  EXPECT_GT(s.samples[0].weight, s.samples[3].weight);
}

TEST(SampleFieldPoint, NaNNeighbourGetsZeroWeightAndOthersRenormalise) {
  std::vector<float> values = kValues;
  values[4] = kNaN;
  const auto s = sample_field_point(small_grid(), values, PointSampleMethod::InverseDistance4, 39.75, -99.75);
  ASSERT_EQ(s.samples.size(), 4u);
  // The NaN point keeps its place as the nearest sample; only its weight is taken away.
  EXPECT_EQ(s.samples[0].index, 4u);
  EXPECT_EQ(s.samples[0].weight, 0.0);
  double total = 0.0, blended = 0.0;
  for (const auto& sample : s.samples) {
    total += sample.weight;
    // Zero times NaN is still NaN, so a sample of weight 0 has to be left out of the sum.
    if (sample.weight > 0) blended += sample.weight * *sample.value;
  }
  EXPECT_NEAR(total, 1.0, 1e-12);
  ASSERT_TRUE(s.value);
  EXPECT_NEAR(*s.value, blended, 1e-5);
}

// With no finite neighbour there is nothing to renormalise over, so the weights still sum to 1 and
// only the value is absent.
TEST(SampleFieldPoint, AllNeighboursNaNLeavesNoValueButKeepsWeights) {
  const std::vector<float> values(9, kNaN);
  const auto s = sample_field_point(small_grid(), values, PointSampleMethod::InverseDistance4, 39.75, -99.75);
  EXPECT_FALSE(s.value);
  double total = 0.0;
  for (const auto& sample : s.samples) total += sample.weight;
  EXPECT_NEAR(total, 1.0, 1e-12);
}

TEST(SampleFieldPoint, LongitudeDifferencesWrapAcrossTheAntimeridian) {
  auto grid = LatLonGrid::new_grid(2, 1, {10.f, 10.f}, {179.9f, -170.0f});
  // From -179.9 to 179.9 is 0.2 degrees across the antimeridian and 359.8 without wrapping; the
  // other point is 9.9 away and would then win.
  const auto s = sample_field_point(grid, std::vector<float>{1.f, 2.f}, PointSampleMethod::Nearest, 10.0, -179.9);
  EXPECT_EQ(s.samples[0].index, 0u);
}

TEST(SampleFieldPoint, LongitudeScaleNeverDropsBelowOneFifthNearThePoles) {
  // At 89.9 N the cosine is ~0.0017: without the floor both points would tie with the latitude offset.
  auto grid = LatLonGrid::new_grid(2, 1, {89.9f, 89.8f}, {30.0f, 0.0f});
  // Without the floor point 0 would score about (0.0017 * 30)^2 = 0.003, below point 1's 0.01, and
  // would be picked.
  const auto s = sample_field_point(grid, std::vector<float>{1.f, 2.f}, PointSampleMethod::Nearest, 89.9, 0.0);
  // Point 0: dlat 0, dlon 30 -> (0.2 * 30)^2 = 36; point 1: dlat ~0.1 -> ~0.01.
  EXPECT_EQ(s.samples[0].index, 1u);
}

TEST(SampleFieldPoint, EqualScoresKeepTheLowerIndex) {
  auto grid = LatLonGrid::new_grid(2, 1, {0.f, 0.f}, {-1.f, 1.f});
  // Both points lie exactly one degree away, so only the tie rule decides.
  const auto s = sample_field_point(grid, std::vector<float>{5.f, 7.f}, PointSampleMethod::Nearest, 0.0, 0.0);
  EXPECT_EQ(s.samples[0].index, 0u);
  EXPECT_EQ(s.value, 5.0f);
}

TEST(SampleFieldPoint, EmptyGridGivesNoSamples) {
  const auto s = sample_field_point(LatLonGrid{}, {}, PointSampleMethod::InverseDistance4, 1.0, 2.0);
  EXPECT_TRUE(s.samples.empty());
  EXPECT_FALSE(s.value);
  EXPECT_EQ(s.lon_deg, 2.0);
}

TEST(SampleFieldPoint, ValuesShorterThanTheGridTakeNoPart) {
  const std::vector<float> values = {0, 1, 2, 3, 4};  // indices 5..8 have no value
  // The four nearest are indices 4, 5, 7 and 8. The last three lie past the end of the values, yet
  // are still listed, with no value and weight 0.
  const auto s = sample_field_point(small_grid(), values, PointSampleMethod::InverseDistance4, 39.6, -99.4);
  ASSERT_EQ(s.samples.size(), 4u);
  for (const auto& sample : s.samples) {
    if (sample.index >= values.size()) {
      EXPECT_FALSE(sample.value);
      EXPECT_EQ(sample.weight, 0.0);
    }
  }
  EXPECT_EQ(s.value, 4.0f);  // only index 4 holds a value among the four nearest
}

}  // namespace
}  // namespace ombrix_core
