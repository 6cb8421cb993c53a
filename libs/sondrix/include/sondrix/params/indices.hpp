#pragma once
// Single-column stability and moisture indices of the sounding profile.
// Each answers an absent value when it cannot be computed; none fails.

#include <optional>

#include "sondrix/profile/profile.hpp"

namespace sondrix::params::indices {

using profile::Profile;

// Virtual-temperature lapse rate (degC/km, positive when cooling with
// height). pressure_mode: lower and upper are pressures (hPa); otherwise
// heights above the surface (m).
std::optional<double> lapse_rate(const Profile& profile, double lower, double upper, bool pressure_mode);
std::optional<double> k_index(const Profile& profile);
std::optional<double> t_totals(const Profile& profile);
// Precipitable water (inches) from pbot (surface) to ptop (400 hPa, or the
// top of the data when that is higher in pressure).
std::optional<double> precip_water(const Profile& profile, std::optional<double> pbot = std::nullopt,
                                   std::optional<double> ptop = std::nullopt);
// Mean mixing ratio (g/kg) and pressure-weighted mean relative humidity (%)
// of the layer from pbot (surface) to ptop (surface - 100 hPa).
std::optional<double> mean_mixratio(const Profile& profile, std::optional<double> pbot = std::nullopt,
                                    std::optional<double> ptop = std::nullopt);
std::optional<double> mean_relh(const Profile& profile, std::optional<double> pbot = std::nullopt,
                                std::optional<double> ptop = std::nullopt);
// Convective temperature (degC).
std::optional<double> conv_t(const Profile& profile);
// Pressure of the lowest level where the temperature (wet-bulb when asked)
// reaches target.
std::optional<double> temp_lvl(const Profile& profile, double target, bool wetbulb);
// Theta-e (K) drop from its maximum to a minimum above it in the lowest 3 km.
std::optional<double> thetae_diff(const Profile& profile);

}  // namespace sondrix::params::indices
