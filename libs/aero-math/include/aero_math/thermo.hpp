#pragma once
// Single-column parcel thermodynamics. Profiles are parallel slices, index 0 at
// the lowest level, pressure in hPa, temperature and dewpoint in degC, height in
// m above ground. Every function is pure and allocates its own scratch, so the
// grid kernels call them concurrently, one column per call. Parallel slices of
// different lengths, or an empty profile where a level is needed, raise
// aero_math::InputError; missing data is NaN and never an error.

#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace aero_math::thermo {

using Slice = std::span<const double>;

// A parcel: pressure (hPa), temperature (degC), dewpoint (degC).
struct Parcel {
  double pressure_hpa;
  double temperature_c;
  double dewpoint_c;
};

// CAPE (J/kg, >= 0), CIN (J/kg, <= 0), LCL height and LFC height (m above
// ground; the LFC is NaN when the parcel never becomes buoyant).
struct CapeCinResult {
  double cape;
  double cin;
  double lcl_height;
  double lfc_height;
};

// --- shared formulas (p hPa, T and Td degC unless the name says otherwise) ---
double potential_temperature(double p, double t);            // K
double lcl_temperature(double t, double td);                  // degC
double lcl_pressure(double p, double t, double t_lcl);        // hPa
double saturation_vapor_pressure(double t);                   // hPa, polynomial form
double saturation_vapor_pressure_triple_point(double t_k);    // hPa, triple-point form
double vapor_pressure(double p, double t);                    // hPa, enhanced at pressure p
double mixing_ratio(double p, double t);                      // g/kg
double virtual_temperature(double p, double t, double td);    // K
double wobus(double t);
double moist_adiabat_label(double t_lcl, double p_lcl);       // degC
double temperature_at_mixing_ratio(double w_gkg, double p);   // degC
double equivalent_potential_temperature(double p, double t, double td);  // degC, most-unstable search
// Dewpoint (degC) of water vapour q (kg/kg, mixing ratio) at pressure p (hPa):
// q is floored at q_floor and the vapour pressure at 1e-10 hPa.
double dewpoint_from_mixing_ratio(double q_kgkg, double p, double q_floor = 1e-10);

// --- moist adiabats ---
std::vector<double> moist_lapse(Slice pressures, double t0);
double satlift(double p, double label);

// --- profile lookups and parcels ---
std::pair<double, double> get_env_at_pres(Slice p, Slice t, Slice td, double target);
double get_height_at_pres(Slice p, Slice z, double target);
double wet_bulb_temperature(double p, double t, double td);
Parcel get_mixed_layer_parcel(Slice p, Slice t, Slice td, double depth);
Parcel get_most_unstable_parcel(Slice p, Slice t, Slice td, double depth);
double virtual_temperature_from_dewpoint(double t, double td, double p);
double lifted_index(Slice p, Slice t, Slice td);

// CAPE/CIN of one column whose slices hold the levels above the surface,
// bottom first. Pressures may be Pa (surface pressure > 2000) and temperatures K
// (surface temperature > 150). parcel: "ml", "mu", anything else is surface-based.
// Levels that are not usable are skipped and the layers either side join: a
// non-finite pressure, temperature, dewpoint or height, or a pressure not below
// the last level kept (levels below the ground). A most-unstable parcel is
// integrated from its own level up. Without a usable surface (a non-finite
// surface value) or any usable level above it every result is NaN.
CapeCinResult cape_cin_core(Slice p, Slice t, Slice td, Slice z, double psfc, double tsfc,
                            double tdsfc, std::string_view parcel, double ml_depth, double mu_depth,
                            std::optional<double> height_cap);

}  // namespace aero_math::thermo
