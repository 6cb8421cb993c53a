#pragma once
// A warm-sector column: moist boundary layer under steep mid-level lapse
// rates, winds veering and strengthening with height.
#include <cmath>
#include <cstddef>

#include "ombrix_sounding/bridge.hpp"

namespace ombrix_sounding::testing {

inline bridge::SoundingColumn warm_sector_column(std::size_t levels = 40) {
  bridge::SoundingColumn c;
  double z = 300.0;
  double previous_p = 0.0, previous_t = 0.0;
  for (std::size_t i = 0; i < levels; ++i) {
    const double f = static_cast<double>(i) / static_cast<double>(levels - 1);
    const double p = 980.0 - f * (980.0 - 100.0);
    double t = 0.0;
    if (i == 0) {
      t = 28.0;
    } else {
      // Height from the layer's mean temperature, then the temperature at that height.
      const double tk = previous_t + 273.15;
      z += 287.0 * tk / 9.80665 * std::log(previous_p / p);
    }
    const double h = z - 300.0;
    t = h < 1500 ? 28.0 - 0.0085 * h : h < 11000 ? 15.25 - 0.0078 * (h - 1500) : 15.25 - 0.0078 * 9500;
    const double td = h < 1500 ? 21.0 - 0.002 * h : t - 12.0 - 0.001 * (h - 1500) * 0.5;
    const double speed = 5.0 + 3.5 * h / 1000.0;
    const double dir = (170.0 + 110.0 * std::min(h / 6000.0, 1.0)) * M_PI / 180.0;
    c.pressure_hpa.push_back(p);
    c.height_m_msl.push_back(z);
    c.temperature_c.push_back(t);
    c.dewpoint_c.push_back(std::min(td, t));
    c.u_ms.push_back(-speed * std::sin(dir));
    c.v_ms.push_back(-speed * std::cos(dir));
    previous_p = p;
    previous_t = t;
  }
  c.metadata.station_id = "OUN";
  c.metadata.valid_time = "2024-05-20 00Z";
  c.metadata.latitude_deg = 35.22;
  c.metadata.longitude_deg = -97.44;
  return c;
}

// The column of a sounding profile (winds in knots there, m/s here).
inline bridge::SoundingColumn column_of_profile(const sondrix::profile::Profile& p) {
  bridge::SoundingColumn c;
  c.pressure_hpa = p.pres;
  c.height_m_msl = p.hght;
  c.temperature_c = p.tmpc;
  c.dewpoint_c = p.dwpc;
  for (std::size_t i = 0; i < p.u.size(); ++i) {
    c.u_ms.push_back(p.u[i] * bridge::kKnotsToMs);
    c.v_ms.push_back(p.v[i] * bridge::kKnotsToMs);
  }
  c.metadata.station_id = "T";
  c.metadata.valid_time = "T";
  return c;
}

}  // namespace ombrix_sounding::testing
