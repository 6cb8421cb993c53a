#pragma once
// Saturation vapour pressure and humidity forms of the parcel model
// (temperatures in K, pressures in Pa unless a name says otherwise).

namespace plumera {

// Ratio of the gas constants of dry air and vapour used by the ascent.
inline constexpr double kEpsilonAscent = 0.6219718309859156;
// The same ratio as used for humidity from dewpoints and the layer parcels.
inline constexpr double kEpsilonDewpoint = 0.6219569100577033;

// Over liquid water and ice: 611.2 Pa x (T / 273.15)^exponent x
// exp(slope x (T - 273.15) / (273.15 T)).
inline constexpr double kLiquidPowerExponent = -5.027085590465872;
inline constexpr double kLiquidExpSlope = 6792.4333694474535;
inline constexpr double kIcePowerExponent = -0.5113759479956663;
inline constexpr double kIceExpSlope = 5558.967280606717;

// Over liquid water with a temperature-dependent latent heat; used for dewpoints.
double saturation_vapor_pressure_dewpoint(double temperature_k);
double saturation_vapor_pressure_liquid(double temperature_k);
double saturation_vapor_pressure_ice(double temperature_k);

// Specific humidity of air with the given dewpoint at the given pressure.
double specific_humidity_from_dewpoint(double dewpoint_k, double pressure_pa);

// Fraction of condensate that is ice: 0 at and above 273.15 K, 1 at and below
// 253.15 K, linear between.
double ice_fraction(double temperature_k);

}  // namespace plumera
