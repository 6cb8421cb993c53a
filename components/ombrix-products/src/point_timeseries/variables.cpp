/*
 * Turns the variable names of a request into PointVariable values, and those into the model fields
 * and hours that have to be read. A static table holds the slug, label, units and accepted
 * spellings, and the lookups in both directions go through it. Resolved variables then drive two
 * separate choices: selectors_for_variables lists the fields, and fetch_hours_for_variables the
 * hours, including earlier ones needed for differencing. The selector functions also serve as the
 * keys under which samples are stored and found again. Product names and fetch patterns depend on
 * the model and not on the variables.
 */
#include "ombrix_products/point_timeseries/variables.hpp"

#include <algorithm>
#include <array>
#include <set>

#include <fmt/format.h>

#include "ombrix_core/text.hpp"
#include "ombrix_products/error.hpp"

namespace ombrix_products::point_timeseries {
namespace {

using ombrix_core::CanonicalField;
using ombrix_core::FieldSelector;
using ombrix_core::VerticalSelector;
using V = PointVariable;

// Spellings must be written in the form normalize_variable_name produces, lower case with single
// underscores, or they can never match. The array size has to grow before a row can take a seventh
// spelling.
struct VariableRow {
  std::string_view slug;
  std::string_view label;
  std::string_view units;
  std::array<std::string_view, 6> spellings;  // unused slots stay empty
};

// A row's position is the numeric value of its PointVariable, so rows and enumerators must be
// added or moved together. Too many rows fail to compile, but a missing one only leaves an empty
// row at the end. Each slug also appears among its own spellings, so a name taken from a report is
// accepted in a request.
constexpr std::array<VariableRow, kPointVariableCount> kVariables = {{
    {"temperature_2m_c", "2 m Temperature", "degC",
     {"t2m", "t2m_c", "temp_2m", "temp_2m_c", "temperature_2m", "temperature_2m_c"}},
    {"dewpoint_2m_c", "2 m Dewpoint", "degC", {"td2m", "td2m_c", "dewpoint_2m", "2m_dewpoint", "dewpoint_2m_c"}},
    {"wetbulb_2m_c", "2 m Wet Bulb", "degC", {"tw2m", "tw2m_c", "wetbulb_2m", "wet_bulb_2m", "wetbulb_2m_c"}},
    {"relative_humidity_2m_pct", "2 m Relative Humidity", "%",
     {"rh2m", "rh_2m", "relative_humidity_2m", "relative_humidity_2m_pct"}},
    {"wind_u_10m_ms", "10 m U Wind", "m/s", {"u10", "u10m", "wind_u_10m", "wind_u_10m_ms"}},
    {"wind_v_10m_ms", "10 m V Wind", "m/s", {"v10", "v10m", "wind_v_10m", "wind_v_10m_ms"}},
    {"wind_speed_10m_ms", "10 m Wind Speed", "m/s",
     {"wspd10m", "wind_speed_10m", "10m_wind_speed", "wind_speed_10m_ms"}},
    {"wind_direction_10m_deg", "10 m Wind Direction", "degrees",
     {"wdir10m", "wind_direction_10m", "10m_wind_direction", "wind_direction_10m_deg"}},
    {"wind_gust_10m_ms", "10 m Wind Gust", "m/s", {"gust", "wind_gust_10m", "10m_wind_gust", "wind_gust_10m_ms"}},
    {"precip_accum_mm", "Accumulated Precipitation", "mm", {"qpf_accum", "total_qpf", "precip_accum", "precip_accum_mm"}},
    {"precip_hourly_mm", "Hourly Precipitation", "mm",
     {"qpf_1h", "qpf_hourly", "hourly_qpf", "precip_hourly", "precip_hourly_mm"}},
    {"cloud_low_pct", "Low Cloud Cover", "%", {"lcc", "cloud_low", "low_cloud", "cloud_low_pct"}},
    {"cloud_middle_pct", "Middle Cloud Cover", "%",
     {"mcc", "cloud_mid", "cloud_middle", "cloud_mid_pct", "cloud_middle_pct"}},
    {"cloud_high_pct", "High Cloud Cover", "%", {"hcc", "cloud_high", "high_cloud", "cloud_high_pct"}},
    {"mslp_hpa", "Mean Sea-Level Pressure", "hPa", {"mslp", "mslp_hpa", "mean_sea_level_pressure"}},
    {"vpd_2m_hpa", "2 m Vapor Pressure Deficit", "hPa", {"vpd", "vpd_2m", "vpd_2m_hpa", "vapor_pressure_deficit_2m"}},
    {"hdw", "Hot-Dry-Windy Index", "unitless", {"hdw", "hot_dry_windy"}},
    {"fire_weather_composite", "Fire Weather Composite", "unitless", {"fwc", "fire_weather_composite"}},
}};

// The index is not checked, so the argument must be a real enumerator.
const VariableRow& row(PointVariable v) { return kVariables[static_cast<std::size_t>(v)]; }

// Letters lower-cased, letters and digits kept, every run of anything else one "_", no "_" at the ends.
std::string normalize_variable_name(std::string_view text) {
  const std::string_view trimmed = ombrix_core::trim_unicode_whitespace(text);
  std::string out;
  for (const char c : trimmed) {
    // The ranges are spelled out so that the result does not depend on the locale. Bytes of
    // non-ASCII characters match none of them and act as separators.
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum) {
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    } else if (out.empty() || out.back() != '_') {
      out += '_';
    }
  }
  const auto first = out.find_first_not_of('_');
  // Text with no letter or digit yields an empty name, which resolve_variables rejects.
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of('_') - first + 1);
}

bool any_of(std::span<const PointVariable> variables, std::initializer_list<PointVariable> wanted) {
  return std::any_of(variables.begin(), variables.end(),
                     [&](PointVariable v) { return std::find(wanted.begin(), wanted.end(), v) != wanted.end(); });
}

FieldSelector at(CanonicalField field, VerticalSelector level) { return FieldSelector{field, level}; }

}  // namespace

// The views returned by these three functions point at string literals in the table, so they stay
// valid for the life of the program.
std::string_view slug(PointVariable variable) { return row(variable).slug; }
std::string_view label(PointVariable variable) { return row(variable).label; }
std::string_view units(PointVariable variable) { return row(variable).units; }

std::vector<PointTimeseriesVariableDescriptor> descriptors(std::span<const PointVariable> variables) {
  std::vector<PointTimeseriesVariableDescriptor> out;
  out.reserve(variables.size());
  for (const PointVariable v : variables) out.push_back({std::string(slug(v)), label(v), units(v)});
  return out;
}

// Everything in the table except the separate u and v wind components, which must be asked for by
// name. The order here is the order in the report.
std::vector<PointVariable> default_variables() {
  return {V::Temperature2mC, V::Dewpoint2mC,          V::Wetbulb2mC,    V::RelativeHumidity2mPct,
          V::WindSpeed10mMs, V::WindDirection10mDeg,  V::WindGust10mMs, V::PrecipHourlyMm,
          V::PrecipAccumMm,  V::CloudLowPct,          V::CloudMiddlePct, V::CloudHighPct,
          V::MslpHpa,        V::Vpd2mHpa,             V::Hdw,           V::FireWeatherComposite};
}

// An empty list means the defaults. Otherwise variables keep the order of first mention and
// repeats are dropped, so "t2m" followed by "temp_2m" gives one temperature. A single unknown name
// rejects the whole request, and the message quotes it as the caller wrote it.
std::vector<PointVariable> resolve_variables(std::span<const std::string> names) {
  if (names.empty()) return default_variables();
  std::vector<PointVariable> out;
  for (const std::string& name : names) {
    const std::string key = normalize_variable_name(name);
    std::optional<PointVariable> found;
    // The scan stops at the first row that matches, so a spelling placed in two rows would always
    // resolve to the earlier one.
    for (std::size_t i = 0; i < kVariables.size() && !found && !key.empty(); ++i) {
      for (const std::string_view spelling : kVariables[i].spellings) {
        // Unused slots are empty strings and must not count as spellings.
        if (!spelling.empty() && spelling == key) found = static_cast<PointVariable>(i);
      }
    }
    if (!found) throw ProductsError::other(fmt::format("unsupported point-timeseries variable '{}'", name));
    if (std::find(out.begin(), out.end(), *found) == out.end()) out.push_back(*found);
  }
  return out;
}

// Keeps first-seen order and drops repeats. Several variables share inputs, and the linear search
// is cheap for a list this short.
void push_selector(std::vector<FieldSelector>& list, const FieldSelector& selector) {
  if (std::find(list.begin(), list.end(), selector) == list.end()) list.push_back(selector);
}

namespace selectors {
// These functions are used both to request fields and to look up samples in variable_values.cpp.
// Changing a field or level here therefore changes both sides together, whereas a selector built
// by hand elsewhere could miss the stored key.
FieldSelector temperature_2m() { return at(CanonicalField::Temperature, VerticalSelector::height_above_ground_m(2)); }
FieldSelector dewpoint_2m() { return at(CanonicalField::Dewpoint, VerticalSelector::height_above_ground_m(2)); }
FieldSelector relative_humidity_2m() {
  return at(CanonicalField::RelativeHumidity, VerticalSelector::height_above_ground_m(2));
}
FieldSelector u_wind_10m() { return at(CanonicalField::UWind, VerticalSelector::height_above_ground_m(10)); }
FieldSelector v_wind_10m() { return at(CanonicalField::VWind, VerticalSelector::height_above_ground_m(10)); }
FieldSelector surface_pressure() { return at(CanonicalField::Pressure, VerticalSelector::surface()); }
FieldSelector wind_gust() { return at(CanonicalField::WindGust, VerticalSelector::height_above_ground_m(10)); }
FieldSelector total_precipitation() { return at(CanonicalField::TotalPrecipitation, VerticalSelector::surface()); }
FieldSelector low_cloud() { return at(CanonicalField::LowCloudCover, VerticalSelector::entire_atmosphere()); }
FieldSelector middle_cloud() { return at(CanonicalField::MiddleCloudCover, VerticalSelector::entire_atmosphere()); }
FieldSelector high_cloud() { return at(CanonicalField::HighCloudCover, VerticalSelector::entire_atmosphere()); }
FieldSelector mslp() { return at(CanonicalField::PressureReducedToMeanSeaLevel, VerticalSelector::mean_sea_level()); }
}  // namespace selectors

// Lists the inputs of the variables and not the variables themselves, since several are computed.
// Dewpoint alone, for instance, asks for temperature, dewpoint and relative humidity.
std::vector<FieldSelector> selectors_for_variables(std::span<const PointVariable> variables) {
  std::vector<FieldSelector> out;
  if (any_of(variables, {V::Temperature2mC, V::Dewpoint2mC, V::Wetbulb2mC, V::RelativeHumidity2mPct, V::Vpd2mHpa,
                         V::Hdw, V::FireWeatherComposite})) {
    push_selector(out, selectors::temperature_2m());
  }
  if (any_of(variables,
             {V::Dewpoint2mC, V::Wetbulb2mC, V::RelativeHumidity2mPct, V::Vpd2mHpa, V::Hdw, V::FireWeatherComposite})) {
    // Dewpoint and humidity are requested together because either can be derived from the other
    // with temperature, which covers a file that holds only one of them.
    push_selector(out, selectors::dewpoint_2m());
    push_selector(out, selectors::relative_humidity_2m());
  }
  // Speed and direction are worked out from both components, so the two are always requested as a
  // pair.
  if (any_of(variables,
             {V::WindU10mMs, V::WindV10mMs, V::WindSpeed10mMs, V::WindDirection10mDeg, V::Hdw, V::FireWeatherComposite})) {
    push_selector(out, selectors::u_wind_10m());
    push_selector(out, selectors::v_wind_10m());
  }
  if (any_of(variables, {V::Wetbulb2mC, V::Vpd2mHpa, V::Hdw, V::FireWeatherComposite})) {
    push_selector(out, selectors::surface_pressure());
  }
  for (const PointVariable v : variables) {
    switch (v) {
      case V::WindGust10mMs: push_selector(out, selectors::wind_gust()); break;
      case V::PrecipAccumMm:
      // Both precipitation variables read the same running total; the hourly amount is differenced
      // later, in hourly_precipitation.
      case V::PrecipHourlyMm: push_selector(out, selectors::total_precipitation()); break;
      case V::CloudLowPct: push_selector(out, selectors::low_cloud()); break;
      case V::CloudMiddlePct: push_selector(out, selectors::middle_cloud()); break;
      case V::CloudHighPct: push_selector(out, selectors::high_cloud()); break;
      case V::MslpHpa: push_selector(out, selectors::mslp()); break;
      // Variables without a case here had their fields added by the group tests above.
      default: break;
    }
  }
  return out;
}

// Hourly precipitation needs the total of the hour before, so that hour is added. Requested hours
// 6, 3, 6 become 2, 3, 5, 6 with it and 3, 6 without it. The set makes the result ascending and
// free of repeats, and the greatest hour never changes.
std::vector<std::uint16_t> fetch_hours_for_variables(std::span<const std::uint16_t> forecast_hours,
                                                     std::span<const PointVariable> variables) {
  const bool hourly = std::find(variables.begin(), variables.end(), V::PrecipHourlyMm) != variables.end();
  std::set<std::uint16_t> hours;
  for (const std::uint16_t h : forecast_hours) {
    hours.insert(h);
    // Hour 0 has no earlier hour, and subtracting one would wrap to 65535.
    if (hourly && h > 0) hours.insert(static_cast<std::uint16_t>(h - 1));
  }
  return {hours.begin(), hours.end()};
}

// The name returned is stored in the run and used both for the availability search and for loading
// each hour, so the two always concern the same product.
std::string_view surface_product(ombrix_core::ModelId model) {
  switch (model) {
    case ombrix_core::ModelId::Hrrr: return "sfc";
    case ombrix_core::ModelId::Gfs: return "pgrb2.0p25";
    case ombrix_core::ModelId::EcmwfOpenData: return "oper";
    case ombrix_core::ModelId::RrfsA: return "nat-na";
    case ombrix_core::ModelId::WrfGdex: return "d612005-hist2d";
  }
  // Reached only by a model without a case above; a new model needs its own case or it silently
  // gets "sfc".
  return "sfc";
}

// Only the HRRR "sfc" product has a list; any other pair gets an empty one. Each entry joins a
// GRIB field abbreviation and its level. Together they cover every field in the selectors
// namespace, with two levels for gust and three abbreviations for sea-level pressure, so a
// selector added there should be considered here too.
std::vector<std::string> fetch_patterns(ombrix_core::ModelId model, std::string_view product) {
  if (model != ombrix_core::ModelId::Hrrr || product != "sfc") return {};
  return {"PRES:surface",          "APCP:surface",          "TMP:2 m above ground",  "DPT:2 m above ground",
          "RH:2 m above ground",   "UGRD:10 m above ground", "VGRD:10 m above ground", "GUST:surface",
          "GUST:10 m above ground", "MSLMA:mean sea level",  "PRMSL:mean sea level",  "MSLET:mean sea level",
          "LCDC:low cloud layer",  "MCDC:middle cloud layer", "HCDC:high cloud layer"};
}

}  // namespace ombrix_products::point_timeseries
