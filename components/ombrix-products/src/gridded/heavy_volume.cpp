/*
 * Prepares volume inputs, namely heights above ground and on request a full pressure field, and
 * builds projected maps for a set of image sizes. Volumes are flat arrays with the level
 * outermost: point i of level k sits at k * nx * ny + i. Heights are made to rise with k, so the
 * levels must run from the ground upwards. prepare_heavy_volume_timed drives the volume work,
 * checking the shape, converting a copy of the heights and timing each stage. The maps are
 * independent of it and use only the surface fields.
 */
#include "ombrix_products/gridded/heavy_volume.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <variant>

#include <fmt/format.h>

#include "ombrix_calc/error.hpp"
#include "ombrix_core/error.hpp"
#include "ombrix_products/error.hpp"
#include "ombrix_products/gridded/crop.hpp"
#include "ombrix_render/projected_map.hpp"

namespace ombrix_products::gridded {
namespace {

using Clock = std::chrono::steady_clock;
namespace gp = ombrix_core::grid_projection;
using ombrix_render::projection::ProjectionSpec;

// Whole milliseconds, cut towards zero: 1.9 ms counts as 1.
Millis elapsed_ms(Clock::time_point start) {
  const auto d = Clock::now() - start;
  return d.count() < 0 ? 0 : static_cast<Millis>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// The renderer's projection of the same kind as the grid's.
ProjectionSpec projection_spec_of(const ombrix_core::GridProjection& projection) {
  // The chain is settled at compile time. The last branch takes every alternative not named above
  // it, and compiles only if that type has a template_number.
  return std::visit(
      [](const auto& p) -> ProjectionSpec {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, gp::LatitudeLongitude>) {
          return ProjectionSpec::geographic();
        } else if constexpr (std::is_same_v<P, gp::LambertConformal>) {
          return ProjectionSpec::lambert(p.latin1, p.latin2, p.lov);
        } else if constexpr (std::is_same_v<P, gp::PolarStereographic>) {
          return ProjectionSpec::polar_stereographic(p.south_pole, p.true_lat, p.lov);
        } else if constexpr (std::is_same_v<P, gp::Mercator>) {
          return ProjectionSpec::mercator(p.true_lat, p.central_lon);
        } else {
          return ProjectionSpec::unsupported(p.template_number);
        }
      },
      projection);
}

}  // namespace

// Repeats each level for a whole horizontal slice and converts hPa to Pa: levels 1000 and 850 with
// 2 cells give 100000, 100000, 85000, 85000.
VolumeList broadcast_levels_pa(std::span<const double> levels_hpa, std::uint64_t cells) {
  VolumeList out;
  out.reserve(levels_hpa.size() * cells);
  for (const double level : levels_hpa) out.insert(out.end(), cells, level * 100.0);
  return out;
}

// Subtracts the ground from each column, clamps at zero, then forces every level to lie at least 1
// m above the one below. With ground at 300 m, heights 250, 290 and 800 become 0, 0 and 500, and
// then 0, 1 and 500. The size checks come before the first write, so a call they reject leaves gh
// unchanged.
void height_agl_3d_in_place(const SurfaceFields& surface, std::span<double> gh, std::uint64_t nx, std::uint64_t ny,
                            const std::array<std::uint64_t, 3>& shape) {
  const std::uint64_t nz = shape[2];
  const auto volume = checked_volume(nx, ny, nz);
  const std::uint64_t n = nx * ny;
  if (!volume || gh.size() != *volume) {
    throw ProductsError::other(
        fmt::format("height above ground needs gh_m_3d of {}x{}x{} values, got {}", nx, ny, nz, gh.size()));
  }
  if (!surface.orog_missing && surface.orog_m.size() != n) {
    throw ProductsError::other(
        fmt::format("height above ground needs orog_m of {}x{} values, got {}", nx, ny, surface.orog_m.size()));
  }

  std::vector<double> terrain;
  // Without orography the lowest height of each column serves as its ground, which puts that level
  // at 0. This has to be worked out before gh is overwritten below. A column with nothing but NaN
  // stays at infinity and gets ground 0.
  if (surface.orog_missing) {
    terrain.assign(n, std::numeric_limits<double>::infinity());
    for (std::uint64_t k = 0; k < nz; ++k) {
      for (std::uint64_t i = 0; i < n; ++i) terrain[i] = std::fmin(terrain[i], gh[k * n + i]);  // fmin skips NaN
    }
    for (double& t : terrain) t = std::isfinite(t) ? t : 0.0;
  }
  const double* ground = surface.orog_missing ? terrain.data() : surface.orog_m.data();

  // Every value is read before it is written, and each level only looks down at levels already
  // done: the heights can become their own result.
  for (std::uint64_t k = 0; k < nz; ++k) {
    for (std::uint64_t i = 0; i < n; ++i) {
      const double h = gh[k * n + i] - ground[i];
      // NaN needs its own test, because std::max(NaN, 0.0) returns its first argument and would
      // let the NaN through.
      gh[k * n + i] = std::isnan(h) ? 0.0 : std::max(h, 0.0);
    }
  }
  // Levels must be visited upwards, as each is compared with the already raised one below: 0, 0, 0
  // becomes 0, 1, 2.
  for (std::uint64_t k = 1; k < nz; ++k) {
    for (std::uint64_t i = 0; i < n; ++i) gh[k * n + i] = std::max(gh[k * n + i], gh[(k - 1) * n + i] + 1.0);
  }
}

// Works on a full copy, so the caller's pressure fields stay as they were; a caller that no longer
// needs them can use the in-place form and save that memory.
VolumeList compute_height_agl_3d(const SurfaceFields& surface, const PressureFields& pressure, std::uint64_t nx,
                                 std::uint64_t ny, const std::array<std::uint64_t, 3>& shape) {
  VolumeList heights = pressure.gh_m_3d;
  height_agl_3d_in_place(surface, heights, nx, ny, shape);
  return heights;
}

PreparedHeavyVolume prepare_heavy_volume_timed(const SurfaceFields& surface, const PressureFields& pressure,
                                               bool broadcast_pressure) {
  if (surface.nx == 0 || surface.ny == 0) throw ombrix_core::OmbrixError::invalid_grid_shape(surface.nx, surface.ny);
  if (pressure.pressure_levels_hpa.empty()) {
    throw ProductsError::other(ombrix_calc::error::CalcError(ombrix_calc::error::LengthMismatch{"nz", 1, 0}).to_string());
  }
  const std::uint64_t nx = surface.nx, ny = surface.ny, nz = pressure.pressure_levels_hpa.size();
  PreparedHeavyVolume out;
  for (const double level : pressure.pressure_levels_hpa) out.levels_pa.push_back(level * 100.0);
  out.grid_shape = {nx, ny};
  out.volume_shape = {nx, ny, nz};

  auto start = Clock::now();
  out.height_agl_3d_m = compute_height_agl_3d(surface, pressure, nx, ny, out.volume_shape);
  out.prepare_height_agl_ms = elapsed_ms(start);

  if (broadcast_pressure) {
    start = Clock::now();
    // A pressure field that came with the data takes precedence over one spread from the level
    // list.
    out.pressure_3d_pa = pressure.pressure_3d_pa ? *pressure.pressure_3d_pa
                                                 : broadcast_levels_pa(pressure.pressure_levels_hpa, nx * ny);
    out.broadcast_pressure_ms = elapsed_ms(start);
    // Eight bytes for each double: a 2x2x3 volume counts 96.
    out.pressure_3d_bytes = 8 * std::uint64_t{out.pressure_3d_pa->size()};
  }
  return out;
}

shared_context::PreparedProjectedContext build_projected_maps_for_sizes(
    const SurfaceFields& surface, const std::array<double, 4>& bounds,
    std::span<const std::pair<std::uint32_t, std::uint32_t>> sizes,
    ombrix_render::projected_map::FrameStore* frames) {
  shared_context::PreparedProjectedContext context;
  for (const auto& [width, height] : sizes) {
    // Sizes with a zero side are skipped, and a size listed twice is built once, so the context
    // can hold fewer maps than sizes were asked for.
    if (width == 0 || height == 0 || context.get(width, height) != nullptr) continue;
    const std::vector<float> lat(surface.lat_deg.begin(), surface.lat_deg.end());
    const std::vector<float> lon(surface.lon_deg.begin(), surface.lon_deg.end());

    ombrix_render::projected_map::ProjectedMapOptions options;
    // The last two bounds may come in either order and are sorted here; the first two are passed
    // on as given.
    options.bounds = ombrix_render::projected_map::Bounds{bounds[0], bounds[1], std::min(bounds[2], bounds[3]),
                                                          std::max(bounds[2], bounds[3])};
    options.projection = surface.projection ? projection_spec_of(*surface.projection)
                                            : ProjectionSpec::infer_from_latlon_grid(lat, lon);
    // The aspect follows from the width and height, which is why each size needs a map of its own.
    options.target_aspect = shared_context::product_map_frame_aspect(
        ombrix_render::request::ProductVisualMode::FilledMeteorology, true, width, height);
    options.extent_margin = 0.0;
    options.polygon_margin = 0.5;
    options.line_margin = 0.1;
    // frames may be null, in which case the map is built directly instead of through the store.
    context.insert(width, height,
                   frames != nullptr ? frames->get_or_build(lat, lon, options)
                                     : ombrix_render::projected_map::build_projected_map_with_options(lat, lon, options));
  }
  return context;
}

}  // namespace ombrix_products::gridded
