#pragma once
// Composite severe-weather parameters.

#include <optional>

namespace sondrix::params::composites {

// Significant hail parameter from MU CAPE (J/kg), the MU parcel's mixing
// ratio (g/kg), the 700-500 hPa lapse rate (degC/km), the 500 hPa
// temperature (degC), the 0-6 km bulk shear (m/s) and the freezing-level
// height (m); absent when an input is missing (NaN or the -9999 sentinel).
std::optional<double> ship(double mucape, double mu_mixing_ratio, double lapse_rate_700_500, double temp_500,
                           double shear_0_6km, double freezing_level);

}  // namespace sondrix::params::composites
