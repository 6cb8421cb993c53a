#pragma once

// Water-vapour mixing ratio (kg/kg) from the humidity a file publishes. fmax and fmin take the
// other operand when one is NaN, so a missing humidity point gives the floor 1e-10, not NaN.

#include <cmath>

namespace ombrix_products::gridded::moisture {

inline constexpr double kFloor = 1e-10;

// Specific humidity q (kg/kg).
inline double from_specific_humidity(double q) { return std::fmax(q / std::fmax(1.0 - q, 1e-12), kFloor); }

// Vapour pressure e (hPa) at pressure p (hPa), held between 0 and p - 1.
inline double from_vapour_pressure(double e, double p_hpa) {
  const double limited = std::fmin(std::fmax(e, 0.0), std::fmax(p_hpa - 1.0, 0.0));
  return std::fmax(0.622 * limited / std::fmax(p_hpa - limited, 1e-6), kFloor);
}

inline double saturation_vapour_pressure_hpa(double t_c) { return 6.112 * std::exp(17.67 * t_c / (t_c + 243.5)); }

// Dewpoint (K).
inline double from_dewpoint(double td_k, double p_hpa) {
  return from_vapour_pressure(saturation_vapour_pressure_hpa(td_k - 273.15), p_hpa);
}

// Relative humidity (%) at temperature t (degrees C); supersaturation beyond 150 % is held there.
inline double from_relative_humidity(double rh_percent, double t_c, double p_hpa) {
  const double r = std::fmin(std::fmax(rh_percent / 100.0, 0.0), 1.5);
  return from_vapour_pressure(saturation_vapour_pressure_hpa(t_c) * r, p_hpa);
}

}  // namespace ombrix_products::gridded::moisture
