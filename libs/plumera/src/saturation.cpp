/*
 * Computes saturation vapour pressures in Pa from temperatures in K, and builds specific humidity
 * from the dewpoint version. The liquid and ice curves have the same form with different
 * constants, and ice_fraction gives a weight between the two phases.
 */
#include "plumera/saturation.hpp"

#include <cmath>

namespace plumera {

double saturation_vapor_pressure_dewpoint(double temperature_k) {
  const double latent_heat = 2500840.0 - 2359.3219881343607 * (temperature_k - 273.16);
  return 611.2 * std::pow(273.16 / temperature_k, 5.112034278982349) *
         std::exp((9155.220383657928 - latent_heat / temperature_k) / 461.52311572606084);
}

double saturation_vapor_pressure_liquid(double temperature_k) {
  // At 273.15 K both factors are 1, so this curve and the ice one meet at 611.2 Pa.
  return 611.2 * std::pow(temperature_k / 273.15, kLiquidPowerExponent) *
         std::exp(kLiquidExpSlope * (temperature_k - 273.15) / (273.15 * temperature_k));
}

double saturation_vapor_pressure_ice(double temperature_k) {
  return 611.2 * std::pow(temperature_k / 273.15, kIcePowerExponent) *
         std::exp(kIceExpSlope * (temperature_k - 273.15) / (273.15 * temperature_k));
}

double specific_humidity_from_dewpoint(double dewpoint_k, double pressure_pa) {
  const double e_hpa = saturation_vapor_pressure_dewpoint(dewpoint_k) / 100.0;
  const double p_hpa = pressure_pa / 100.0;
  const double r = kEpsilonDewpoint * e_hpa / (p_hpa - e_hpa);
  return r / (1.0 + r);
}

double ice_fraction(double temperature_k) {
  if (temperature_k >= 273.15) return 0.0;
  if (temperature_k <= 253.15) return 1.0;
  // Linear between the two limits: 263.15 K gives 0.5.
  return (273.15 - temperature_k) / 20.0;
}

}  // namespace plumera
