#pragma once
// The parcel module's closed-form moist thermodynamics: a polynomial
// saturation vapour pressure, its mixing ratio, the LCL fits, the Wobus
// function and the saturated-adiabat lift built on it. Temperatures degC,
// pressures hPa, mixing ratios g/kg; every routine answers NaN instead of
// failing. The sounding profile's own derived columns use other formulas
// (Magnus, Bolton); the two sets are kept apart on purpose.

#include <limits>
#include <span>

namespace sondrix::params::cape {

// Poisson exponent Rd/cp as this module has always used it.
inline constexpr double kR = 0.28571426;
// 10^kR: brings a temperature on the 100 hPa level back to 1000 hPa.
inline constexpr double kThetaFrom100 = 1.9306976145679327;
inline constexpr double kKelvin = 273.15;
inline constexpr double kGravity = 9.80665;
// Missing values.
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Saturation vapour pressure (hPa) over water at t.
double vapor_pressure(double t);
// Mixing ratio (g/kg) of saturated air at pressure p and temperature t; with
// the dewpoint for t it is the air's actual mixing ratio.
double mixing_ratio(double p, double t);
// Virtual temperature; t itself when the dewpoint's mixing ratio is negative
// or not finite.
double virtual_temp(double p, double t, double td);
// Virtual temperature of air at t holding w kg/kg of vapour; t itself when w
// is negative or not finite (-0.0 counts as zero).
double virtual_from_mixing_ratio(double t, double w);
// Potential temperature in degC.
double theta_c(double p, double t);
// Temperature (degC) and pressure (hPa) of the lifting condensation level.
double lcl_temp(double t, double td);
double lcl_pressure(double p, double t, double t_lcl);
// Temperature (degC) at pressure p of air with mixing ratio w (g/kg); not an
// exact inverse of mixing_ratio (a few hundredths of a degree above).
double temp_at_mixing_ratio(double w, double p);
// Wobus function: the difference between the wet-bulb potential temperatures
// of dry and saturated air of the same potential temperature.
double wobus(double t);
// Temperature at p2 of a parcel on the saturated adiabat of moist potential
// temperature theta_m (degC).
double moist_lift(double p2, double theta_m);
// Temperature at p2 of a parcel saturated at (p, t), lifted or lowered along
// its saturated adiabat.
double wetlift(double p, double t, double p2);

// Temperature and pressure of a level's LCL, computed together.
struct LclPoint {
  double tmpc;
  double pres;
};
LclPoint lcl(double p, double t, double td);
// Equivalent potential temperature (degC): the LCL's saturated adiabat taken
// to 100 hPa, where the air is all but dry, then brought back to 1000 hPa.
double thetae(double p, double t, double td);
double thetae_from_lcl(const LclPoint& lcl_point);

// The column's value at pressure p, linear in ln p between the first pair of
// adjacent levels from the bottom that brackets p; NaN outside the column or
// when the pair's values are missing.
double interp_log_pressure(std::span<const double> pres, std::span<const double> column, double p);

}  // namespace sondrix::params::cape
