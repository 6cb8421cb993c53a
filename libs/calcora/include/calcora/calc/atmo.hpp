#pragma once
// Human-comfort temperatures of the surface air.

namespace calcora::calc::atmo {

// Heat index (degC) of air temperature (degC) and relative humidity (%): the
// simple NWS estimate, replaced by the Rothfusz regression with its two
// adjustments once the estimate reaches 80 degF.
double heat_index(double temperature_c, double relative_humidity);
// Wind chill (degC) of air temperature (degC) and wind speed (m/s).
double wind_chill(double temperature_c, double wind_speed_ms);
// Heat index at 80 degF and above; wind chill at 50 degF and below with wind
// over 3 mph; otherwise the air temperature.
double apparent_temperature(double temperature_c, double relative_humidity, double wind_speed_ms);

}  // namespace calcora::calc::atmo
