#pragma once
// Physical constants of the column thermodynamics, used exactly as written so
// that every caller reproduces the same numbers.

namespace aero_math::constants {

inline constexpr double kappa = 0.2857142857142857;  // Rd / cp = 2/7
inline constexpr double inverse_kappa = 3.5;
inline constexpr double zero_celsius_k = 273.15;
inline constexpr double rd = 287.04749097718457;        // J/(kg K)
inline constexpr double rv = 461.52311572606084;        // J/(kg K)
inline constexpr double epsilon = 0.6219569100577033;   // Rd / Rv
inline constexpr double lv0 = 2500840.0;                // J/kg at the triple point
inline constexpr double lv0_squared = 6254200705600.0;
inline constexpr double cp = 1004.6662184201462;        // J/(kg K)
inline constexpr double cpl_minus_cpv = 2359.3219881343607;
inline constexpr double triple_point_k = 273.16;
inline constexpr double triple_point_pa = 611.2;
inline constexpr double svp_exponent = 5.112034278982349;  // (cpl - cpv) / Rv
inline constexpr double lv0_over_triple_point = 9155.220383657928;
inline constexpr double gravity = 9.80665;  // m/s2
inline constexpr double mixing_ratio_gkg_factor = 621.97;
inline constexpr double virtual_temperature_factor = 0.61;

}  // namespace aero_math::constants
