#pragma once
// Column kernels over whole model volumes (level k of point (j, i) at
// k * nx * ny + j * nx + i). Each runs one job per column on the shared pool
// and returns nx * ny values in grid order. A slice whose length does not fit
// the grid's shape raises aero_math::InputError before anything is read.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace aero_math::composite {

using Slice = std::span<const double>;

std::vector<double> extract_column(Slice volume, std::size_t nx, std::size_t ny, std::size_t nz, std::size_t j,
                                   std::size_t i);
// Value at `target` in a column of ascending heights, clamped to the end values.
double interp_at_height(Slice heights, Slice values, double target);

// Reverses the three columns when they are stored top first (first height above the last).
void orient_heights_ascending(std::vector<double>& h, std::vector<double>& u, std::vector<double>& v);
// Storm-relative helicity (m2/s2) of one ascending column over 0..depth with
// the built-in right-moving storm motion.
double storm_relative_helicity_column(Slice h, Slice u, Slice v, double depth);
// Bulk wind difference (m/s) between two heights of one ascending column.
double bulk_shear_column(Slice h, Slice u, Slice v, double bottom, double top);

std::vector<double> compute_srh(Slice u, Slice v, Slice h, std::size_t nx, std::size_t ny, std::size_t nz,
                                double depth);
std::vector<double> compute_shear(Slice u, Slice v, Slice h, std::size_t nx, std::size_t ny, std::size_t nz,
                                  double bottom, double top);

struct CapeCinGrids {
  std::vector<double> cape;
  std::vector<double> cin;
  std::vector<double> lcl_height;
  std::vector<double> lfc_height;
};

// Parcel CAPE/CIN of every column. Pressure (Pa) is given per volume cell;
// temperature degC, water vapour kg/kg, height m; surface pressure Pa, 2 m
// temperature K, 2 m water vapour kg/kg.
CapeCinGrids compute_cape_cin(Slice pressure_pa, Slice temperature_c, Slice qvapor_kgkg, Slice height_m,
                              Slice psfc_pa, Slice t2_k, Slice q2_kgkg, std::size_t nx, std::size_t ny,
                              std::size_t nz, std::string_view parcel, std::optional<double> height_cap);
// The same with one pressure (Pa) per level for the whole grid.
CapeCinGrids compute_cape_cin_with_pressure_levels(Slice level_pressure_pa, Slice temperature_c, Slice qvapor_kgkg,
                                                   Slice height_m, Slice psfc_pa, Slice t2_k, Slice q2_kgkg,
                                                   std::size_t nx, std::size_t ny, std::size_t nz,
                                                   std::string_view parcel, std::optional<double> height_cap);

// One parcel of a pass over the grid and the grids it fills; the others stay
// empty, so that a pass holds only the grids its caller keeps.
struct CapeCinRequest {
  std::string_view parcel;
  bool cape = true, cin = true, lcl_height = false, lfc_height = false;
};

// Several parcels in one pass: each column is read, its usable levels found
// and its virtual temperatures computed once for all of them. Entry i holds
// parcels[i]'s grids, the numbers of the one-parcel form above to the bit.
std::vector<CapeCinGrids> compute_cape_cin(Slice pressure_pa, Slice temperature_c, Slice qvapor_kgkg, Slice height_m,
                                           Slice psfc_pa, Slice t2_k, Slice q2_kgkg, std::size_t nx, std::size_t ny,
                                           std::size_t nz, std::span<const CapeCinRequest> parcels,
                                           std::optional<double> height_cap);
std::vector<CapeCinGrids> compute_cape_cin_with_pressure_levels(Slice level_pressure_pa, Slice temperature_c,
                                                                Slice qvapor_kgkg, Slice height_m, Slice psfc_pa,
                                                                Slice t2_k, Slice q2_kgkg, std::size_t nx,
                                                                std::size_t ny, std::size_t nz,
                                                                std::span<const CapeCinRequest> parcels,
                                                                std::optional<double> height_cap);

}  // namespace aero_math::composite
