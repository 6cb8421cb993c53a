#pragma once
// Sounding profiles with winds for the graphics tests and the sheet
// benchmark: the synthetic thermodynamic columns of sounding_fixture.hpp
// with a hodograph linear in height between key winds.

#include <algorithm>
#include <string>
#include <vector>

#include "sondrix/profile/profile.hpp"
#include "sounding_fixture.hpp"

namespace sondrix::testing {

struct KeyWind {
  double z_agl, u, v;  // m, kt
};

// A classic supercell hodograph: backed, strong low-level flow veering
// into a long straight mid-level section.
inline const std::vector<KeyWind>& supercell_winds() {
  static const std::vector<KeyWind> w = {{0, -10.0, 15.0},    {1000, 5.0, 40.0},  {3000, 25.0, 40.0},
                                         {6000, 50.0, 25.0},  {9000, 65.0, 20.0}, {20000, 80.0, 15.0}};
  return w;
}

inline std::pair<double, double> wind_at(const std::vector<KeyWind>& keys, double z) {
  if (z <= keys.front().z_agl) return {keys.front().u, keys.front().v};
  for (std::size_t i = 1; i < keys.size(); ++i) {
    if (z <= keys[i].z_agl) {
      const double f = (z - keys[i - 1].z_agl) / (keys[i].z_agl - keys[i - 1].z_agl);
      return {keys[i - 1].u + f * (keys[i].u - keys[i - 1].u), keys[i - 1].v + f * (keys[i].v - keys[i - 1].v)};
    }
  }
  return {keys.back().u, keys.back().v};
}

// The sounding profile of a key-level sounding, every `step` hPa, with the
// given hodograph and a vertical-velocity column (rising motion aloft).
inline profile::Profile make_profile(const std::vector<KeyLevel>& keys, double step,
                                     const std::vector<KeyWind>& winds, double z_sfc = 300.0,
                                     profile::StationInfo station = {"OUN", "2026-05-20 00Z", 35.2, -97.4, 357.0}) {
  const Sounding s = make_sounding(keys, step, z_sfc);
  std::vector<double> u, v, omeg;
  for (std::size_t i = 0; i < s.p.size(); ++i) {
    const auto [wu, wv] = wind_at(winds, s.z[i] - z_sfc);
    u.push_back(wu);
    v.push_back(wv);
    omeg.push_back(-0.6 * std::sin(std::min(1.0, (s.z[i] - z_sfc) / 12000.0) * 3.14159));
  }
  auto r = profile::Profile::from_uv(s.p, s.z, s.t, s.td, u, v, omeg, std::move(station));
  if (!r) throw std::runtime_error(profile::display(r.error()));
  return std::move(r).value();
}

// The plains loaded-gun sounding under the supercell hodograph, every 10 hPa.
inline profile::Profile supercell_profile() { return make_profile(plains_capped(), 10.0, supercell_winds()); }

}  // namespace sondrix::testing
