#pragma once
// Model-like grids for the ECAPE driver tests: every cell a Weisman-Klemp
// column on height levels, warmed and moistened differently near the ground.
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

}  // namespace calcora::testing
