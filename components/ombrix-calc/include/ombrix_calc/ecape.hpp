#pragma once
// Entraining CAPE of the surface-based, mixed-layer and most-unstable parcels
// on a whole model grid, with a failure mask in place of per-column errors.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ombrix_calc/error.hpp"
#include "ombrix_calc/inputs.hpp"

namespace ombrix_calc::ecape {

struct EcapeGridOptions {
  std::optional<double> entrainment_rate;  // per metre, 0..0.05; absent: the parcel model computes it
  std::optional<std::pair<double, double>> storm_motion;  // (u, v) m/s
  std::string storm_motion_type = "right_moving";
  std::uint8_t adiabat_mode = 2;
};

// One parcel kind over the grid (nx * ny values each). A failed column holds
// 0 in all six value grids and 1 in the mask.
struct EcapeFieldsWithFailureMask {
  std::vector<double> ecape;  // J/kg
  std::vector<double> ncape;
  std::vector<double> cape;   // J/kg
  std::vector<double> cin;    // J/kg
  std::vector<double> lfc;    // m, 0 when absent
  std::vector<double> el;     // m, 0 when absent
  std::vector<std::uint8_t> failure_mask;
};

struct EcapeTripletFieldsWithFailureMask {
  EcapeFieldsWithFailureMask surface_based;
  EcapeFieldsWithFailureMask mixed_layer;
  EcapeFieldsWithFailureMask most_unstable;

  // Failed column-parcel pairs over the three parcel kinds.
  std::uint64_t total_failure_count() const;
};

// Checks the lengths ("pressure_pa" may hold nz level pressures or a full
// volume), then runs the per-level or the full-volume driver.
error::Result<EcapeTripletFieldsWithFailureMask> compute_ecape_triplet_with_failure_mask_from_parts(
    std::size_t nx, std::size_t ny, const VolumeInputs& volume, const SurfaceInputs& surface,
    const EcapeGridOptions& options);

}  // namespace ombrix_calc::ecape
