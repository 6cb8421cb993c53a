// Per-cell column indices, rows spread over the process-wide pool: lifted
// index and lapse rates.
#include "aero_math/composite.hpp"
#include "aero_math/parallel.hpp"
#include "aero_math/thermo.hpp"
#include "ombrix_calc/checks.hpp"
#include "ombrix_calc/derived.hpp"

#include <cmath>
#include <limits>
#include <optional>

namespace ombrix_calc::derived {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kZeroCelsius = 273.15;

// Dewpoint (degC) of water vapour (kg/kg) at p (hPa); negative vapour counts as none.
double dewpoint_of_vapor(double q, double p_hpa) { return aero_math::thermo::dewpoint_from_mixing_ratio(q, p_hpa, 0.0); }

// Pressure levels under high terrain lie below the ground: the model fills them by extrapolating
// downwards, and the height volume holds their heights at the ground, so neither their
// temperature nor their height describes air. A level is below ground when its pressure is at
// or above the surface pressure, or its height above ground is negative (a level at 0 m is
// kept: without terrain the lowest level is taken as the ground).
bool below_ground(double pressure_pa, double height_agl_m, double psfc_pa) {
  return pressure_pa >= psfc_pa || height_agl_m < 0.0;
}

// The pressure of level k at volume index `at`: the volume holds one pressure per level or one
// per cell, and an isobaric level's pressure is the same in every column.
double pressure_of(const VolumeInputs& vol, std::size_t k, std::size_t at) {
  return vol.pressure_pa.size() == vol.nz ? vol.pressure_pa[k] : vol.pressure_pa[at];
}

double lifted_index_of_cell(std::size_t nx, std::size_t ny, const VolumeInputs& vol, const SurfaceInputs& sfc,
                            std::size_t cell) {
  const std::size_t plane = nx * ny;
  const double psfc_hpa = sfc.psfc_pa[cell] / 100.0;
  // The index lifts the surface parcel and reads the environment's temperature at 500 hPa: of
  // the dewpoints only the surface's is read, so the levels' are not worked out (a logarithm
  // each, for every level of every cell).
  std::vector<double> p{psfc_hpa}, t{sfc.t2_k[cell] - kZeroCelsius}, td{dewpoint_of_vapor(sfc.q2_kgkg[cell], psfc_hpa)};
  for (std::size_t k = 0; k < vol.nz; ++k) {
    const std::size_t at = k * plane + cell;
    const double p_pa = pressure_of(vol, k, at);
    if (below_ground(p_pa, vol.height_agl_m[at], sfc.psfc_pa[cell])) continue;
    p.push_back(p_pa / 100.0);
    t.push_back(vol.temperature_c[at]);
    td.push_back(kNaN);
  }
  // The column must span 500 hPa with its levels stored bottom first.
  if (p.front() < 500.0 || p.back() > 500.0) return kNaN;
  return aero_math::thermo::lifted_index(p, t, td);
}

double lapse_rate_0_3km_of_cell(std::size_t nx, std::size_t ny, const VolumeInputs& vol, const SurfaceInputs& sfc,
                                std::size_t cell) {
  const std::size_t plane = nx * ny;
  // The layer starts at the surface whatever levels lie below it.
  std::vector<double> h{0.0}, t{sfc.t2_k[cell] - kZeroCelsius};
  for (std::size_t k = 0; k < vol.nz; ++k) {
    const std::size_t at = k * plane + cell;
    if (below_ground(pressure_of(vol, k, at), vol.height_agl_m[at], sfc.psfc_pa[cell])) continue;
    h.push_back(vol.height_agl_m[at]);
    t.push_back(vol.temperature_c[at]);
  }
  if (h.back() < 3000.0) return kNaN;
  for (std::size_t k = 0; k + 1 < h.size(); ++k) {
    if (!(h[k] <= 3000.0 && 3000.0 <= h[k + 1])) continue;
    const double dh = h[k + 1] - h[k];
    const double f = std::fabs(dh) < 2.220446049250313e-16 ? 0.0 : (3000.0 - h[k]) / dh;
    const double t3 = t[k] + f * (t[k + 1] - t[k]);
    return (t.front() - t3) / 3.0;
  }
  return kNaN;
}

struct PressureBracket {
  std::size_t lower;
  bool found;
};

PressureBracket bracket_of(const std::vector<double>& p, double target) {
  for (std::size_t k = 0; k + 1 < p.size(); ++k) {
    const bool down = p[k] >= target && target >= p[k + 1];
    const bool up = p[k] <= target && target <= p[k + 1];
    if (down || up) return {k, true};
  }
  return {0, false};
}

double interpolate_in_pressure(const std::vector<double>& p, const std::vector<double>& v, std::size_t k, double at) {
  if (p[k + 1] == p[k]) return v[k];
  return v[k] + (at - p[k]) * (v[k + 1] - v[k]) / (p[k + 1] - p[k]);
}

// Only the levels above ground: where 700 hPa lies below the ground no pair of them brackets it
// and the cell is missing, rather than a layer from extrapolated air at the ground to 500 hPa.
// The virtual temperature is found only at the four levels bracketing 700 and 500 hPa.
double lapse_rate_700_500_of_cell(std::size_t nx, std::size_t ny, const VolumeInputs& vol, const SurfaceInputs& sfc,
                                  std::size_t cell) {
  const std::size_t plane = nx * ny;
  thread_local std::vector<double> p, z;
  thread_local std::vector<std::size_t> where;
  p.clear();
  z.clear();
  where.clear();
  for (std::size_t k = 0; k < vol.nz; ++k) {
    const std::size_t at = k * plane + cell;
    const double p_pa = pressure_of(vol, k, at);
    if (below_ground(p_pa, vol.height_agl_m[at], sfc.psfc_pa[cell])) continue;
    p.push_back(p_pa / 100.0);
    z.push_back(vol.height_agl_m[at]);
    where.push_back(at);
  }
  const PressureBracket b700 = bracket_of(p, 700.0);
  const PressureBracket b500 = bracket_of(p, 500.0);
  if (!b700.found || !b500.found) return kNaN;
  const auto tv_of = [&](std::size_t k) {
    const double td = dewpoint_of_vapor(vol.qvapor_kgkg[where[k]], p[k]);
    return aero_math::thermo::virtual_temperature_from_dewpoint(vol.temperature_c[where[k]], td, p[k]);
  };
  const auto tv_at = [&](std::size_t k, double at) {
    const double v0 = tv_of(k);
    if (p[k + 1] == p[k]) return v0;
    return v0 + (at - p[k]) * (tv_of(k + 1) - v0) / (p[k + 1] - p[k]);
  };
  const double tv700 = tv_at(b700.lower, 700.0);
  const double tv500 = tv_at(b500.lower, 500.0);
  const double z700 = interpolate_in_pressure(p, z, b700.lower, 700.0);
  const double z500 = interpolate_in_pressure(p, z, b500.lower, 500.0);
  const double dz_km = (z500 - z700) / 1000.0;
  return dz_km > 0.0 ? (tv700 - tv500) / dz_km : kNaN;
}

// Each cell depends on its own column only, so rows run on the pool in any order.
template <class CellValue>
Grid per_cell(std::size_t nx, std::size_t ny, CellValue&& value) {
  Grid out(nx * ny);
  aero_math::parallel::for_each_index(ny, [&](std::size_t row) {
    for (std::size_t cell = row * nx; cell < (row + 1) * nx; ++cell) out[cell] = value(cell);
  });
  return out;
}

std::optional<error::CalcError> length_error(std::size_t nx, std::size_t ny, const VolumeInputs& vol,
                                             const SurfaceInputs& sfc) {
  return checks::LengthChecks().volume_with_level_pressures(nx, ny, vol).surface(nx, ny, sfc).first_error();
}

}  // namespace

Result<Grid> compute_lifted_index(std::size_t nx, std::size_t ny, const VolumeInputs& vol, const SurfaceInputs& sfc) {
  if (auto e = length_error(nx, ny, vol, sfc)) return *e;
  return per_cell(nx, ny, [&](std::size_t cell) { return lifted_index_of_cell(nx, ny, vol, sfc, cell); });
}

Result<Grid> compute_lapse_rate_0_3km(std::size_t nx, std::size_t ny, const VolumeInputs& vol,
                                      const SurfaceInputs& sfc) {
  if (auto e = length_error(nx, ny, vol, sfc)) return *e;
  return per_cell(nx, ny, [&](std::size_t cell) { return lapse_rate_0_3km_of_cell(nx, ny, vol, sfc, cell); });
}

Result<Grid> compute_lapse_rate_700_500(std::size_t nx, std::size_t ny, const VolumeInputs& vol,
                                        const SurfaceInputs& sfc) {
  if (auto e = length_error(nx, ny, vol, sfc)) return *e;
  return per_cell(nx, ny, [&](std::size_t cell) { return lapse_rate_700_500_of_cell(nx, ny, vol, sfc, cell); });
}

}  // namespace ombrix_calc::derived
