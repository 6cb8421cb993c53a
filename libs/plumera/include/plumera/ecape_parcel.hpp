#pragma once
// Entraining convective available potential energy (ECAPE) of one column.
//
// Units: heights m, pressure Pa, temperature and dewpoint K, winds m/s,
// energies J/kg, humidities as specific humidity (kg per kg of moist air).
// Level 0 of every column slice is the bottom of the column.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "plumera/error.hpp"
#include "plumera/result.hpp"
#include "plumera/storm_motion.hpp"

namespace plumera {

// 0 surface-based, 1 most-unstable, 2 mixed-layer; other values are rejected
// unless an origin pressure or height is given.
using EcapeParcelType = std::uint8_t;
inline constexpr EcapeParcelType kSurfaceBasedParcel = 0;
inline constexpr EcapeParcelType kMostUnstableParcel = 1;
inline constexpr EcapeParcelType kMixedLayerParcel = 2;

struct EcapeParcelOptions {
  std::optional<double> origin_pressure_pa;
  std::optional<double> origin_height_m;   // used when no origin pressure is given
  std::optional<double> mixed_layer_depth_pa;  // default 10000
  std::optional<double> inflow_bottom_m;   // above the first level, default 0
  std::optional<double> inflow_top_m;      // above the first level, default 1000
  std::optional<double> storm_u_ms;        // the storm motion is used only when
  std::optional<double> storm_v_ms;        // both components are present
  std::optional<double> entrainment_rate;  // per metre, 0..kMaxEntrainmentRate; computed when absent
  // 0: condensate stays in the parcel; 1 and 2: it leaves at once; any other
  // value behaves as 1 when odd and as 0 when even.
  std::uint8_t adiabat = 0;
  EcapeParcelType parcel_type = kSurfaceBasedParcel;
  StormMotionType storm_motion_type = StormMotionType::RightMoving;
};

// One ascent; every list has one entry per point, the first the start point.
struct ParcelProfile {
  std::vector<double> pressure;
  std::vector<double> height;
  std::vector<double> temperature;
  std::vector<double> qv;  // vapour
  std::vector<double> qt;  // vapour plus condensate
  std::vector<double> buoyancy;  // m/s2
};

// Summary of one ascent.
struct CapeCinLfcEl {
  std::optional<double> lfc;
  std::optional<double> el;
  std::vector<double> parcel_height;
  std::vector<double> parcel_temperature;
  std::vector<double> parcel_buoyancy;
  double cape = 0.0;
  double cin = 0.0;  // zero or negative
};

// What the closed form gives for one parcel, of the entraining (second) ascent.
struct EcapeParcelNumbers {
  std::optional<double> lfc;
  std::optional<double> el;
  double ecape = 0.0;
  double ncape = 0.0;
  double cape = 0.0;
  double cin = 0.0;
  double storm_u = 0.0;  // the storm motion used
  double storm_v = 0.0;
};

struct EcapeParcelResult : EcapeParcelNumbers {
  ParcelProfile parcel_profile;  // the entraining (second) ascent
};

// One parcel of calc_ecape_parcels: a column (as for calc_ecape_parcel) and its options.
struct EcapeParcelRequest {
  std::span<const double> height, pressure, temperature, dewpoint, u, v;
  EcapeParcelOptions options;
};

// Lifts the chosen parcel once undiluted and once with the entrainment rate
// that the undiluted ascent implies (or the given one). Pure and re-entrant.
Result<EcapeParcelResult, EcapeParcelError> calc_ecape_parcel(
    std::span<const double> height, std::span<const double> pressure,
    std::span<const double> temperature, std::span<const double> dewpoint,
    std::span<const double> u, std::span<const double> v, const EcapeParcelOptions& options);

// calc_ecape_parcel for each request, in order, the ascents of the parcels
// stepped together a few at a time in vector lanes. The numbers differ from
// calc_ecape_parcel's only by the rounding of the saturation vapour pressures
// and of the pressure steps (parts in 1e-14 of an ascent's values).
std::vector<Result<EcapeParcelNumbers, EcapeParcelError>> calc_ecape_parcels(
    std::span<const EcapeParcelRequest> requests);

}  // namespace plumera
