#pragma once
// The triple-point saturation vapour pressure, inline: the pseudo-adiabat
// evaluates it four times per Runge-Kutta step.

#include <cmath>

#include "aero_math/constants.hpp"

namespace aero_math::thermo::detail {

// hPa, over water, at t_k kelvin: 611.2 (273.16 / T)^a exp((Lv0 / 273.16 - L(T) / T) / Rv) / 100,
// the power folded into the one exponential.
inline double triple_point_saturation_hpa(double t_k) {
  namespace c = constants;
  const double inverse_t = 1.0 / t_k;
  const double latent = c::lv0 - (t_k - c::triple_point_k) * c::cpl_minus_cpv;
  return c::triple_point_pa / 100.0 *
         std::exp(c::svp_exponent * std::log(c::triple_point_k * inverse_t) +
                  (c::lv0_over_triple_point - latent * inverse_t) * (1.0 / c::rv));
}

}  // namespace aero_math::thermo::detail
