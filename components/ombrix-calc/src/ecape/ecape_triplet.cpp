/*
 * Runs the entraining CAPE calculation for three parcel kinds over a grid and hands back their
 * fields with failure masks. Input lengths are checked first; the length of the pressure slice
 * then selects a per-level or a full-volume driver, both given the same views, shape and converted
 * options. A driver error becomes a CalcError carrying its text, while on success the grids are
 * moved into the result. Failures of single columns show up only in the masks.
 */
#include <algorithm>
#include <utility>

#include "calcora/calc/severe/grid.hpp"
#include "ombrix_calc/checks.hpp"
#include "ombrix_calc/ecape.hpp"

namespace ombrix_calc::ecape {

namespace {

namespace grid = calcora::calc::severe::grid;

// The initialisers are positional and must follow the member order of the target struct; the six
// value grids share one type, so a swap would compile unnoticed.
EcapeFieldsWithFailureMask take_fields(grid::EcapeParcelGrids&& g) {
  return {std::move(g.ecape), std::move(g.ncape), std::move(g.cape),        std::move(g.cin),
          std::move(g.lfc),   std::move(g.el),    std::move(g.failure_mask)};
}

grid::EcapeDriverOptions driver_options(const EcapeGridOptions& options) {
  grid::EcapeDriverOptions out;
  out.storm_motion_type = options.storm_motion_type;
  out.entrainment_rate = options.entrainment_rate;
  out.adiabat = options.adiabat_mode;
  // Both components are set together or left at the driver's defaults.
  if (options.storm_motion) {
    out.storm_u = options.storm_motion->first;
    out.storm_v = options.storm_motion->second;
  }
  return out;
}

}  // namespace

// Counts pairs, not columns: a column that fails for all three parcels adds 3. Any nonzero mask
// value counts as a failure.
std::uint64_t EcapeTripletFieldsWithFailureMask::total_failure_count() const {
  std::uint64_t count = 0;
  for (const auto* fields : {&surface_based, &mixed_layer, &most_unstable}) {
    count += static_cast<std::uint64_t>(std::count_if(fields->failure_mask.begin(),
                                                      fields->failure_mask.end(),
                                                      [](std::uint8_t m) { return m != 0; }));
  }
  return count;
}

error::Result<EcapeTripletFieldsWithFailureMask> compute_ecape_triplet_with_failure_mask_from_parts(
    std::size_t nx, std::size_t ny, const VolumeInputs& volume, const SurfaceInputs& surface,
    const EcapeGridOptions& options) {
  checks::LengthChecks lengths;
  lengths.volume_with_level_pressures(nx, ny, volume).surface(nx, ny, surface);
  if (lengths.first_error()) return *lengths.first_error();

  const grid::EcapeVolumes volumes{volume.pressure_pa,  volume.temperature_c, volume.qvapor_kgkg,
                                   volume.height_agl_m, volume.u_ms,          volume.v_ms};
  const grid::EcapeSurface surfaces{surface.psfc_pa, surface.t2_k, surface.q2_kgkg, surface.u10_ms,
                                    surface.v10_ms};
  const grid::EcapeGridShape shape{nx, ny, volume.nz};
  // Same test as in the length check, so any other length reaching this point is a full volume. On
  // a single-column grid both lengths are equal and the per-level driver runs.
  const bool per_level = volume.pressure_pa.size() == volume.nz;
  auto run = per_level
                 ? grid::compute_ecape_triplet_with_failure_mask_levels(volumes, surfaces, shape,
                                                                        driver_options(options))
                 : grid::compute_ecape_triplet_with_failure_mask(volumes, surfaces, shape,
                                                                 driver_options(options));
  if (!run) return error::CalcError(error::Calcora{run.error()});
  grid::EcapeGridFieldsWithFailureMask fields = std::move(run).value();
  return EcapeTripletFieldsWithFailureMask{take_fields(std::move(fields.surface_based)),
                                           take_fields(std::move(fields.mixed_layer)),
                                           take_fields(std::move(fields.most_unstable))};
}

}  // namespace ombrix_calc::ecape
