#pragma once
// Entraining CAPE and wind diagnostics on every column of a model grid.
//
// Volumes are level-major (level k of cell c at k * nx * ny + c): temperature
// degC, pressure Pa, water vapour kg/kg (a mixing ratio), heights m above
// ground, winds m/s. Surface grids hold nx * ny values: pressure Pa, 2 m
// temperature K, 2 m water vapour kg/kg, 10 m winds m/s.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plumera/ecape_parcel.hpp"
#include "plumera/result.hpp"

namespace calcora::calc::severe::grid {

using Slice = std::span<const double>;

// A value, or the text of the check that refused the whole grid.
template <class T>
using DriverResult = plumera::Result<T, std::string>;

// One parcel kind over the grid. A failed column holds 0 in all six value
// grids and 1 in the mask; an absent LFC or EL of a successful run is 0.
struct EcapeParcelGrids {
  std::vector<double> ecape;  // J/kg
  std::vector<double> ncape;
  std::vector<double> cape;   // J/kg
  std::vector<double> cin;    // J/kg
  std::vector<double> lfc;    // m
  std::vector<double> el;     // m
  std::vector<std::uint8_t> failure_mask;
};

struct EcapeGridFieldsWithFailureMask {
  EcapeParcelGrids surface_based;
  EcapeParcelGrids mixed_layer;
  EcapeParcelGrids most_unstable;
};

struct EcapeVolumes {
  Slice pressure_pa;  // full volume, or nz level pressures for the per-level driver
  Slice temperature_c;
  Slice qvapor_kgkg;
  Slice height_agl_m;
  Slice u_ms;
  Slice v_ms;
};

struct EcapeSurface {
  Slice psfc_pa;
  Slice t2_k;
  Slice q2_kgkg;
  Slice u10_ms;
  Slice v10_ms;
};

struct EcapeGridShape {
  std::size_t nx;
  std::size_t ny;
  std::size_t nz;
};

struct EcapeDriverOptions {
  std::string storm_motion_type;  // parsed by plumera::StormMotionType::parse_normalized
  std::optional<double> entrainment_rate;  // per metre, 0..plumera::kMaxEntrainmentRate
  std::uint8_t adiabat = 2;
  std::optional<double> storm_u;  // both or neither
  std::optional<double> storm_v;
};

// Full volumes, each cell with its own pressures.
DriverResult<EcapeGridFieldsWithFailureMask> compute_ecape_triplet_with_failure_mask(
    const EcapeVolumes& volumes, const EcapeSurface& surface, EcapeGridShape shape,
    const EcapeDriverOptions& options);

// The same with one pressure per level for the whole grid.
DriverResult<EcapeGridFieldsWithFailureMask> compute_ecape_triplet_with_failure_mask_levels(
    const EcapeVolumes& volumes, const EcapeSurface& surface, EcapeGridShape shape,
    const EcapeDriverOptions& options);

// A column that starts at the surface: six parallel lists, bottom first.
struct EcapeColumn {
  std::vector<double> pressure;     // Pa
  std::vector<double> height;       // m above ground
  std::vector<double> temperature;  // K
  std::vector<double> dewpoint;     // K
  std::vector<double> u;
  std::vector<double> v;

  std::size_t size() const { return height.size(); }
};

struct EcapeLevel {
  double pressure, height, temperature, dewpoint, u, v;
};

// Appends the level when all six values are finite and it lies strictly
// above (lower pressure, greater height) the last appended level; otherwise drops it.
void push_ecape_level(EcapeColumn& column, const EcapeLevel& level);

enum class ColumnOrientation { BottomFirst, TopFirst };

struct SurfacePoint {
  double pressure_pa, t2_k, q2_kgkg, u10_ms, v10_ms;
};

SurfacePoint surface_point(const EcapeSurface& surface, std::size_t cell);

// The surface level followed by the cell's levels bottom first; levels below
// ground or out of order are dropped.
EcapeColumn build_surface_augmented_ecape_column(const EcapeVolumes& volumes,
                                                 const SurfacePoint& surface, EcapeGridShape shape,
                                                 std::size_t cell, ColumnOrientation orientation);
EcapeColumn build_surface_augmented_ecape_column_levels(Slice level_pressure_pa,
                                                        const EcapeVolumes& volumes,
                                                        const SurfacePoint& surface,
                                                        EcapeGridShape shape, std::size_t cell,
                                                        ColumnOrientation orientation);

// Dewpoint (K) of water vapour q (kg/kg) at pressure p (Pa), capped at the temperature (K).
double dewpoint_from_vapor(double q, double pressure_pa, double temperature_k);

struct GridStormMotion {
  double u;
  double v;
};

// The given motion when both components are present; otherwise the Bunkers
// left-mover for left-moving, the mean wind for mean wind, else the right-mover.
GridStormMotion resolve_grid_storm_motion(Slice pressure_pa, Slice height, Slice u, Slice v,
                                          std::optional<double> storm_u,
                                          std::optional<double> storm_v,
                                          plumera::StormMotionType type);

// The parcel options the drivers lift a cell's parcels with: its storm motion
// (resolve_grid_storm_motion), a 100 hPa mixed layer, a 0-1000 m inflow layer,
// and the driver's entrainment rate and adiabat; the parcel type is left to the caller.
plumera::EcapeParcelOptions ecape_cell_parcel_options(const EcapeColumn& column, const EcapeDriverOptions& options,
                                                      plumera::StormMotionType storm_motion_type);

// The six values and the failure mark of one column-parcel pair.
struct EcapeParcelValues {
  double ecape = 0.0;
  double ncape = 0.0;
  double cape = 0.0;
  double cin = 0.0;
  double lfc = 0.0;
  double el = 0.0;
  std::uint8_t failed = 1;
};

// One cell's records: surface-based, mixed-layer, most-unstable.
struct EcapeCellRecord {
  EcapeParcelValues surface_based;
  EcapeParcelValues mixed_layer;
  EcapeParcelValues most_unstable;
};

EcapeParcelGrids pack_ecape_results(const std::vector<EcapeCellRecord>& records,
                                    EcapeParcelValues EcapeCellRecord::*kind);

// Wind diagnostics of every column: helicity 0-1 km and 0-3 km (m2/s2) and
// bulk shear 0-6 km (m/s). Volumes of nx * ny * nz values.
struct WindDiagnostics {
  std::vector<double> srh_01km;
  std::vector<double> srh_03km;
  std::vector<double> shear_06km;
};

WindDiagnostics compute_wind_diagnostics_bundle(Slice u, Slice v, Slice height, std::size_t nx,
                                                std::size_t ny, std::size_t nz);

// Helicity of one ascending column with the built-in right-moving storm motion.
double compute_srh_column(Slice height, Slice u, Slice v, double depth);

std::vector<double> extract_column(Slice volume, std::size_t nx, std::size_t ny, std::size_t nz,
                                   std::size_t j, std::size_t i);
double interp_at_height(Slice heights, Slice values, double target);

}  // namespace calcora::calc::severe::grid
