// Surface thermodynamics per cell: dewpoint, humidity, theta-e, wet bulb,
// deficits, the fire-weather composite, heat index, wind chill, apparent temperature.
#include "aero_math/constants.hpp"
#include "aero_math/thermo.hpp"
#include "calcora/calc/atmo.hpp"
#include "ombrix_calc/checks.hpp"
#include "ombrix_calc/derived.hpp"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

namespace ombrix_calc::derived {

namespace {

namespace thermo = aero_math::thermo;
namespace c = aero_math::constants;

constexpr double kMphPerMs = 2.2369362920544;

// One cell's inputs in the units the formulas below take; temperatures are kept in both degC and
// K.
struct SurfaceCell {
  double p_hpa, t_c, t_k, td_c, td_k, wind_ms;
};

SurfaceCell surface_cell(const SurfaceInputs& sfc, std::size_t cell) {
  SurfaceCell s;
  s.p_hpa = sfc.psfc_pa[cell] / 100.0;
  s.t_c = sfc.t2_k[cell] - c::zero_celsius_k;
  // Rebuilt from t_c so both scales describe the same value; rounding may leave it a last bit away
  // from t2_k.
  s.t_k = s.t_c + c::zero_celsius_k;
  s.td_c = thermo::dewpoint_from_mixing_ratio(sfc.q2_kgkg[cell], s.p_hpa, 0.0);
  s.td_k = s.td_c + c::zero_celsius_k;
  s.wind_ms = std::sqrt(sfc.u10_ms[cell] * sfc.u10_ms[cell] + sfc.v10_ms[cell] * sfc.v10_ms[cell]);
  return s;
}

// Bolton's equivalent potential temperature (K) from vapour pressure e (hPa).
double bolton_theta_e(const SurfaceCell& s, double e) {
  // Mixing ratio (kg/kg) from the vapour pressure; p - e is the dry-air pressure, so e must stay
  // below p.
  const double r = c::epsilon * e / (s.p_hpa - e);
  // Temperature (K) at the lifting condensation level. For saturated air, t_k equals td_k, the
  // logarithm is 0 and t_l comes out as td_k itself.
  const double t_l = 1.0 / (1.0 / (s.td_k - 56.0) + std::log(s.t_k / s.td_k) / 800.0) + 56.0;
  return s.t_k * std::pow(1000.0 / (s.p_hpa - e), c::kappa) * std::pow(s.t_k / t_l, 0.28 * r) *
         std::exp((3036.0 / t_l - 1.78) * r * (1.0 + 0.448 * r));
}

// Percent moisture of fine fuel from humidity (percent) and temperature (degF), with one fit per
// humidity range. For rh 30 and tf 70 the middle fit gives 2.22749 + 4.80321 - 1.0346 = 5.996.
double equilibrium_moisture_content(double rh, double tf) {
  if (rh <= 10.0) return 0.03229 + 0.281073 * rh - 0.000578 * rh * tf;
  if (rh <= 50.0) return 2.22749 + 0.160107 * rh - 0.01478 * tf;
  return 21.0606 + 0.005565 * rh * rh - 0.00035 * rh * tf - 0.483199 * rh;
}

// Fosberg index and hot-dry-windy term, averaged and held to 0..100.
double fire_weather_composite(const SurfaceCell& s, double rh, double vpd) {
  const double rh_clamped = std::clamp(rh, 0.0, 100.0);
  const double tf = s.t_c * 9.0 / 5.0 + 32.0;
  const double m = std::fmax(equilibrium_moisture_content(rh_clamped, tf) / 30.0, 0.0);
  // Damping by fuel moisture: 1 at m = 0 and 0 at m = 1, that is at 30 percent moisture. An m of
  // 0.2 gives 1 - 0.4 + 0.06 - 0.004 = 0.656.
  const double eta = 1.0 - 2.0 * m + 1.5 * m * m - 0.5 * m * m * m;
  const double u_mph = s.wind_ms * kMphPerMs;
  const double fosberg = std::fmax(std::sqrt(1.0 + u_mph * u_mph) * eta * 10.0 / 3.0, 0.0);
  // A vpd of zero or less is replaced by a deficit worked out from rh, which the floor holds at 0
  // from 100 percent upwards.
  const double deficit =
      vpd > 0.0 ? vpd : std::fmax(thermo::saturation_vapor_pressure(s.t_c) * (1.0 - rh / 100.0), 0.0);
  const double hot_dry_windy = std::fmax(s.wind_ms * deficit, 0.0);
  // Each term is capped before averaging, so neither adds more than 50. A Fosberg value of 49 with
  // 10 m/s and a 20 hPa deficit (200, capped to 100) gives 24.5 + 50 = 74.5.
  return std::clamp(0.5 * std::fmin(fosberg, 100.0) + 0.5 * std::fmin(hot_dry_windy, 100.0), 0.0, 100.0);
}

}  // namespace

Result<SurfaceThermoState> compute_surface_thermo_state(std::size_t nx, std::size_t ny, const SurfaceInputs& sfc) {
  if (auto e = checks::LengthChecks().surface(nx, ny, sfc).first_error()) return *e;
  const std::size_t n = nx * ny;
  // The inner braces fill the nine inherited grids, the last one the apparent temperature. All are
  // sized up front, so tasks write disjoint cells by index without a lock.
  SurfaceThermoState st{{Grid(n), Grid(n), Grid(n), Grid(n), Grid(n), Grid(n), Grid(n), Grid(n), Grid(n)}, Grid(n)};
  // Each cell stands alone: the grid is split over the pool, every cell computed
  // as in one walk over it. The wet-bulb iteration makes this the costliest
  // surface field, and it is otherwise left to one core while the rest wait.
  oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<std::size_t>(0, n, 4096), [&](const auto& cells) {
    for (std::size_t cell = cells.begin(); cell < cells.end(); ++cell) {
      const SurfaceCell s = surface_cell(sfc, cell);
      const double es = thermo::saturation_vapor_pressure_triple_point(s.t_k);
      // Vapour pressure is the saturation value at the dewpoint. Using the same formula as for es
      // makes rh 100 when dewpoint and temperature agree. rh is not capped here, while the deficit
      // and the dewpoint depression are floored at 0.
      const double e = thermo::saturation_vapor_pressure_triple_point(s.td_k);
      const double rh = e / es * 100.0;
      const double vpd = std::fmax(es - e, 0.0);
      st.dewpoint_2m_c[cell] = s.td_c;
      st.relative_humidity_pct[cell] = rh;
      st.equivalent_potential_temperature_k[cell] = bolton_theta_e(s, e);
      st.wet_bulb_temperature_c[cell] = thermo::wet_bulb_temperature(s.p_hpa, s.t_c, s.td_c);
      st.dewpoint_depression_c[cell] = std::fmax(s.t_c - s.td_c, 0.0);
      st.vapor_pressure_deficit_hpa[cell] = vpd;
      st.fire_weather_composite[cell] = fire_weather_composite(s, rh, vpd);
      st.heat_index_c[cell] = calcora::calc::atmo::heat_index(s.t_c, rh);
      st.wind_chill_c[cell] = calcora::calc::atmo::wind_chill(s.t_c, s.wind_ms);
      st.apparent_temperature_c[cell] = calcora::calc::atmo::apparent_temperature(s.t_c, rh, s.wind_ms);
    }
  });
  return st;
}

// Runs the full ten-grid computation, then moves out the nine inherited grids; the apparent
// temperature is dropped with the state.
Result<SurfaceThermoOutputs> compute_surface_thermo(std::size_t nx, std::size_t ny, const SurfaceInputs& sfc) {
  auto state = compute_surface_thermo_state(nx, ny, sfc);
  if (!state) return state.error();
  return SurfaceThermoOutputs(std::move(state.value()));
}

// Costs as much as the whole surface state, since the other nine grids are computed and discarded;
// a caller needing both should use the state directly.
Result<Grid> compute_2m_apparent_temperature(std::size_t nx, std::size_t ny, const SurfaceInputs& sfc) {
  auto state = compute_surface_thermo_state(nx, ny, sfc);
  if (!state) return state.error();
  return std::move(state.value().apparent_temperature_c);
}

}  // namespace ombrix_calc::derived
