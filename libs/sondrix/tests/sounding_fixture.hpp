#pragma once
// Synthetic soundings for the parcel tests and benchmark: a few key levels
// (pressure, temperature, dewpoint) interpolated linearly in ln p onto an
// even pressure step, with hydrostatic heights from the virtual temperature.

#include <cmath>
#include <cstddef>
#include <vector>

#include "sondrix/params/cape/profile.hpp"

namespace sondrix::testing {

struct KeyLevel {
  double p, t, td;
};

struct Sounding {
  std::vector<double> p, z, t, td;

  params::cape::Profile profile(std::size_t sfc = 0) const { return params::cape::Profile::create(p, z, t, td, sfc); }
};

inline double key_value(const std::vector<KeyLevel>& keys, double p, double KeyLevel::*member) {
  for (std::size_t i = 1; i < keys.size(); ++i) {
    if (p >= keys[i].p) {
      const double f = std::log(p / keys[i - 1].p) / std::log(keys[i].p / keys[i - 1].p);
      return keys[i - 1].*member + f * (keys[i].*member - keys[i - 1].*member);
    }
  }
  return keys.back().*member;
}

// Levels every step hPa from the first key level to the last (which is
// always included); z_sfc is the first level's height.
inline Sounding make_sounding(const std::vector<KeyLevel>& keys, double step, double z_sfc = 0.0) {
  Sounding s;
  const double top = keys.back().p;
  for (double p = keys.front().p; p > top + 1e-9; p -= step) s.p.push_back(p);
  s.p.push_back(top);
  for (const double p : s.p) {
    s.t.push_back(key_value(keys, p, &KeyLevel::t));
    s.td.push_back(key_value(keys, p, &KeyLevel::td));
  }
  // Hypsometric heights; Magnus vapour pressure for the virtual temperature.
  auto tv_k = [](double p, double t, double td) {
    const double e = 6.112 * std::exp(17.67 * td / (td + 243.5));
    const double q = 0.622 * e / (p - 0.378 * e);
    return (t + 273.15) * (1.0 + 0.608 * q);
  };
  s.z.push_back(z_sfc);
  for (std::size_t i = 1; i < s.p.size(); ++i) {
    const double tv = 0.5 * (tv_k(s.p[i - 1], s.t[i - 1], s.td[i - 1]) + tv_k(s.p[i], s.t[i], s.td[i]));
    s.z.push_back(s.z.back() + 287.04 * tv / 9.80665 * std::log(s.p[i - 1] / s.p[i]));
  }
  return s;
}

// A loaded-gun plains sounding: moist boundary layer under a dry, warm
// elevated layer, steep mid-level lapse rates.
inline const std::vector<KeyLevel>& plains_capped() {
  static const std::vector<KeyLevel> keys = {{965, 31.0, 20.0}, {900, 24.5, 17.0}, {850, 20.0, 12.0},
                                             {800, 19.0, -2.0}, {700, 10.0, -8.0},  {500, -10.0, -25.0},
                                             {300, -39.0, -50.0}, {200, -55.0, -70.0}, {150, -60.0, -80.0}};
  return keys;
}

// A deep moist tropical sounding.
inline const std::vector<KeyLevel>& moist_tropical() {
  static const std::vector<KeyLevel> keys = {{1010, 29.0, 24.0}, {950, 24.0, 21.0}, {850, 17.5, 15.0},
                                             {700, 8.5, 2.0},    {500, -6.5, -15.0}, {300, -32.0, -45.0},
                                             {200, -53.0, -70.0}, {150, -65.0, -80.0}};
  return keys;
}

// A stable winter sounding with a warm layer aloft: no buoyant parcel.
inline const std::vector<KeyLevel>& winter_inversion() {
  static const std::vector<KeyLevel> keys = {{1020, 2.0, -3.0},   {950, -1.0, -5.0},  {900, 1.0, -10.0},
                                             {850, -1.0, -15.0},  {700, -10.0, -25.0}, {500, -28.0, -40.0},
                                             {300, -52.0, -60.0}, {200, -58.0, -75.0}};
  return keys;
}

// Warm, moist air riding over a cold, shallow surface layer: the parcels
// from the ground never become buoyant, the one from the warm layer does.
inline const std::vector<KeyLevel>& elevated_convection() {
  static const std::vector<KeyLevel> keys = {{1000, 6.0, 4.0},    {950, 6.5, 4.0},    {900, 14.0, 12.5},
                                             {850, 13.0, 12.0},   {700, 3.0, 0.0},    {500, -16.0, -22.0},
                                             {300, -44.0, -54.0}, {200, -57.0, -70.0}, {150, -60.0, -80.0}};
  return keys;
}

}  // namespace sondrix::testing
