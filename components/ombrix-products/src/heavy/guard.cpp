/*
 * Crops a surface grid and its pressure-level fields to a projected map extent ahead of an
 * expensive computation, and refuses the work when too many cells remain. The extent is first
 * classified against the grid, and the cell count follows from that result alone. The limit is
 * checked before the crop is made, so a refused domain is never cropped. The limit itself comes
 * from an environment variable, with a fixed default behind it.
 */
#include "ombrix_products/heavy/guard.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "ombrix_products/error.hpp"
#include "ombrix_products/render_window.hpp"
#include "ombrix_render/render/png.hpp"

namespace ombrix_products::heavy {

// An unset variable and a text that parse_render_threads rejects both give the default, so a
// malformed limit raises no error.
std::uint64_t heavy_domain_cell_limit_for(std::optional<std::string_view> variable) {
  if (!variable) return kDefaultHeavyCellLimit;
  // The same positive-decimal form as the render thread count.
  const auto parsed = parse_render_threads(*variable);
  return parsed ? static_cast<std::uint64_t>(*parsed) : kDefaultHeavyCellLimit;
}

std::uint64_t heavy_domain_cell_limit() {
  const char* variable = std::getenv("OMBRIX_MAX_HEAVY_CELLS");
  return heavy_domain_cell_limit_for(variable != nullptr ? std::optional<std::string_view>(variable) : std::nullopt);
}

GuardedHeavyDomain crop_and_guard_heavy_domain(const gridded::SurfaceFields& surface,
                                               const gridded::PressureFields& pressure,
                                               const ombrix_render::projected_map::ProjectedMap& projected,
                                               std::string_view domain_slug, std::uint64_t margin_cells,
                                               bool allow_large) {
  const std::uint64_t start = ombrix_render::render::monotonic_ns();
  const gridded::ProjectedExtent extent{projected.x_min, projected.x_max, projected.y_min, projected.y_max};
  const auto intersection =
      gridded::classify_projected_grid_intersection(surface.nx, surface.ny, projected.x, projected.y, extent, margin_cells);
  using Kind = gridded::ProjectedGridIntersection::Kind;
  if (intersection.kind == Kind::Empty) {
    throw ProductsError::other("requested projected crop produced an empty heavy-compute domain");
  }
  GuardedHeavyDomain guarded;
  guarded.full_cells = surface.nx * surface.ny;
  guarded.pressure_levels = pressure.pressure_levels_hpa.size();
  guarded.cropped = intersection.kind == Kind::Window;
  guarded.cropped_cells =
      guarded.cropped ? intersection.window.width() * intersection.window.height() : guarded.full_cells;
  // Only horizontal cells count against the limit; the level count appears in the message but is
  // not multiplied in. Equality passes: a limit of 1000 admits 1000 cells and refuses 1001. With
  // allow_large the environment is not read.
  if (!allow_large && guarded.cropped_cells > heavy_domain_cell_limit()) {
    throw ProductsError::other(fmt::format(
        "Refusing heavy ECAPE/severe compute on {} cells × {} levels for domain {}. Use a smaller region or pass "
        "--allow-large-heavy-domain.",
        guarded.cropped_cells, guarded.pressure_levels, domain_slug));
  }
  // Without a window, crop stays as constructed, and cropped tells the caller so.
  if (guarded.cropped) {
    guarded.crop = gridded::crop_heavy_domain_for_projected_extent(surface, pressure, projected.x, projected.y, extent,
                                                                   margin_cells);
  }
  guarded.crop_ms = ombrix_render::render::elapsed_ms(start);
  return guarded;
}

}  // namespace ombrix_products::heavy
