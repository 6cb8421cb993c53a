// The closed-form thermodynamic formulas every parcel routine shares.
#include "aero_math/constants.hpp"
#include "aero_math/thermo.hpp"
#include "satlift_prepared.hpp"
#include "saturation.hpp"

#include <algorithm>
#include <cmath>

namespace aero_math::thermo {

namespace c = constants;

namespace {
// Small integer powers by multiplication: std::pow is the main cost of the
// column routines and gains nothing for them.
double fourth_power(double x) {
  const double x2 = x * x;
  return x2 * x2;
}
// Squaring first brings the whole power down to three multiplications.
double eighth_power(double x) { return fourth_power(x * x); }
}  // namespace

// Takes hPa and degC but returns kelvin; callers that need degC subtract the offset themselves.
double potential_temperature(double p, double t) {
  return (t + c::zero_celsius_k) * std::pow(1000.0 / p, c::kappa);
}

// s is the dewpoint depression, so a saturated parcel (s = 0) gets its own temperature back. For t
// = 20, td = 10 the factor is about 1.222, giving about 7.78 degC.
double lcl_temperature(double t, double td) {
  const double s = t - td;
  return t - s * (1.2185 + 0.001278 * t + s * (-0.00219 + 1.173e-5 * s - 5.2e-6 * t));
}

// Solves the dry adiabat for pressure: the level at which the parcel's potential temperature
// corresponds to t_lcl.
double lcl_pressure(double p, double t, double t_lcl) {
  return 1000.0 * std::pow((t_lcl + c::zero_celsius_k) / potential_temperature(p, t), c::inverse_kappa);
}

double saturation_vapor_pressure(double t) {
  const double pol =
      0.99999683 +
      t * (-0.009082695 +
           t * (7.8736169e-5 +
                t * (-6.111796e-7 +
                     t * (4.388418e-9 +
                          t * (-2.988388e-11 +
                               t * (2.1874425e-13 +
                                    t * (-1.789232e-15 + t * (1.1112018e-17 - 3.0994571e-20 * t))))))));
  return 6.1078 / eighth_power(pol);
}

double saturation_vapor_pressure_triple_point(double t_k) { return detail::triple_point_saturation_hpa(t_k); }

double vapor_pressure(double p, double t) {
  // The bracket below scales the pure vapour value slightly for pressure: at 1000 hPa and 20 degC,
  // x = 0.3 and the factor is about 1.0046.
  const double x = 0.02 * (t - 12.5 + 7500.0 / p);
  return (1.0 + 4.5e-6 * p + 0.0014 * x * x) * saturation_vapor_pressure(t);
}

// In g/kg. Given a dewpoint it yields the actual mixing ratio, given the air temperature the
// saturated one. The result turns negative once e exceeds p.
double mixing_ratio(double p, double t) {
  const double e = vapor_pressure(p, t);
  return c::mixing_ratio_gkg_factor * e / (p - e);
}

double virtual_temperature(double p, double t, double td) {
  return (t + c::zero_celsius_k) * (1.0 + c::virtual_temperature_factor * mixing_ratio(p, td) / 1000.0);
}

// Mind the argument order, pressure last here but first in virtual_temperature, and the result in
// degC instead of kelvin.
double virtual_temperature_from_dewpoint(double t, double td, double p) {
  return virtual_temperature(p, t, td) - c::zero_celsius_k;
}

double wobus(double t) { return detail::wobus_inline(t); }

double moist_adiabat_label(double t_lcl, double p_lcl) {
  // With p_lcl = 1000, thta equals t_lcl, the two Wobus terms cancel and the label is t_lcl
  // itself.
  const double thta = (t_lcl + c::zero_celsius_k) * std::pow(1000.0 / p_lcl, c::kappa) - c::zero_celsius_k;
  return thta - wobus(thta) + wobus(t_lcl);
}

double temperature_at_mixing_ratio(double w_gkg, double p) {
  // The argument of the logarithm is the vapour pressure in hPa, about 15.8 for 10 g/kg at 1000
  // hPa; it must be positive.
  const double x = std::log10(w_gkg * p / (622.0 + w_gkg));
  const double bracket = std::pow(10.0, 0.0915 * x) - 1.2035;
  return std::pow(10.0, 0.0498646455 * x + 2.4082965) - 7.07475 + 38.9114 * bracket * bracket -
         c::zero_celsius_k;
}

double equivalent_potential_temperature(double p, double t, double td) {
  const double t_lcl = lcl_temperature(t, td);
  const double p_lcl = lcl_pressure(p, t, t_lcl);
  const double t_lcl_k = t_lcl + c::zero_celsius_k;
  const double latent = (2500.0 - 2.37 * t_lcl) * 1000.0;
  // Converted to kg/kg because latent is in J/kg.
  const double w = mixing_ratio(p, td) / 1000.0;
  return t_lcl_k * std::pow(1000.0 / p_lcl, c::kappa) * std::exp(latent * w / (c::cp * t_lcl_k)) -
         c::zero_celsius_k;
}

double dewpoint_from_mixing_ratio(double q_kgkg, double p, double q_floor) {
  const double q = std::max(q_kgkg, q_floor);
  // This second floor keeps the logarithm finite even when q_floor is zero. A NaN q_kgkg, being
  // the first argument of each std::max, still comes through as NaN.
  const double e = std::max(q * p / (q + 0.622), 1e-10);
  const double l = std::log(e / 6.112);
  return 243.5 * l / (17.67 - l);
}

}  // namespace aero_math::thermo
