/*
 * Turns air temperature, humidity and wind into a felt temperature: the heat index is worked out
 * in degF and converted back, the wind chill takes degC and km/h directly, and
 * apparent_temperature picks one of them or passes the air temperature through.
 */
#include "calcora/calc/atmo.hpp"

#include <cmath>

namespace calcora::calc::atmo {

namespace {

constexpr double kMphPerMs = 2.23694;

double to_fahrenheit(double c) { return c * 9.0 / 5.0 + 32.0; }
double to_celsius(double f) { return (f - 32.0) * 5.0 / 9.0; }

double rothfusz_regression(double tf, double rh) {
  return -42.379 + 2.04901523 * tf + 10.14333127 * rh - 0.22475541 * tf * rh - 0.00683783 * tf * tf -
         0.05481717 * rh * rh + 0.00122874 * tf * tf * rh + 0.00085282 * tf * rh * rh -
         0.00000199 * tf * tf * rh * rh;
}

double rothfusz_adjustments(double tf, double rh) {
  double adjustment = 0.0;
  if (tf >= 80.0 && tf <= 112.0 && rh < 13.0) {
    // The bounds on tf keep the square root's argument from going negative: at 112 degF fabs(tf -
    // 95) is 17 and the term is 0.
    adjustment += -0.25 * (13.0 - rh) * std::sqrt((17.0 - std::fabs(tf - 95.0)) / 17.0);
  }
  if (tf >= 80.0 && tf <= 87.0 && rh > 85.0) adjustment += ((rh - 85.0) / 10.0) * ((87.0 - tf) / 5.0);
  return adjustment;
}

}  // namespace

double heat_index(double temperature_c, double rh) {
  const double tf = to_fahrenheit(temperature_c);
  const double simple = (tf + 0.5 * (tf + 61.0 + (tf - 68.0) * 1.2 + 0.094 * rh)) * 0.5;
  // At 80 degF and 40 % humidity the estimate is 79.79, so it is returned although the air itself
  // is at 80.
  if (simple < 80.0) return to_celsius(simple);
  return to_celsius(rothfusz_regression(tf, rh) + rothfusz_adjustments(tf, rh));
}

double wind_chill(double temperature_c, double wind_speed_ms) {
  const double w = std::pow(3.6 * wind_speed_ms, 0.16);
  return 13.12 + 0.6215 * temperature_c - 11.37 * w + 0.3965 * temperature_c * w;
}

double apparent_temperature(double temperature_c, double rh, double wind_speed_ms) {
  const double tf = to_fahrenheit(temperature_c);
  if (tf >= 80.0) return heat_index(temperature_c, rh);
  // The wind test matters because at zero wind the formula turns 0 degC into 13.12.
  if (tf <= 50.0 && wind_speed_ms * kMphPerMs > 3.0) return wind_chill(temperature_c, wind_speed_ms);
  return temperature_c;
}

}  // namespace calcora::calc::atmo
