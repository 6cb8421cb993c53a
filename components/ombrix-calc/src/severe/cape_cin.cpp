// Grid CAPE/CIN entry: checks the inputs, then runs the per-level or the
// per-cell pressure form of the column kernel, for one parcel or several in
// one pass.
#include "aero_math/composite.hpp"
#include "aero_math/error.hpp"
#include "ombrix_calc/checks.hpp"
#include "ombrix_calc/severe.hpp"

namespace ombrix_calc::severe {

namespace {

using Grids = aero_math::composite::CapeCinGrids;
using Request = aero_math::composite::CapeCinRequest;

CapeCinOutputs to_outputs(Grids&& g) {
  return {std::move(g.cape), std::move(g.cin), std::move(g.lcl_height), std::move(g.lfc_height)};
}

// The per-level form when the pressure holds one value per level.
std::vector<Grids> run_pass(std::size_t nx, std::size_t ny, const VolumeInputs& vol, const SurfaceInputs& sfc,
                            std::span<const Request> parcels, std::optional<double> height_cap_m) {
  if (vol.pressure_pa.size() == vol.nz) {
    return aero_math::composite::compute_cape_cin_with_pressure_levels(
        vol.pressure_pa, vol.temperature_c, vol.qvapor_kgkg, vol.height_agl_m, sfc.psfc_pa, sfc.t2_k, sfc.q2_kgkg, nx,
        ny, vol.nz, parcels, height_cap_m);
  }
  return aero_math::composite::compute_cape_cin(vol.pressure_pa, vol.temperature_c, vol.qvapor_kgkg, vol.height_agl_m,
                                                sfc.psfc_pa, sfc.t2_k, sfc.q2_kgkg, nx, ny, vol.nz, parcels,
                                                height_cap_m);
}

}  // namespace

Result<std::vector<CapeCinOutputs>> compute_cape_cin(std::size_t nx, std::size_t ny, const VolumeInputs& vol,
                                                     const SurfaceInputs& sfc, std::span<const CapeCinRequest> parcels,
                                                     std::optional<double> height_cap_m) {
  if (auto e = checks::LengthChecks().volume_with_level_pressures(nx, ny, vol).surface(nx, ny, sfc).first_error()) {
    return *e;
  }
  std::vector<Request> requests;
  for (const CapeCinRequest& r : parcels) requests.push_back({r.parcel, r.cape, r.cin, r.lcl_height, r.lfc_height});
  // The lengths are checked; what the kernel may still refuse is a value (a
  // non-finite height cap), returned as the calculation library's error.
  try {
    std::vector<CapeCinOutputs> out;
    for (Grids& g : run_pass(nx, ny, vol, sfc, requests, height_cap_m)) out.push_back(to_outputs(std::move(g)));
    return out;
  } catch (const aero_math::InputError& e) {
    return error::CalcError(error::Calcora{e.what()});
  }
}

Result<CapeCinOutputs> compute_cape_cin(std::size_t nx, std::size_t ny, const VolumeInputs& vol,
                                        const SurfaceInputs& sfc, std::string_view parcel,
                                        std::optional<double> height_cap_m) {
  const CapeCinRequest every_grid{parcel, true, true, true, true};
  auto grids = compute_cape_cin(nx, ny, vol, sfc, {&every_grid, 1}, height_cap_m);
  if (!grids.ok()) return grids.error();
  return std::move(grids.value().front());
}

}  // namespace ombrix_calc::severe
