// Grid CAPE/CIN entry: checks the inputs, then runs the per-level or the
// per-cell pressure form of the column kernel.
#include "aero_math/composite.hpp"
#include "aero_math/error.hpp"
#include "ombrix_calc/checks.hpp"
#include "ombrix_calc/severe.hpp"

namespace ombrix_calc::severe {

namespace {

CapeCinOutputs to_outputs(aero_math::composite::CapeCinGrids&& g) {
  return {std::move(g.cape), std::move(g.cin), std::move(g.lcl_height), std::move(g.lfc_height)};
}

CapeCinOutputs compute_cape_cin_with_pressure_levels(std::size_t nx, std::size_t ny, const VolumeInputs& vol,
                                                     const SurfaceInputs& sfc, std::string_view parcel,
                                                     std::optional<double> height_cap_m) {
  return to_outputs(aero_math::composite::compute_cape_cin_with_pressure_levels(
      vol.pressure_pa, vol.temperature_c, vol.qvapor_kgkg, vol.height_agl_m, sfc.psfc_pa, sfc.t2_k, sfc.q2_kgkg, nx,
      ny, vol.nz, parcel, height_cap_m));
}

}  // namespace

Result<CapeCinOutputs> compute_cape_cin(std::size_t nx, std::size_t ny, const VolumeInputs& vol,
                                        const SurfaceInputs& sfc, std::string_view parcel,
                                        std::optional<double> height_cap_m) {
  if (auto e = checks::LengthChecks().volume_with_level_pressures(nx, ny, vol).surface(nx, ny, sfc).first_error()) {
    return *e;
  }
  // The lengths are checked; what the kernel may still refuse is a value (a
  // non-finite height cap), returned as the calculation library's error.
  try {
    if (vol.pressure_pa.size() == vol.nz) {
      return compute_cape_cin_with_pressure_levels(nx, ny, vol, sfc, parcel, height_cap_m);
    }
    return to_outputs(aero_math::composite::compute_cape_cin(vol.pressure_pa, vol.temperature_c, vol.qvapor_kgkg,
                                                             vol.height_agl_m, sfc.psfc_pa, sfc.t2_k, sfc.q2_kgkg,
                                                             nx, ny, vol.nz, parcel, height_cap_m));
  } catch (const aero_math::InputError& e) {
    return error::CalcError(error::Calcora{e.what()});
  }
}

}  // namespace ombrix_calc::severe
