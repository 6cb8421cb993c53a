/*
 * Builds all its vectors in the constructor and hands them out as the input structs of the entry
 * points. Volume values are stored level by level, so cell c of stored level k sits at k * nx * ny
 * + c, while level_p keeps a single pressure per level. Tests can then replace one member of a
 * returned struct to provoke an error.
 */
#pragma once
// Small model-like grids for the entry-point tests: every cell holds the same
// warm, moist sounding (bottom first unless asked otherwise), with a little
// surface warming from cell to cell.

#include <algorithm>
#include <cmath>
#include <vector>

#include "ombrix_calc/inputs.hpp"

namespace ombrix_calc::testing {

struct GridFixture {
  std::size_t nx, ny, nz;
  std::vector<double> level_p, p, t, q, z, u, v;
  std::vector<double> psfc, t2, q2, u10, v10;

  GridFixture(std::size_t nx_, std::size_t ny_, bool top_first = false) : nx(nx_), ny(ny_) {
    const std::vector<double> ph{975, 950, 925, 900, 850, 800, 750, 700, 650, 600, 550, 500, 450, 400, 350, 300};
    const std::vector<double> tc{27.5, 25.0, 23.0, 21.0, 17.5, 14.0, 10.5, 7.0, 3.0, -1.0, -5.5, -10.5, -16.5,
                                 -23.5, -31.5, -41.0};
    const std::vector<double> tdc{21.0, 20.0, 19.0, 17.0, 13.0, 8.0, 2.0, -4.0, -10.0, -15.0, -20.0, -25.0,
                                  -30.0, -36.0, -42.0, -50.0};
    const std::vector<double> zm{220, 445, 675, 910, 1400, 1915, 2455, 3020, 3615, 4245, 4915, 5630, 6400, 7240,
                                 8165, 9200};
    nz = ph.size();
    const std::size_t cells = nx * ny;
    for (std::size_t kk = 0; kk < nz; ++kk) {
      // With top_first the first stored level is k = 15, 300 hPa at 9200 m. Every table is read
      // through k, so a level's values stay together.
      const std::size_t k = top_first ? nz - 1 - kk : kk;
      level_p.push_back(ph[k] * 100.0);
      for (std::size_t c = 0; c < cells; ++c) {
        p.push_back(ph[k] * 100.0);
        // Volume temperatures are in degrees Celsius, while t2 below is in kelvin.
        t.push_back(tc[k]);
        q.push_back(mixing_ratio_of_dewpoint(tdc[k], ph[k]));
        z.push_back(zm[k]);
        u.push_back(2.0 + zm[k] * 0.004);  // veering, strengthening wind
        // The v wind peaks at 3000 m with 9 m/s and drops to 2.8 m/s at 9200 m.
        v.push_back(3.0 + std::min(zm[k], 3000.0) * 0.002 - std::max(zm[k] - 3000.0, 0.0) * 0.001);
      }
    }
    for (std::size_t c = 0; c < cells; ++c) {
      psfc.push_back(100000.0);
      t2.push_back(303.15 + 0.2 * c);
      q2.push_back(mixing_ratio_of_dewpoint(22.0, 1000.0));
      u10.push_back(3.0);
      v10.push_back(-4.0);
    }
  }

  // Takes the dewpoint in degrees Celsius and the pressure in hPa, not Pa, and returns kg/kg: 0
  // degrees at 1000 hPa gives about 0.0038. The pressure must exceed the vapour pressure e.
  static double mixing_ratio_of_dewpoint(double td, double p) {
    const double e = 6.112 * std::exp(17.67 * td / (td + 243.5));
    return 0.622 * e / (p - e);
  }

  VolumeInputs volume() const { return {p, t, q, z, u, v, nz}; }
  VolumeInputs volume_with_level_pressures() const { return {level_p, t, q, z, u, v, nz}; }
  SurfaceInputs surface() const { return {psfc, t2, q2, u10, v10}; }
  WindVolumeInputs wind() const { return {u, v, z, nx, ny, nz}; }
};

}  // namespace ombrix_calc::testing
