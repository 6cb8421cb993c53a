#pragma once
// Derived grids from checked model inputs: energy-helicity index, helicity,
// shear, lifted index, lapse rates, surface thermodynamics, temperature advection.
// Every entry checks all slice lengths first, in a fixed order, and returns the
// first mismatch as CalcError.

#include <cstddef>
#include <vector>

#include "ombrix_calc/error.hpp"
#include "ombrix_calc/inputs.hpp"

namespace ombrix_calc::derived {

using Grid = std::vector<double>;
using error::Result;

// CAPE * SRH / 160000 per cell.
Result<Grid> compute_ehi_01km(std::size_t nx, std::size_t ny, Slice cape_jkg, Slice srh);
Result<Grid> compute_ehi_03km(std::size_t nx, std::size_t ny, Slice cape_jkg, Slice srh);

Result<Grid> compute_srh_01km(const WindVolumeInputs& in);
Result<Grid> compute_srh_03km(const WindVolumeInputs& in);
Result<Grid> compute_shear_01km(const WindVolumeInputs& in);
Result<Grid> compute_shear_06km(const WindVolumeInputs& in);

// The pressure of `vol` holds one value per level or per volume cell. Levels below the ground (pressure
// at or above the cell's surface pressure, or a negative height above ground) are left out.
Result<Grid> compute_lifted_index(std::size_t nx, std::size_t ny, const VolumeInputs& vol, const SurfaceInputs& sfc);
Result<Grid> compute_lapse_rate_0_3km(std::size_t nx, std::size_t ny, const VolumeInputs& vol,
                                      const SurfaceInputs& sfc);
Result<Grid> compute_lapse_rate_700_500(std::size_t nx, std::size_t ny, const VolumeInputs& vol,
                                        const SurfaceInputs& sfc);

struct SurfaceThermoOutputs {
  Grid dewpoint_2m_c;
  Grid relative_humidity_pct;
  Grid equivalent_potential_temperature_k;
  Grid wet_bulb_temperature_c;
  Grid dewpoint_depression_c;
  Grid vapor_pressure_deficit_hpa;
  Grid fire_weather_composite;  // 0-100
  Grid heat_index_c;
  Grid wind_chill_c;
};

// The nine surface grids followed by the apparent temperature.
struct SurfaceThermoState : SurfaceThermoOutputs {
  Grid apparent_temperature_c;
};

Result<SurfaceThermoState> compute_surface_thermo_state(std::size_t nx, std::size_t ny, const SurfaceInputs& sfc);
Result<SurfaceThermoOutputs> compute_surface_thermo(std::size_t nx, std::size_t ny, const SurfaceInputs& sfc);
Result<Grid> compute_2m_apparent_temperature(std::size_t nx, std::size_t ny, const SurfaceInputs& sfc);

// -(u dT/dx + v dT/dy), the temperature's unit per second.
Result<Grid> compute_temperature_advection_700mb(const AdvectionInputs& in);
Result<Grid> compute_temperature_advection_850mb(const AdvectionInputs& in);

}  // namespace ombrix_calc::derived
