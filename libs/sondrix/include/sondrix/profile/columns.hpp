#pragma once
// The sounding profile's thermodynamic relations (Magnus vapour pressure,
// Bolton's theta-e) and the builders of its derived columns. These are not
// the parcel module's formulas (sondrix/params/cape/thermo.hpp): the two
// families give slightly different values and stay apart.

#include <cstddef>
#include <span>
#include <vector>

namespace sondrix::profile {

inline constexpr double kKappa = 0.28571426;

// Vapour pressure (hPa) over water at x degC.
double vapor_pressure(double x);
// Mixing ratio (g/kg) at pressure p of air whose dewpoint is x.
double mixing_ratio(double p, double x);
// Equivalent potential temperature (K) after Bolton (1980); NaN unless p is
// finite and positive, t and td finite and e(td) positive.
double thetae(double p, double t, double td);
// Wet-bulb temperature (degC) by bisection on the saturated theta-e.
double wetbulb(double p, double t, double td);

// One level's derived values.
double derive_wvmr(double p, double t, double td);
double derive_wetbulb(double p, double t, double td);
double derive_logp(double p, double t, double td);
double derive_relh(double p, double t, double td);
double derive_vtmp(double p, double t, double td);
double derive_theta(double p, double t, double td);
double derive_thetae(double p, double t, double td);

// A derived column over the levels [first, last) of the three columns.
using LevelFormula = double (*)(double p, double t, double td);
std::vector<double> build_column(LevelFormula formula, std::span<const double> pres, std::span<const double> tmpc,
                                 std::span<const double> dwpc, std::size_t first, std::size_t last);

// Stable sort of level indices by pressure, highest first, NaN pressures last.
void sort_levels_by_pressure(std::span<const double> pressures, std::vector<std::size_t>& indices);

}  // namespace sondrix::profile
