#pragma once

// What sits between the decoded field sets and the products: per-cell pressure and
// height-above-ground volumes for the heavy column computations, and the projected map frames of
// a domain, built once per output size and shared by every lane of the domain.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ombrix_products/gridded/fetched_file.hpp"
#include "ombrix_products/gridded/field_sets.hpp"
#include "ombrix_products/shared_context/shared_context.hpp"

namespace ombrix_products::gridded {

struct PreparedHeavyVolume {
  std::vector<double> levels_pa;                      // pressure_levels_hpa x 100
  VolumeList height_agl_3d_m;                         // level-major, as gh_m_3d
  std::optional<VolumeList> pressure_3d_pa;           // only when broadcasting was asked for
  std::pair<std::uint64_t, std::uint64_t> grid_shape;  // (nx, ny)
  std::array<std::uint64_t, 3> volume_shape{};          // (nx, ny, nz)
  Millis prepare_height_agl_ms = 0;
  Millis broadcast_pressure_ms = 0;
  std::uint64_t pressure_3d_bytes = 0;
};

// Height above ground of every volume value, rising at least 1 m per level (terrain: orog_m, or
// with orog_missing the lowest finite height of the column, else 0). Throws ProductsError when
// gh_m_3d does not hold nx*ny*nz values or orog_m nx*ny.
VolumeList compute_height_agl_3d(const SurfaceFields& surface, const PressureFields& pressure, std::uint64_t nx,
                                 std::uint64_t ny, const std::array<std::uint64_t, 3>& shape);

// The same heights computed into `gh` itself (the volume's geopotential heights, which then hold
// heights above ground): for a caller that reads the geopotential heights no more, a volume
// fewer. Throws as compute_height_agl_3d, with `gh` untouched.
void height_agl_3d_in_place(const SurfaceFields& surface, std::span<double> gh, std::uint64_t nx, std::uint64_t ny,
                            const std::array<std::uint64_t, 3>& shape);

// Each level x 100 repeated `cells` times, level-major.
VolumeList broadcast_levels_pa(std::span<const double> levels_hpa, std::uint64_t cells);

// Throws OmbrixError InvalidGridShape for an empty grid, ProductsError with the calculation
// layer's "length mismatch for nz: expected 1, got 0" for an empty level list.
PreparedHeavyVolume prepare_heavy_volume_timed(const SurfaceFields& surface, const PressureFields& pressure,
                                               bool broadcast_pressure);

// One projected map per distinct non-empty (width, height), over the surface grid and the
// domain's bounds (west, east, south, north; south and north in either order). Throws the
// renderer's error of the first map that cannot be built. The maps are taken from `frames` when
// it is given.
shared_context::PreparedProjectedContext build_projected_maps_for_sizes(
    const SurfaceFields& surface, const std::array<double, 4>& bounds,
    std::span<const std::pair<std::uint32_t, std::uint32_t>> sizes,
    ombrix_render::projected_map::FrameStore* frames = nullptr);

}  // namespace ombrix_products::gridded
