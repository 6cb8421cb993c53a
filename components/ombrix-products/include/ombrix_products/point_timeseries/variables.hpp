#pragma once

// The surface variables of a point time series (a meteogram's rows): their
// slugs and spellings, the model fields each needs, and which forecast hours
// must be fetched to compute them.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ombrix_core/field.hpp"
#include "ombrix_core/ids.hpp"

namespace ombrix_products::point_timeseries {

enum class PointVariable : std::uint8_t {
  Temperature2mC,
  Dewpoint2mC,
  Wetbulb2mC,
  RelativeHumidity2mPct,
  WindU10mMs,
  WindV10mMs,
  WindSpeed10mMs,
  WindDirection10mDeg,
  WindGust10mMs,
  PrecipAccumMm,
  PrecipHourlyMm,
  CloudLowPct,
  CloudMiddlePct,
  CloudHighPct,
  MslpHpa,
  Vpd2mHpa,
  Hdw,
  FireWeatherComposite,
};
inline constexpr std::size_t kPointVariableCount = 18;

std::string_view slug(PointVariable variable);
std::string_view label(PointVariable variable);
std::string_view units(PointVariable variable);

struct PointTimeseriesVariableDescriptor {
  std::string slug;
  std::string_view label;
  std::string_view units;
};

std::vector<PointTimeseriesVariableDescriptor> descriptors(std::span<const PointVariable> variables);

// The 16 variables of a request that names none (all but the two wind components).
std::vector<PointVariable> default_variables();

// Caller text to variables, first appearance kept; an empty list is the default set.
// Throws ProductsError "unsupported point-timeseries variable '{}'" (the text as given).
std::vector<PointVariable> resolve_variables(std::span<const std::string> names);

// Appends unless an equal selector is already listed.
void push_selector(std::vector<ombrix_core::FieldSelector>& selectors, const ombrix_core::FieldSelector& selector);

std::vector<ombrix_core::FieldSelector> selectors_for_variables(std::span<const PointVariable> variables);

// The requested hours and, for hourly precipitation, each hour before them; ascending, once each.
std::vector<std::uint16_t> fetch_hours_for_variables(std::span<const std::uint16_t> forecast_hours,
                                                     std::span<const PointVariable> variables);

// The native product read for every forecast hour of a series.
std::string_view surface_product(ombrix_core::ModelId model);

// Index patterns of the HRRR "sfc" fetch (empty for every other model and product: whole file).
std::vector<std::string> fetch_patterns(ombrix_core::ModelId model, std::string_view product);

// The selectors the series reads, by name.
namespace selectors {
ombrix_core::FieldSelector temperature_2m();
ombrix_core::FieldSelector dewpoint_2m();
ombrix_core::FieldSelector relative_humidity_2m();
ombrix_core::FieldSelector u_wind_10m();
ombrix_core::FieldSelector v_wind_10m();
ombrix_core::FieldSelector surface_pressure();
ombrix_core::FieldSelector wind_gust();
ombrix_core::FieldSelector total_precipitation();
ombrix_core::FieldSelector low_cloud();
ombrix_core::FieldSelector middle_cloud();
ombrix_core::FieldSelector high_cloud();
ombrix_core::FieldSelector mslp();
}  // namespace selectors

}  // namespace ombrix_products::point_timeseries
