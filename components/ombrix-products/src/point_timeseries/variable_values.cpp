// The value of every point variable in one report hour, from the hour's samples.
#include <algorithm>
#include <cmath>

#include "ombrix_calc/derived.hpp"
#include "ombrix_products/point_timeseries/sampling.hpp"

namespace ombrix_products::point_timeseries {
namespace {

using V = PointVariable;
namespace sel = selectors;

constexpr double kKelvin = 273.15;
constexpr double kMagnusA = 17.67;
constexpr double kMagnusB = 243.5;
constexpr double kMagnusE0 = 6.112;

// Magnus formula for temperature in degC. At 0 the exponent vanishes and the result is kMagnusE0,
// 6.112 hPa; at 20 it is about 23.37 hPa.
double saturation_vapour_pressure_hpa(double t_c) { return kMagnusE0 * std::exp(kMagnusA * t_c / (t_c + kMagnusB)); }

bool finite_positive(double v) { return std::isfinite(v) && v > 0.0; }

// Dewpoint in degC: the model's, else from temperature and relative humidity.
std::optional<double> dewpoint_c(const DerivedPointState& s) {
  if (const auto td = s.value(sel::dewpoint_2m())) return *td - kKelvin;
  const auto t = s.value(sel::temperature_2m());
  const auto rh = s.value(sel::relative_humidity_2m());
  if (!t || !rh) return std::nullopt;
  const double e = saturation_vapour_pressure_hpa(*t - kKelvin) * std::clamp(*rh, 0.0, 100.0) / 100.0;
  // Zero humidity gives zero vapour pressure, which has no logarithm and so no dewpoint.
  if (!finite_positive(e)) return std::nullopt;
  // This inverts the Magnus formula. At 20 degC and 50 % humidity e is about 11.69 hPa, l is about
  // 0.648, and the dewpoint is 243.5 * 0.648 / (17.67 - 0.648), about 9.27 degC.
  const double l = std::log(e / kMagnusE0);
  return kMagnusB * l / (kMagnusA - l);
}

// Prefers the model's humidity, limited to 0..100, and otherwise takes the ratio of vapour
// pressures at dewpoint and temperature. It reads the dewpoint field directly and not through
// dewpoint_c, which would itself start from humidity.
std::optional<double> relative_humidity_pct(const DerivedPointState& s) {
  if (const auto rh = s.value(sel::relative_humidity_2m())) return std::clamp(*rh, 0.0, 100.0);
  const auto t = s.value(sel::temperature_2m());
  const auto td = s.value(sel::dewpoint_2m());
  if (!t || !td) return std::nullopt;
  const double es = saturation_vapour_pressure_hpa(*t - kKelvin);
  // Written as a negation so that NaN is rejected too.
  if (!(es > 0.0)) return std::nullopt;
  // A dewpoint slightly above the temperature would give more than 100 %, hence the cap.
  return std::min(100.0 * saturation_vapour_pressure_hpa(*td - kKelvin) / es, 100.0);
}

struct Wind {
  double u;
  double v;
};

// One component alone says nothing reliable about speed or direction, so both are required.
std::optional<Wind> wind(const DerivedPointState& s) {
  const auto u = s.value(sel::u_wind_10m());
  const auto v = s.value(sel::v_wind_10m());
  if (!u || !v) return std::nullopt;
  return Wind{*u, *v};
}

// Model precipitation is a running total, so the hour's amount is its total minus that of the hour
// before: 5.0 mm after 3.5 mm gives 1.5 mm. Hour 0 has nothing before it and reports its own
// total. If the previous hour or its field is absent the result is missing, not zero. A total that
// falls gives 0.
std::optional<double> hourly_precipitation(const DerivedPointState& s, const HourSamples& samples,
                                           const HourSamples* previous) {
  const auto a = s.value(sel::total_precipitation());
  if (!a) return std::nullopt;
  if (samples.forecast_hour == 0) return std::max(*a, 0.0);
  if (previous == nullptr) return std::nullopt;
  const auto found = previous->values.find(sel::total_precipitation());
  if (found == previous->values.end()) return std::nullopt;
  return std::max(*a - found->second, 0.0);
}

// Turns stored samples into the units each variable's name promises. The state is not const
// because surface_thermo caches its result in it.
std::optional<double> variable_value(V v, DerivedPointState& s, const HourSamples& samples, const HourSamples* previous) {
  // The offset is added before the factor is applied: 300.15 K becomes 27 degC with offset
  // -273.15, and 101325 Pa becomes 1013.25 hPa with factor 0.01.
  auto scaled = [](std::optional<double> x, double offset, double factor) -> std::optional<double> {
    if (!x) return std::nullopt;
    return (*x + offset) * factor;
  };
  switch (v) {
    case V::Temperature2mC: return scaled(s.value(sel::temperature_2m()), -kKelvin, 1.0);
    case V::Dewpoint2mC: return dewpoint_c(s);
    case V::RelativeHumidity2mPct: return relative_humidity_pct(s);
    case V::WindU10mMs: return s.value(sel::u_wind_10m());
    case V::WindV10mMs: return s.value(sel::v_wind_10m());
    case V::WindSpeed10mMs: {
      const auto w = wind(s);
      if (!w) return std::nullopt;
      return std::sqrt(w->u * w->u + w->v * w->v);
    }
    case V::WindDirection10mDeg: {
      const auto w = wind(s);
      if (!w) return std::nullopt;
      // Both components are negated because the direction reported is where the wind comes from. A
      // wind with u = 5 and v = 0 blows from the west: atan2 gives -90, and adding 360 makes it
      // 270.
      const double deg = std::atan2(-w->u, -w->v) * 57.29577951308232;
      return deg < 0.0 ? deg + 360.0 : deg;
    }
    case V::WindGust10mMs: return s.value(sel::wind_gust());
    case V::PrecipAccumMm: return s.value(sel::total_precipitation());
    case V::PrecipHourlyMm: return hourly_precipitation(s, samples, previous);
    case V::CloudLowPct: return s.value(sel::low_cloud());
    case V::CloudMiddlePct: return s.value(sel::middle_cloud());
    case V::CloudHighPct: return s.value(sel::high_cloud());
    case V::MslpHpa: return scaled(s.value(sel::mslp()), 0.0, 0.01);
    case V::Wetbulb2mC: {
      const auto t = s.surface_thermo();
      if (!t) return std::nullopt;
      return t->wet_bulb_c;
    }
    case V::Vpd2mHpa: {
      const auto t = s.surface_thermo();
      if (!t) return std::nullopt;
      return t->vpd_hpa;
    }
    case V::FireWeatherComposite: {
      const auto t = s.surface_thermo();
      if (!t) return std::nullopt;
      return t->fire_weather_composite;
    }
    case V::Hdw: {
      const auto t = s.surface_thermo();
      const auto w = wind(s);
      if (!t || !w) return std::nullopt;
      // Vapour pressure deficit in hPa times wind speed in m/s, so 20 hPa with 10 m/s gives 200.
      return t->vpd_hpa * std::sqrt(w->u * w->u + w->v * w->v);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<double> DerivedPointState::value(const ombrix_core::FieldSelector& selector) const {
  const auto found = samples_.values.find(selector);
  if (found == samples_.values.end()) return std::nullopt;
  return found->second;
}

// The outer optional tells whether the work was tried and the inner one whether it succeeded, so
// several derived variables share a single computation per hour.
std::optional<DerivedPointState::Thermo> DerivedPointState::surface_thermo() {
  if (thermo_) return *thermo_;
  // Recorded before the early returns, so that a failed attempt is remembered and not repeated for
  // the next variable.
  thermo_ = std::optional<Thermo>{};
  auto p = value(sel::surface_pressure());
  // Sea-level pressure stands in when the hour has no surface pressure sample.
  if (!p) p = value(sel::mslp());
  const auto t = value(sel::temperature_2m());
  if (!p || !t) return std::nullopt;
  const auto td = dewpoint_c(*this);
  if (!td) return std::nullopt;
  const double e = saturation_vapour_pressure_hpa(*td);
  // Keeps the vapour pressure above zero and just below the air pressure, so the division that
  // follows has a positive denominator.
  const double e_bounded = std::min(std::max(e, 1e-10), std::max(*p / 100.0 - 1e-6, 1e-6));
  // Mixing ratio in kg/kg. With 100000 Pa and a dewpoint of 9.27 degC, e is about 11.69 hPa and q
  // about 0.622 * 11.69 / 988.3, or 0.0074.
  const double q = 0.622 * e_bounded / std::max(*p / 100.0 - e_bounded, 1e-6);
  const auto w = wind(*this);
  if (!w) return std::nullopt;
  const double psfc[] = {*p}, t2[] = {*t}, q2[] = {q}, u10[] = {w->u}, v10[] = {w->v};
  const ombrix_calc::SurfaceInputs inputs{psfc, t2, q2, u10, v10};
  // The point is passed as a 1 by 1 grid, which is why each output is read at index 0.
  const auto computed = ombrix_calc::derived::compute_surface_thermo(1, 1, inputs);
  if (!computed) return std::nullopt;
  const auto& out = computed.value();
  thermo_ = Thermo{out.wet_bulb_temperature_c[0], out.vapor_pressure_deficit_hpa[0], out.fire_weather_composite[0]};
  return *thermo_;
}

// One state serves all variables of the hour, which is what makes the cached thermodynamics pay
// off. The previous hour may be null; only hourly precipitation uses it.
PointTimeseriesHour build_report_hour(const HourSamples& samples, const HourSamples* previous,
                                      std::span<const PointVariable> variables) {
  PointTimeseriesHour hour;
  hour.forecast_hour = samples.forecast_hour;
  hour.valid_time_utc = samples.valid_time_utc;
  hour.grid_point = samples.grid_point;
  DerivedPointState state(samples);
  for (const PointVariable v : variables) {
    auto value = variable_value(v, state, samples, previous);
    // A value the formulas could not make finite is as missing as one without inputs.
    if (value && !std::isfinite(*value)) value.reset();
    // A missing variable is named here and also keeps its place among the values with an empty
    // value, so values always line up with the requested variables.
    if (!value) hour.missing.emplace_back(slug(v));
    hour.values.emplace_back(std::string(slug(v)), value);
  }
  return hour;
}

// Builds an hour without samples in the same shape as build_report_hour, so readers need no
// special case for it.
PointTimeseriesHour missing_report_hour(std::uint16_t forecast_hour, std::string valid_time,
                                        std::optional<PointTimeseriesGridPoint> grid_point,
                                        std::span<const PointVariable> variables) {
  PointTimeseriesHour hour;
  hour.forecast_hour = forecast_hour;
  hour.valid_time_utc = std::move(valid_time);
  hour.grid_point = grid_point;
  for (const PointVariable v : variables) {
    hour.values.emplace_back(std::string(slug(v)), std::nullopt);
    hour.missing.emplace_back(slug(v));
  }
  return hour;
}

}  // namespace ombrix_products::point_timeseries
