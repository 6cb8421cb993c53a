#pragma once
// Model-like grids for the ECAPE driver tests: every cell a Weisman-Klemp
// column on height levels, warmed and moistened differently near the ground.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "../../plumera/tests/soundings.hpp"

namespace calcora::testing {

struct EcapeGridData {
  std::size_t nx = 0, ny = 0, nz = 0;
  // Level-major volumes: pressure Pa, temperature degC, mixing ratio kg/kg, height m AGL, winds m/s.
  std::vector<double> pressure, temperature, qvapor, height, u, v;
  // Surface grids: Pa, K, kg/kg, m/s.
  std::vector<double> psfc, t2, q2, u10, v10;
};

inline double mixing_ratio_from_dewpoint(double td_k, double p_pa) {
  const double tc = td_k - 273.15;
  const double e = 6.112 * std::exp(17.67 * tc / (tc + 243.5));
  return 0.622 * e / (p_pa / 100.0 - e);
}

// nz levels from 500 m upward every `dz` metres above the surface.
inline EcapeGridData make_ecape_grid(std::size_t nx, std::size_t ny, std::size_t nz,
                                     double dz = 500.0) {
  EcapeGridData g;
  g.nx = nx;
  g.ny = ny;
  g.nz = nz;
  const std::size_t plane = nx * ny;
  for (auto* volume : {&g.pressure, &g.temperature, &g.qvapor, &g.height, &g.u, &g.v}) {
    volume->assign(plane * nz, 0.0);
  }
  for (auto* grid : {&g.psfc, &g.t2, &g.q2, &g.u10, &g.v10}) grid->assign(plane, 0.0);
  for (std::size_t c = 0; c < plane; ++c) {
    plumera::testing::Sounding s = plumera::testing::weisman_klemp(dz, dz * static_cast<double>(nz));
    // Cells differ near the ground: from a cool, dry boundary layer to a warm, moist one.
    const double shift = -3.0 + 6.0 * static_cast<double>(c) / static_cast<double>(plane > 1 ? plane - 1 : 1);
    for (std::size_t k = 0; k < s.height.size(); ++k) {
      const double weight = std::max(0.0, 1.0 - s.height[k] / 2000.0);
      s.temperature[k] += shift * weight;
      s.dewpoint[k] = std::min(s.dewpoint[k] + (shift - 1.0) * weight, s.temperature[k]);
      s.u[k] += 0.3 * static_cast<double>(c % 5);
    }
    g.psfc[c] = s.pressure[0];
    g.t2[c] = s.temperature[0];
    g.q2[c] = mixing_ratio_from_dewpoint(s.dewpoint[0], s.pressure[0]);
    g.u10[c] = s.u[0];
    g.v10[c] = s.v[0];
    for (std::size_t k = 0; k < nz; ++k) {
      const std::size_t i = k * plane + c;
      g.pressure[i] = s.pressure[k + 1];
      g.temperature[i] = s.temperature[k + 1] - 273.15;
      g.qvapor[i] = mixing_ratio_from_dewpoint(s.dewpoint[k + 1], s.pressure[k + 1]);
      g.height[i] = s.height[k + 1];
      g.u[i] = s.u[k + 1];
      g.v[i] = s.v[k + 1];
    }
  }
  return g;
}

// The same grid with its levels stored top first.
inline EcapeGridData upside_down(const EcapeGridData& g) {
  EcapeGridData r = g;
  const std::size_t plane = g.nx * g.ny;
  for (std::size_t k = 0; k < g.nz; ++k) {
    for (std::size_t c = 0; c < plane; ++c) {
      const std::size_t from = (g.nz - 1 - k) * plane + c;
      const std::size_t to = k * plane + c;
      r.pressure[to] = g.pressure[from];
      r.temperature[to] = g.temperature[from];
      r.qvapor[to] = g.qvapor[from];
      r.height[to] = g.height[from];
      r.u[to] = g.u[from];
      r.v[to] = g.v[from];
    }
  }
  return r;
}

// Linear interpolation of a profile in the logarithm of pressure (pressure falling).
inline double at_pressure(const std::vector<double>& p, const std::vector<double>& v, double target) {
  if (target >= p.front()) return v.front();
  for (std::size_t i = 1; i < p.size(); ++i) {
    if (p[i] <= target) {
      const double f = std::log(target / p[i - 1]) / std::log(p[i] / p[i - 1]);
      return v[i - 1] + f * (v[i] - v[i - 1]);
    }
  }
  return v.back();
}

// An HRRR-like cut of kHrrrCutNx x kHrrrCutNy columns on the 40 isobaric
// levels of HRRR (1013.2 hPa, then 1000 to 50 hPa every 25 hPa), terrain
// lifting the surface so some levels lie below ground, boundary layers from
// stable to very unstable. The first `rows` rows (its columns do not depend on
// the rows taken); pressure holds the 40 level pressures only.
inline constexpr std::size_t kHrrrCutNx = 500;
inline constexpr std::size_t kHrrrCutNy = 500;
inline constexpr std::size_t kHrrrLevels = 40;

inline EcapeGridData make_hrrr_cut(std::size_t rows) {
  EcapeGridData g;
  g.nx = kHrrrCutNx;
  g.ny = rows;
  g.nz = kHrrrLevels;
  const plumera::testing::Sounding base = plumera::testing::weisman_klemp(100.0, 26000.0);
  g.pressure.push_back(101320.0);
  for (std::size_t k = 0; k + 1 < kHrrrLevels; ++k) g.pressure.push_back(100000.0 - 2500.0 * static_cast<double>(k));
  const std::size_t plane = kHrrrCutNx * rows;
  for (auto* volume : {&g.temperature, &g.qvapor, &g.height, &g.u, &g.v}) volume->resize(plane * kHrrrLevels);
  for (auto* surface : {&g.psfc, &g.t2, &g.q2, &g.u10, &g.v10}) surface->resize(plane);
  for (std::size_t j = 0; j < rows; ++j) {
    for (std::size_t i = 0; i < kHrrrCutNx; ++i) {
      const std::size_t c = j * kHrrrCutNx + i;
      const double x = static_cast<double>(i) / kHrrrCutNx;
      const double y = static_cast<double>(j) / kHrrrCutNy;
      const double terrain = 0.5 + 0.5 * std::sin(6.0 * x) * std::cos(4.0 * y);  // 0..1
      const double warm = 5.0 * std::sin(9.0 * x + 3.0 * y);                      // boundary-layer shift, K
      const double surface_p = 100000.0 - 15000.0 * terrain;
      const double surface_z = at_pressure(base.pressure, base.height, surface_p);
      const auto boundary_weight = [&](double z_agl) { return std::max(0.0, 1.0 - z_agl / 1500.0); };
      const auto temperature_at = [&](double p, double z_agl) {
        return at_pressure(base.pressure, base.temperature, p) + warm * boundary_weight(z_agl);
      };
      const auto dewpoint_at = [&](double p, double z_agl, double t) {
        return std::min(t, at_pressure(base.pressure, base.dewpoint, p) + (warm - 2.0) * boundary_weight(z_agl));
      };
      g.psfc[c] = surface_p;
      g.t2[c] = temperature_at(surface_p, 0.0);
      g.q2[c] = mixing_ratio_from_dewpoint(dewpoint_at(surface_p, 0.0, g.t2[c]), surface_p);
      g.u10[c] = at_pressure(base.pressure, base.u, surface_p);
      g.v10[c] = at_pressure(base.pressure, base.v, surface_p);
      for (std::size_t k = 0; k < kHrrrLevels; ++k) {
        const std::size_t idx = k * plane + c;
        const double p = g.pressure[k];
        const double z_agl = at_pressure(base.pressure, base.height, p) - surface_z;
        const double t = temperature_at(p, z_agl);
        g.temperature[idx] = t - 273.15;
        g.qvapor[idx] = mixing_ratio_from_dewpoint(dewpoint_at(p, z_agl, t), p);
        g.height[idx] = z_agl;
        g.u[idx] = at_pressure(base.pressure, base.u, p);
        g.v[idx] = at_pressure(base.pressure, base.v, p);
      }
    }
  }
  return g;
}

}  // namespace calcora::testing
