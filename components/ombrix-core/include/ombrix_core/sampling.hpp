#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "ombrix_core/grid.hpp"

namespace ombrix_core {

enum class PointSampleMethod { Nearest, InverseDistance4 };

// "nearest", "inverse_distance4": the names used in requests and reports.
std::string_view text_form(PointSampleMethod method);

// One contributing grid point.
struct FieldPointSample {
  std::optional<float> value;  // absent when the index is beyond the value list
  std::size_t index = 0;       // row-major grid index
  double lat = 0.0;
  double lon = 0.0;
  double weight = 0.0;
};

struct FieldPointSampling {
  std::vector<FieldPointSample> samples;  // nearest first
  std::optional<float> value;             // absent when no sample holds a finite value
  double lat_deg = 0.0;
  double lon_deg = 0.0;
  PointSampleMethod method = PointSampleMethod::Nearest;
};

// The field's value at a point: the nearest grid point, or the four nearest
// weighted by inverse squared distance. Works on any grid, curvilinear ones
// included, by scanning every point with an approximate planar distance
// (longitude differences wrapped and scaled by the cosine of the latitude).
// Never fails; a value list shorter than the grid is tolerated.
FieldPointSampling sample_field_point(const LatLonGrid& grid, std::span<const float> values,
                                      PointSampleMethod method, double lat_deg, double lon_deg);

}  // namespace ombrix_core
