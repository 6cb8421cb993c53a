// Forwarders from checked inputs to the grid kernels: energy-helicity index,
// helicity, bulk shear and temperature advection.
#include "aero_math/composite.hpp"
#include "aero_math/dynamics.hpp"
#include "ombrix_calc/checks.hpp"
#include "ombrix_calc/derived.hpp"

namespace ombrix_calc::derived {

namespace {

// Guards both kernels below: a mismatch in u, v or height, in that order, returns before the
// volume reaches them.
std::optional<error::CalcError> check_wind_volume(const WindVolumeInputs& in) {
  const std::size_t n = in.nx * in.ny * in.nz;
  return checks::LengthChecks()
      .expect("u_3d_ms", n, in.u_3d_ms.size())
      .expect("v_3d_ms", n, in.v_3d_ms.size())
      .expect("height_agl_3d_m", n, in.height_agl_3d_m.size())
      .first_error();
}

// depth_m is the layer depth in metres, the only thing that differs between the 1 km and 3 km
// entries.
Result<Grid> helicity(const WindVolumeInputs& in, double depth_m) {
  if (auto e = check_wind_volume(in)) return *e;
  return aero_math::composite::compute_srh(in.u_3d_ms, in.v_3d_ms, in.height_agl_3d_m, in.nx, in.ny, in.nz, depth_m);
}

// The layer's lower bound is fixed at 0 m, so top_m alone selects the layer.
Result<Grid> shear(const WindVolumeInputs& in, double top_m) {
  if (auto e = check_wind_volume(in)) return *e;
  return aero_math::composite::compute_shear(in.u_3d_ms, in.v_3d_ms, in.height_agl_3d_m, in.nx, in.ny, in.nz, 0.0,
                                             top_m);
}

}  // namespace

// The layer is decided by the srh passed in, not by this code. A CAPE of 2000 with an SRH of 160
// gives 320000 / 160000 = 2; a negative SRH gives a negative index, and NaN in either input stays
// NaN.
Result<Grid> compute_ehi_01km(std::size_t nx, std::size_t ny, Slice cape_jkg, Slice srh) {
  const std::size_t n = nx * ny;
  if (auto e = checks::LengthChecks().expect("cape_jkg", n, cape_jkg.size()).expect("srh", n, srh.size()).first_error()) {
    return *e;
  }
  Grid out(n);
  for (std::size_t k = 0; k < n; ++k) out[k] = cape_jkg[k] * srh[k] / 160000.0;
  return out;
}

// The formula holds no depth, so the 3 km index differs only through its srh input; mismatches
// carry the same field names.
Result<Grid> compute_ehi_03km(std::size_t nx, std::size_t ny, Slice cape_jkg, Slice srh) {
  return compute_ehi_01km(nx, ny, cape_jkg, srh);
}

Result<Grid> compute_srh_01km(const WindVolumeInputs& in) { return helicity(in, 1000.0); }
Result<Grid> compute_srh_03km(const WindVolumeInputs& in) { return helicity(in, 3000.0); }
Result<Grid> compute_shear_01km(const WindVolumeInputs& in) { return shear(in, 1000.0); }
Result<Grid> compute_shear_06km(const WindVolumeInputs& in) { return shear(in, 6000.0); }

// No pressure level enters the calculation: the caller picks it by the slices it passes. dx and dy
// go to the kernel unchecked by the length chain.
Result<Grid> compute_temperature_advection_700mb(const AdvectionInputs& in) {
  const std::size_t n = in.nx * in.ny;
  if (auto e = checks::LengthChecks()
                   .expect("temperature_2d", n, in.temperature_2d.size())
                   .expect("u_2d_ms", n, in.u_2d_ms.size())
                   .expect("v_2d_ms", n, in.v_2d_ms.size())
                   .first_error()) {
    return *e;
  }
  return aero_math::dynamics::advection(in.temperature_2d, in.u_2d_ms, in.v_2d_ms, in.nx, in.ny, in.dx, in.dy);
}

// Shares the 700 hPa path because the level is already fixed by the input slices.
Result<Grid> compute_temperature_advection_850mb(const AdvectionInputs& in) {
  return compute_temperature_advection_700mb(in);
}

}  // namespace ombrix_calc::derived
