#pragma once
// Borrowed grid inputs of the calculation entry points. Grids are row-major
// (nx * ny values); volumes level-major (level k of cell c at k * nx * ny + c).
// Units are in the member names.

#include <cstddef>
#include <span>

namespace ombrix_calc {

using Slice = std::span<const double>;

struct VolumeInputs {
  Slice pressure_pa;    // nz values (one per level) or one per volume cell, as each entry states
  Slice temperature_c;
  Slice qvapor_kgkg;    // water vapour mixing ratio
  Slice height_agl_m;
  Slice u_ms;
  Slice v_ms;
  std::size_t nz;
};

struct SurfaceInputs {
  Slice psfc_pa;
  Slice t2_k;
  Slice q2_kgkg;
  Slice u10_ms;
  Slice v10_ms;
};

struct WindVolumeInputs {
  Slice u_3d_ms;
  Slice v_3d_ms;
  Slice height_agl_3d_m;
  std::size_t nx;
  std::size_t ny;
  std::size_t nz;
};

struct AdvectionInputs {
  Slice temperature_2d;
  Slice u_2d_ms;
  Slice v_2d_ms;
  std::size_t nx;
  std::size_t ny;
  double dx;  // m
  double dy;  // m
};

}  // namespace ombrix_calc
