#pragma once
// The steps of the entraining-CAPE parcel model, each usable on its own.
#include <cstddef>
#include <optional>
#include <span>

#include "plumera/ecape_parcel.hpp"

namespace plumera {

// A validated column: heights strictly increasing, pressures strictly
// decreasing, every value finite, all lists of one length (at least two).
struct EnvironmentColumn {
  std::span<const double> height;
  std::span<const double> pressure;
  std::span<const double> temperature;
  std::span<const double> dewpoint;
  std::span<const double> humidity;  // specific humidity from the dewpoint
  std::span<const double> u;
  std::span<const double> v;
};

// Where an ascent starts: a column level, or (mixed layer) the first level's
// height with the layer's potential temperature and humidity.
struct ParcelStart {
  std::size_t index = 0;
  std::optional<double> height;
  std::optional<double> potential_temperature;
  std::optional<double> humidity;
};

struct StormMotion {
  double u = 0.0;
  double v = 0.0;
};

// What the closed form makes of one ascent.
struct EcapeNcapeRecord {
  std::optional<double> lfc;
  std::optional<double> el;
  double ecape = 0.0;
  double ncape = 0.0;
  double cape = 0.0;
  StormMotion storm;
  double inflow_speed = 0.0;
  double psi = 0.0;
};

// Value at height z: clamped to the end values, linear between the bracketing levels.
double interp_profile_at_height(std::span<const double> heights, std::span<const double> values,
                                double z);

// Pressure at height z: linear between the bracketing levels, extrapolated
// linearly from the two end levels outside the column.
double interp_pressure_to_height(std::span<const double> heights,
                                 std::span<const double> pressures, double z);

// Pressure-weighted mean of values over [bottom, bottom + depth] (heights
// above the first level), sampled at the profile's pressures in that layer.
double weighted_continuous_average_height(std::span<const double> pressures,
                                          std::span<const double> heights_above_first,
                                          std::span<const double> values, double bottom,
                                          double depth);

// The surface-based, mixed-layer or most-unstable parcel.
Result<ParcelStart, EcapeParcelError> reference_parcel_start(const EnvironmentColumn& column,
                                                             EcapeParcelType parcel_type,
                                                             double mixed_layer_depth_pa);

// Start of a parcel given by its origin pressure or height.
ParcelStart parcel_start_at_pressure(const EnvironmentColumn& column, double origin_pressure_pa);
ParcelStart parcel_start_at_height(const EnvironmentColumn& column, double origin_height_m);

// Lifts the parcel in 20 m steps until its pressure falls below the column top
// (at most 20000 steps), entraining environmental air at the given rate (1/m).
ParcelProfile parcel_profile_from(const EnvironmentColumn& column, const ParcelStart& start,
                                  double entrainment_rate, bool condensate_removed);

// dT/dz (K/m) of a saturated, entraining, mixed-phase parcel. previous_rate is
// the vapour change rate of the previous saturated step, used when condensate
// is removed.
double saturated_adiabatic_lapse_rate(double temperature, double total_water, double pressure,
                                      double env_temperature, double env_humidity,
                                      double entrainment_rate, bool condensate_removed,
                                      double previous_rate);

// CAPE, CIN, LFC and EL of one ascent.
CapeCinLfcEl summarize_parcel_profile(const EnvironmentColumn& column,
                                      const ParcelProfile& profile);

// Right-moving, left-moving or mean-wind storm motion of the column.
StormMotion storm_motion_from_profile(const EnvironmentColumn& column, StormMotionType type);

// Mean storm-relative wind speed over the levels in [bottom, top] above the first level.
double inflow_storm_relative_speed(const EnvironmentColumn& column, StormMotion storm,
                                   double bottom_m, double top_m);

// NCAPE of the ascent and the closed-form ECAPE.
EcapeNcapeRecord calc_ecape_ncape_from_reference(const EnvironmentColumn& column,
                                                 const CapeCinLfcEl& summary, StormMotion storm,
                                                 double inflow_speed);

}  // namespace plumera
