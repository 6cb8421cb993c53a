#pragma once
// Grid CAPE/CIN by parcel choice and the severe-weather composites.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "ombrix_calc/error.hpp"
#include "ombrix_calc/inputs.hpp"

namespace ombrix_calc::severe {

using Grid = std::vector<double>;
using error::Result;

struct StpFixedInputs {
  Slice sbcape_jkg;
  Slice lcl_m;
  Slice srh_1km_m2s2;
  Slice shear_6km_ms;
  std::size_t nx;
  std::size_t ny;
};

struct StpEffectiveInputs {
  Slice mlcape_jkg;
  Slice mlcin_jkg;  // negative
  Slice ml_lcl_m;
  Slice effective_srh_m2s2;
  Slice effective_bulk_wind_difference_ms;
  std::size_t nx;
  std::size_t ny;
};

struct ScpEffectiveInputs {
  Slice mucape_jkg;
  Slice effective_srh_m2s2;
  Slice effective_bulk_wind_difference_ms;
  std::size_t nx;
  std::size_t ny;
};

struct ScpEhiInputs {
  Slice scp_cape_jkg;
  Slice scp_srh_m2s2;
  Slice scp_bulk_wind_difference_ms;
  Slice ehi_cape_jkg;
  Slice ehi_srh_m2s2;
  std::size_t nx;
  std::size_t ny;
};

struct CapeCinOutputs {
  Grid cape;        // J/kg
  Grid cin;         // J/kg, zero or negative
  Grid lcl_height;  // m above ground
  Grid lfc_height;  // m above ground, NaN without a level of free convection
};

struct ScpEhiOutputs {
  Grid scp;
  Grid ehi;
};

// parcel: "sb", "ml" (100 hPa mixed layer) or "mu" (most unstable within
// 300 hPa); other texts give the surface parcel. The pressure may be given once
// per level (nz values) or per volume cell. Levels below the ground (pressure
// not below the surface's) and levels with a missing or non-finite value are
// skipped; a cell without a usable surface is NaN in all four grids.
Result<CapeCinOutputs> compute_cape_cin(std::size_t nx, std::size_t ny, const VolumeInputs& vol,
                                        const SurfaceInputs& sfc, std::string_view parcel,
                                        std::optional<double> height_cap_m);

// One parcel of a pass over the grid and the grids it fills; the others stay
// empty, so that a pass holds only the grids its caller keeps.
struct CapeCinRequest {
  std::string_view parcel;
  bool cape = true, cin = true, lcl_height = false, lfc_height = false;
};

// Several parcels in one pass: each column is read once for all of them.
// Entry i holds parcels[i]'s grids, the numbers compute_cape_cin gives for
// parcels[i].parcel alone, to the bit.
Result<std::vector<CapeCinOutputs>> compute_cape_cin(std::size_t nx, std::size_t ny, const VolumeInputs& vol,
                                                     const SurfaceInputs& sfc, std::span<const CapeCinRequest> parcels,
                                                     std::optional<double> height_cap_m);

Result<Grid> compute_stp_fixed(const StpFixedInputs& in);
Result<Grid> compute_stp_effective(const StpEffectiveInputs& in);
Result<Grid> compute_scp_effective(const ScpEffectiveInputs& in);
Result<ScpEhiOutputs> compute_scp_ehi(const ScpEhiInputs& in);

}  // namespace ombrix_calc::severe
