#pragma once
// Columns for the parcel tests, built from analytic profiles.
#include <cmath>
#include <vector>

namespace plumera::testing {

struct Sounding {
  std::vector<double> height, pressure, temperature, dewpoint, u, v;
};

// Dewpoint (K) of air with mixing ratio r (kg/kg) at pressure p (Pa), Magnus form.
inline double dewpoint_from_mixing_ratio(double r, double p) {
  const double e = p / 100.0 * r / (0.622 + r);
  const double x = std::log(e / 6.112);
  return 243.5 * x / (17.67 - x) + 273.15;
}

inline double saturation_mixing_ratio(double t, double p) {
  const double tc = t - 273.15;
  const double es = 6.112 * std::exp(17.67 * tc / (tc + 243.5));
  return 0.622 * es / (p / 100.0 - es);
}

// The Weisman-Klemp supercell sounding (potential temperature rising as z^1.25
// to a 12 km tropopause, relative humidity falling from 100 %, mixing ratio
// capped at 14 g/kg), hydrostatic pressure, and a shear of 30 m/s over the
// lowest 6 km veering through a quarter circle below 2 km.
inline Sounding weisman_klemp(double dz = 250.0, double top = 16000.0) {
  Sounding s;
  const double theta0 = 300.0, theta_tr = 343.0, t_tr = 213.0, z_tr = 12000.0;
  double p = 100000.0;
  double previous_tv = 0.0;
  for (double z = 0.0; z <= top + 1e-6; z += dz) {
    double theta = 0.0, rh = 0.0;
    if (z <= z_tr) {
      theta = theta0 + (theta_tr - theta0) * std::pow(z / z_tr, 1.25);
      rh = 1.0 - 0.75 * std::pow(z / z_tr, 1.25);
    } else {
      theta = theta_tr * std::exp(9.81 / (1004.0 * t_tr) * (z - z_tr));
      rh = 0.25;
    }
    // Hydrostatic step with the previous level's virtual temperature (first-order is enough here).
    if (z > 0.0) p *= std::exp(-9.81 * dz / (287.04 * previous_tv));
    double t = theta * std::pow(p / 100000.0, 0.2857142857142857);
    double r = std::min(rh * saturation_mixing_ratio(t, p), 0.014);
    previous_tv = t * (1.0 + 0.61 * r);
    const double angle = std::min(z, 2000.0) / 2000.0 * 1.5707963267948966;
    const double speed = 30.0 * std::min(z, 6000.0) / 6000.0;
    s.height.push_back(z);
    s.pressure.push_back(p);
    s.temperature.push_back(t);
    s.dewpoint.push_back(std::min(dewpoint_from_mixing_ratio(r, p), t));
    s.u.push_back(speed * std::sin(angle) - 10.0);
    s.v.push_back(speed * (1.0 - std::cos(angle)) * 0.5);
  }
  return s;
}

// A moist layer under a very stable, dry column: no parcel becomes buoyant,
// and the environment's moist static energy has its minimum aloft.
inline Sounding stable_column() {
  Sounding s;
  double p = 100000.0;
  for (int k = 0; k <= 60; ++k) {
    const double z = 250.0 * k;
    const double t = 300.0 - 0.002 * z;
    if (k > 0) p *= std::exp(-9.81 * 250.0 / (287.04 * t));
    const double depression = std::min(2.0 + 0.01 * z, 40.0);
    s.height.push_back(z);
    s.pressure.push_back(p);
    s.temperature.push_back(t);
    s.dewpoint.push_back(t - depression);
    s.u.push_back(5.0 + 0.002 * z);
    s.v.push_back(2.0);
  }
  return s;
}

}  // namespace plumera::testing
