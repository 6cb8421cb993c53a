#pragma once
// Parcels on the parcel profile: where a parcel starts (definition), what it
// does when lifted (parcelx, and the CAPE/CIN-only lift `cape`), the
// effective inflow layer, and downdraft CAPE. Pressures hPa, temperatures
// degC, heights m, energies J/kg; nothing fails, missing answers are NaN.

#include <optional>
#include <utility>
#include <vector>

#include "sondrix/params/cape/profile.hpp"
#include "sondrix/params/cape/thermo.hpp"

namespace sondrix::params::cape {

// How a parcel's starting point is chosen, with the numbers that choice needs.
struct ParcelKind {
  enum class Kind : int {
    Surface = 0,
    SurfaceMeanMoisture = 1,  // a: depth of the lowest layer (hPa)
    MostUnstable = 2,         // a: depth of the lowest layer searched (hPa)
    MixedLayer = 3,           // a: depth of the mixed layer (hPa)
    UserDefined = 4,          // a, b, c: pressure, temperature, dewpoint
  };
  Kind kind = Kind::Surface;
  double a = 0.0;
  double b = 0.0;
  double c = 0.0;

  static ParcelKind surface() { return {Kind::Surface}; }
  static ParcelKind surface_mean_moisture(double depth) { return {Kind::SurfaceMeanMoisture, depth}; }
  static ParcelKind most_unstable(double depth) { return {Kind::MostUnstable, depth}; }
  static ParcelKind mixed_layer(double depth) { return {Kind::MixedLayer, depth}; }
  static ParcelKind user_defined(double pres, double tmpc, double dwpc) {
    return {Kind::UserDefined, pres, tmpc, dwpc};
  }
  int number() const { return static_cast<int>(kind); }
};

// A parcel's starting point; the lifting routines read only pres, tmpc, dwpc.
struct ParcelLevel {
  ParcelKind kind;
  double pres;
  double tmpc;
  double dwpc;

  static ParcelLevel user_defined(double pres, double tmpc, double dwpc) {
    return {ParcelKind::user_defined(pres, tmpc, dwpc), pres, tmpc, dwpc};
  }
};

// Mean mixing ratio (g/kg) of the samples every 1 hPa from pbot up to ptop.
double mean_mixratio(const Profile& profile, double pbot, double ptop);
// Pressure of the sample (every 1 hPa from pbot up to ptop) with the highest
// wet-bulb potential temperature; pbot when no sample is usable.
double most_unstable_level(const Profile& profile, double pbot, double ptop);
ParcelLevel define_parcel(const Profile& profile, const ParcelKind& kind);

// Everything measured on one lifted parcel. traces: the parcel's path and its
// virtual temperature there. The numbers are NaN until found.
struct ParcelResult {
  std::vector<double> trace_pres;
  std::vector<double> trace_tv;

  double lpl_pres = kNaN;
  double lpl_tmpc = kNaN;
  double lpl_dwpc = kNaN;
  double cape = kNaN;  // positive energy up to ptop
  double cin = kNaN;   // negative energy below 500 hPa
  double lcl_pres = kNaN;
  double lcl_hght_agl = kNaN;
  double lfc_pres = kNaN;
  double lfc_hght_agl = kNaN;
  double el_pres = kNaN;
  double el_hght_agl = kNaN;
  double mpl_pres = kNaN;
  double mpl_hght_agl = kNaN;
  double cape_below_0c = kNaN;
  double cape_0_3km = kNaN;
  double cape_0_6km = kNaN;
  double lifted_index_500 = kNaN;
  double lifted_index_300 = kNaN;
  double max_lifted_index = kNaN;
  double max_lifted_index_pres = kNaN;
  double cap_strength = kNaN;
  double cap_strength_pres = kNaN;
  double min_buoyancy = kNaN;
  double min_buoyancy_pres = kNaN;
  double pres_0c = kNaN;
  double pres_m10c = kNaN;
  double pres_m20c = kNaN;
  double pres_m30c = kNaN;
  double hght_0c = kNaN;  // m above sea level, like the three below
  double hght_m10c = kNaN;
  double hght_m20c = kNaN;
  double hght_m30c = kNaN;
  double cape_below_m10c = kNaN;
  double cape_below_m20c = kNaN;
  double cape_below_m30c = kNaN;
};

// Lifts the parcel from pbot (default: the surface pressure, never below the
// parcel) through the profile up to ptop (default: the top level).
ParcelResult parcelx(const Profile& profile, const ParcelLevel& parcel, std::optional<double> pbot = std::nullopt,
                     std::optional<double> ptop = std::nullopt);
// Pressure of the first level pair from the lowest level whose temperatures
// enclose t (bounds included); NaN when none.
double temp_lvl(const Profile& profile, double t);

// The fast lift: only lpl_pres, lpl_tmpc, lpl_dwpc, cape and cin are set, no traces.
ParcelResult cape(const Profile& profile, const ParcelLevel& parcel, std::optional<double> pbot = std::nullopt,
                  std::optional<double> ptop = std::nullopt);

// Bottom and top pressures of the layer whose parcels have at least cape_min
// CAPE and more than cin_min CIN; both NaN when there is none, the top alone
// NaN when the layer reaches the top of the profile. most_unstable: the
// sounding's most-unstable parcel result; lifted here when not given.
std::pair<double, double> effective_inflow_layer(const Profile& profile,
                                                 const std::optional<ParcelResult>& most_unstable,
                                                 double cape_min, double cin_min);

// A saturated downdraft from the lowest-theta-e 100 hPa layer of the lowest
// 400 hPa down to the surface. Traces run from the surface up to the source.
struct DcapeResult {
  std::vector<double> trace_tmpc;
  std::vector<double> trace_pres;
  double dcape_value = 0.0;
};
DcapeResult dcape(const Profile& profile);

}  // namespace sondrix::params::cape
