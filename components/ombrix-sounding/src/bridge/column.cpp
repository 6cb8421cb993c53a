// The checks every sounding column passes, and its conversion to the profile.
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "ombrix_sounding/bridge.hpp"

namespace ombrix_sounding::bridge {

namespace {

using error::plain_number;
// A missing number in the converted profile is NaN. Both the sentinel winds and the absent station
// coordinates become it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// One slack serves three checks, each in the unit of its own column: hPa for pressure, metres for
// height, degrees C for dewpoint. It absorbs rounding noise between values that are meant to be
// equal.
constexpr double kOrderTolerance = 1e-6;
// The shared success value of the checks. It carries no data, so callers test just whether the
// result holds an error.
const Result<std::monostate> kPass{std::monostate{}};

// A wind at the sentinel is missing: converted to knots it would read as a
// real -19,436 kt wind.
double wind_knots(double ms) {
  // The match has a tolerance because a sentinel that went through arithmetic or a narrower type
  // may not compare exactly equal. A NaN input fails this test and stays NaN through the
  // multiplication.
  if (std::fabs(ms - kWindSentinel) <= kWindSentinelTolerance) return kNaN;
  return ms * kMsToKnots;
}

std::vector<double> winds_in_knots(const std::vector<double>& ms) {
  std::vector<double> out;
  out.reserve(ms.size());
  for (const double w : ms) out.push_back(wind_knots(w));
  return out;
}

double opt_or_nan(const std::optional<double>& v) { return v ? *v : kNaN; }

}  // namespace

// Stops at the first NaN or infinity and names its index, so a column with several bad values
// reports the lowest one.
Result<std::monostate> validate_finite(const std::string& name, std::span<const double> values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!std::isfinite(values[i])) {
      return SoundingBridgeError::invalid_data(
          name, fmt::format("index {} must be finite, got {}", i, plain_number(values[i])));
    }
  }
  return kPass;
}

// The profile would drop such a level as missing; a column that holds one was
// made wrong, so it is refused, naming the level.
Result<std::monostate> validate_pressure_range(std::span<const double> values) {
  using sondrix::profile::kMaxPressureHpa;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!sondrix::profile::possible_pressure(values[i])) {
      return SoundingBridgeError::invalid_data(
          "pressure_hpa", fmt::format("index {} must be above 0 and at most {} hPa, got {}", i,
                                      plain_number(kMaxPressureHpa), plain_number(values[i])));
    }
  }
  return kPass;
}

Result<std::monostate> validate_monotonic_non_increasing(std::span<const double> values) {
  for (std::size_t i = 1; i < values.size(); ++i) {
    // Equal neighbours pass, and so does a rise within the tolerance: 850 followed by 850.0000005
    // is accepted, 850 followed by 850.1 is refused. A NaN would make this comparison false and
    // slip through, which is why validate() runs the finite check first.
    if (values[i] > values[i - 1] + kOrderTolerance) {
      return SoundingBridgeError::invalid_data(
          "pressure_hpa", fmt::format("values must be monotonic non-increasing, but index {} rose from {} to {}", i,
                                      plain_number(values[i - 1]), plain_number(values[i])));
    }
  }
  return kPass;
}

Result<std::monostate> validate_monotonic_non_decreasing(std::span<const double> values) {
  for (std::size_t i = 1; i < values.size(); ++i) {
    // The mirror image of the pressure check: height may stay level or climb from one index to the
    // next, and a fall of more than the tolerance is refused.
    if (values[i] + kOrderTolerance < values[i - 1]) {
      return SoundingBridgeError::invalid_data(
          "height_m_msl", fmt::format("values must be monotonic non-decreasing, but index {} fell from {} to {}", i,
                                      plain_number(values[i - 1]), plain_number(values[i])));
    }
  }
  return kPass;
}

Result<std::monostate> validate_dewpoint_not_above_temperature(std::span<const double> temperature,
                                                              std::span<const double> dewpoint) {
  // The loop ends with the shorter array. Within validate() the two have already been found equal
  // in length, so each level is compared.
  for (std::size_t i = 0; i < temperature.size() && i < dewpoint.size(); ++i) {
    if (dewpoint[i] > temperature[i] + kOrderTolerance) {
      return SoundingBridgeError::invalid_data(
          "dewpoint_c", fmt::format("index {} has dewpoint {} C above temperature {} C", i,
                                    plain_number(dewpoint[i]), plain_number(temperature[i])));
    }
  }
  return kPass;
}

// The order matters. Lengths are settled before values are read side by side, and finiteness
// before the ordered comparisons, which NaN would pass unnoticed. The first failure is returned,
// so a column with several faults reports one of them.
Result<std::monostate> SoundingColumn::validate() const {
  const std::size_t n = pressure_hpa.size();
  if (n < 2) return SoundingBridgeError::too_few_values("pressure_hpa", 2, n);
  // Pairs each array with the name its errors will show. The pointers refer to this column's own
  // members, so nothing is copied.
  const std::pair<const char*, const std::vector<double>*> arrays[] = {
      {"pressure_hpa", &pressure_hpa}, {"height_m_msl", &height_m_msl}, {"temperature_c", &temperature_c},
      {"dewpoint_c", &dewpoint_c},     {"u_ms", &u_ms},                 {"v_ms", &v_ms},
      {"omega_pa_s", &omega_pa_s}};
  for (const auto& [name, values] : arrays) {
    // The array is recognised by its address, not its name. Omega may be left out entirely, but
    // once it holds a value it needs one for each level.
    const bool optional_and_empty = values == &omega_pa_s && values->empty();
    if (!optional_and_empty && values->size() != n) {
      return SoundingBridgeError::length_mismatch(name, n, values->size());
    }
  }
  for (const auto& [name, values] : arrays) {
    if (auto checked = validate_finite(name, *values); !checked) return checked;
  }
  if (auto checked = validate_pressure_range(pressure_hpa); !checked) return checked;
  if (auto checked = validate_monotonic_non_increasing(pressure_hpa); !checked) return checked;
  if (auto checked = validate_monotonic_non_decreasing(height_m_msl); !checked) return checked;
  return validate_dewpoint_not_above_temperature(temperature_c, dewpoint_c);
}

Result<sondrix::profile::Profile> SoundingColumn::to_sondrix_profile() const {
  // The error is unwrapped and returned anew because this method's Result holds a different value
  // type from the one validate() returns.
  if (auto checked = validate(); !checked) return checked.error();
  // The wind sentinel is an ordinary finite number, so it gets past validate() and turns into NaN
  // here. The column's own m/s arrays stay unchanged.
  const std::vector<double> u_kt = winds_in_knots(u_ms);
  const std::vector<double> v_kt = winds_in_knots(v_ms);
  sondrix::profile::StationInfo station{metadata.station_id, metadata.valid_time, opt_or_nan(metadata.latitude_deg),
                                        opt_or_nan(metadata.longitude_deg), opt_or_nan(metadata.elevation_m)};
  auto profile = sondrix::profile::Profile::from_uv(pressure_hpa, height_m_msl, temperature_c, dewpoint_c, u_kt, v_kt,
                                                    omega_pa_s, std::move(station));
  // The profile constructor has checks of its own. Its error is wrapped whole, so that the display
  // text can come from the profile library.
  if (!profile) return SoundingBridgeError::invalid_profile(profile.error());
  return std::move(profile).value();
}

}  // namespace ombrix_sounding::bridge
