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

// The terms of the significant tornado parameter and the supercell
// composite. shr6: the 0-6 km bulk shear in m/s.
double stp_lcl_term(double lcl_hght_agl);   // 1 below 1000 m, 0 above 2000 m
double stp_shear_term(double shr6);         // 0 below 12.5 m/s, 1.5 above 30 m/s, else shr6/20
double stp_cin_term(double cin);            // 1 above -50 J/kg, 0 below -200 J/kg
double scp_shear_term(double shr6);         // 0 below 10 m/s, 1 above 20 m/s, else shr6/20

}  // namespace sondrix::params::composites
