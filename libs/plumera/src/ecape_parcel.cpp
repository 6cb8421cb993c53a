// The whole parcel model: validation, start, two ascents and the closed form.
#include "plumera/ecape_parcel.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "pass_parts.hpp"
#include "plumera/parcel_steps.hpp"
#include "plumera/saturation.hpp"

namespace plumera {

namespace {

constexpr double kDefaultMixedLayerDepthPa = 10000.0;
constexpr double kDefaultInflowBottomM = 0.0;
constexpr double kDefaultInflowTopM = 1000.0;

struct ColumnInput {
  std::span<const double> height, pressure, temperature, dewpoint, u, v;
};

std::vector<double> humidity_from_dewpoints(const ColumnInput& in) {
  std::vector<double> q(in.height.size());
  for (std::size_t i = 0; i < q.size(); ++i) {
    q[i] = specific_humidity_from_dewpoint(in.dewpoint[i], in.pressure[i]);
  }
  return q;
}

bool lengths_match(const ColumnInput& in) {
  const std::size_t n = in.height.size();
  return in.pressure.size() == n && in.temperature.size() == n && in.dewpoint.size() == n &&
         in.u.size() == n && in.v.size() == n;
}

// Level by level from the bottom: finiteness, then height, then pressure order.
std::optional<EcapeParcelError> first_invalid_level(const ColumnInput& in,
                                                    std::span<const double> humidity) {
  for (std::size_t i = 0; i < in.height.size(); ++i) {
    if (!std::isfinite(in.height[i]) || !std::isfinite(in.pressure[i]) ||
        !std::isfinite(in.temperature[i]) || !std::isfinite(humidity[i]) ||
        !std::isfinite(in.u[i]) || !std::isfinite(in.v[i])) {
      return EcapeParcelError::NonFiniteValue;
    }
    if (i == 0) continue;
    if (!(in.height[i] > in.height[i - 1])) return EcapeParcelError::HeightNotIncreasing;
    if (!(in.pressure[i] < in.pressure[i - 1])) return EcapeParcelError::PressureNotDecreasing;
  }
  return std::nullopt;
}

bool finite_if_given(const std::optional<double>& value) { return !value || std::isfinite(*value); }

// The options a caller can get wrong, checked before any ascent.
std::optional<EcapeParcelError> first_invalid_option(const EcapeParcelOptions& o) {
  const bool all_finite = finite_if_given(o.origin_pressure_pa) && finite_if_given(o.origin_height_m) &&
                          finite_if_given(o.mixed_layer_depth_pa) && finite_if_given(o.inflow_bottom_m) &&
                          finite_if_given(o.inflow_top_m) && finite_if_given(o.storm_u_ms) &&
                          finite_if_given(o.storm_v_ms) && finite_if_given(o.entrainment_rate);
  if (!all_finite) return EcapeParcelError::OptionOutOfRange;
  if (o.entrainment_rate && !(*o.entrainment_rate >= 0.0 && *o.entrainment_rate <= kMaxEntrainmentRate)) {
    return EcapeParcelError::OptionOutOfRange;
  }
  if (o.mixed_layer_depth_pa && !(*o.mixed_layer_depth_pa > 0.0)) return EcapeParcelError::OptionOutOfRange;
  if (o.inflow_bottom_m.value_or(kDefaultInflowBottomM) > o.inflow_top_m.value_or(kDefaultInflowTopM)) {
    return EcapeParcelError::OptionOutOfRange;
  }
  return std::nullopt;
}

Result<ParcelStart, EcapeParcelError> choose_start(const EnvironmentColumn& column,
                                                   const EcapeParcelOptions& options) {
  if (options.origin_pressure_pa) return parcel_start_at_pressure(column, *options.origin_pressure_pa);
  if (options.origin_height_m) return parcel_start_at_height(column, *options.origin_height_m);
  return reference_parcel_start(column, options.parcel_type,
                                options.mixed_layer_depth_pa.value_or(kDefaultMixedLayerDepthPa));
}

StormMotion choose_storm_motion(const EnvironmentColumn& column, const EcapeParcelOptions& options) {
  if (options.storm_u_ms && options.storm_v_ms) {
    return StormMotion{*options.storm_u_ms, *options.storm_v_ms};
  }
  return storm_motion_from_profile(column, options.storm_motion_type);
}

// 0 keeps condensate; 1 and 2 remove it; other values by parity.
bool removes_condensate(std::uint8_t adiabat) {
  if (adiabat == 0) return false;
  if (adiabat == 1 || adiabat == 2) return true;
  return adiabat % 2 == 1;
}

struct Pass {
  CapeCinLfcEl summary;
  EcapeNcapeRecord record;
  ParcelProfile profile;
};

// The summary keeps no copies of the profile's lists: nothing here reads them.
Pass run_pass(const EnvironmentColumn& column, const ParcelStart& start, double rate,
              bool removed, StormMotion storm, double inflow_speed,
              detail::NcapeIntegrand& integrand) {
  Pass pass;
  pass.profile = parcel_profile_from(column, start, rate, removed);
  pass.summary = detail::summarize_energies(column, pass.profile);
  pass.record = detail::ecape_ncape_with(column, pass.summary, storm, inflow_speed, integrand);
  return pass;
}

// The rate at which the undiluted ascent's ECAPE would be reached; nullopt
// when the parcel has no CAPE to dilute.
std::optional<double> entrainment_rate_for(const Pass& first, double start_height,
                                           const EcapeParcelOptions& options) {
  const double cape = first.summary.cape;
  if (options.entrainment_rate) {
    const double given = *options.entrainment_rate;
    if (cape > 0.0 || given == 0.0) return given;
    return std::nullopt;
  }
  if (!(cape > 0.0)) return std::nullopt;
  const auto& el = first.summary.el;
  if (!el || !(start_height < *el)) return 0.0;
  const double k = std::max(cape, 1e-9);
  const double vsr = first.record.inflow_speed;
  const double e_tilde = first.record.ecape / k - vsr * vsr / (2.0 * k);
  const double n_tilde = first.record.ncape / k;
  return 2.0 * (1.0 - e_tilde) / ((e_tilde + n_tilde) * std::max(*el - start_height, 1e-9));
}

EcapeParcelResult zero_result(const Pass& first) {
  EcapeParcelResult result;
  result.ncape = first.record.ncape;
  result.cin = first.summary.cin;
  result.storm_u = first.record.storm.u;
  result.storm_v = first.record.storm.v;
  return result;
}

}  // namespace

Result<EcapeParcelResult, EcapeParcelError> calc_ecape_parcel(
    std::span<const double> height, std::span<const double> pressure,
    std::span<const double> temperature, std::span<const double> dewpoint,
    std::span<const double> u, std::span<const double> v, const EcapeParcelOptions& options) {
  const ColumnInput in{height, pressure, temperature, dewpoint, u, v};
  if (height.empty()) return EcapeParcelError::EmptyProfile;
  if (!lengths_match(in)) return EcapeParcelError::LengthMismatch;
  // A single level cannot be ascended through: the pressure at a height needs two levels.
  if (height.size() < 2) return EcapeParcelError::EmptyProfile;
  const std::vector<double> humidity = humidity_from_dewpoints(in);
  if (const auto invalid = first_invalid_level(in, humidity)) return *invalid;
  if (const auto invalid = first_invalid_option(options)) return *invalid;

  const EnvironmentColumn column{height, pressure, temperature, dewpoint, humidity, u, v};
  const auto start = choose_start(column, options);
  if (!start) return start.error();

  const StormMotion storm = choose_storm_motion(column, options);
  const double inflow_speed =
      inflow_storm_relative_speed(column, storm, options.inflow_bottom_m.value_or(kDefaultInflowBottomM),
                                  options.inflow_top_m.value_or(kDefaultInflowTopM));
  const bool removed = removes_condensate(options.adiabat);

  detail::NcapeIntegrand integrand(column);
  const Pass first = run_pass(column, start.value(), 0.0, removed, storm, inflow_speed, integrand);
  const double start_height = first.profile.height.front();
  const std::optional<double> rate = entrainment_rate_for(first, start_height, options);
  if (!rate) return zero_result(first);

  // A NaN rate (no finite dilution) is taken as no entrainment, like a negative
  // one; a computed rate beyond what the ascent steps can carry (the closed form
  // divides by e~ + n~, which can come near zero) is held at that bound.
  const double eps = *rate > 0.0 ? std::min(*rate, kMaxEntrainmentRate) : 0.0;
  // Without entrainment the second ascent is the first one again.
  Pass second =
      eps == 0.0 ? first : run_pass(column, start.value(), eps, removed, storm, inflow_speed, integrand);
  EcapeParcelResult result;
  result.lfc = second.summary.lfc;
  result.el = second.summary.el;
  result.parcel_profile = std::move(second.profile);
  result.ecape = second.record.ecape;
  result.ncape = second.record.ncape;
  result.cape = second.summary.cape;
  result.cin = second.summary.cin;
  result.storm_u = second.record.storm.u;
  result.storm_v = second.record.storm.v;
  return result;
}

}  // namespace plumera
