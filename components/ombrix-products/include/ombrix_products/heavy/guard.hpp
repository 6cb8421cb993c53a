#pragma once

// The heavy-domain guard: entraining CAPE runs per column and costs far more than anything else a
// map needs, so it is computed only on the part of the grid a map shows, and only when that part
// is not too large.

#include <cstdint>
#include <optional>
#include <string_view>

#include "ombrix_products/gridded/crop.hpp"
#include "ombrix_products/gridded/field_sets.hpp"
#include "ombrix_products/gridded/fetched_file.hpp"
#include "ombrix_render/projected_map.hpp"

namespace ombrix_products::heavy {

struct GuardedHeavyDomain {
  std::uint64_t full_cells = 0;     // nx*ny of the surface grid
  std::uint64_t cropped_cells = 0;  // the cells that will be computed
  std::uint64_t pressure_levels = 0;
  bool cropped = false;  // a window of the grid, not the whole grid
  gridded::Millis crop_ms = 0;
  std::optional<gridded::CroppedHeavyDomain> crop;  // absent for the whole grid
};

inline constexpr std::uint64_t kDefaultHeavyCellLimit = 1'500'000;

// The cell limit for a value of OMBRIX_MAX_HEAVY_CELLS (none: unset): an optional "+" then ASCII
// digits within 64 bits, above 0; anything else gives the default.
std::uint64_t heavy_domain_cell_limit_for(std::optional<std::string_view> variable);
// Read from the environment at every call.
std::uint64_t heavy_domain_cell_limit();

// Classifies the grid against the projected extent (padded by margin_cells), refuses an empty
// domain ("requested projected crop produced an empty heavy-compute domain") and, unless
// allow_large, one of more cells than the limit; then cuts both sets to the window. Throws
// ProductsError(Other) with those texts and the cropping errors unchanged.
GuardedHeavyDomain crop_and_guard_heavy_domain(const gridded::SurfaceFields& surface,
                                               const gridded::PressureFields& pressure,
                                               const ombrix_render::projected_map::ProjectedMap& projected,
                                               std::string_view domain_slug, std::uint64_t margin_cells,
                                               bool allow_large);

}  // namespace ombrix_products::heavy
