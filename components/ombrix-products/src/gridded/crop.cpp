/*
 * Cuts rectangular windows out of row-major grids and level-by-level volumes, and finds the window
 * that covers a geographic box or a projected extent. Windows are half-open: x0 and y0 are inside,
 * x1 and y1 are one past the end. The heavy-domain crop ties the parts together: it classifies the
 * extent, checks every list against the grid, then cuts surface and pressure fields with one
 * window so that they stay aligned. Input that does not fit its stated shape is refused with an
 * exception.
 */
#include "ombrix_products/gridded/crop.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ombrix_core/error.hpp"
#include "ombrix_products/error.hpp"

namespace ombrix_products::gridded {
namespace {

// Windows outside their grid are caller errors; they are refused rather than read out of bounds.
void require_window(const GridWindow& w, std::uint64_t nx, std::uint64_t ny) {
  if (!w.valid_for(nx, ny)) {
    throw ProductsError::other(
        fmt::format("crop window x {}..{}, y {}..{} does not fit a {}x{} grid", w.x0, w.x1, w.y0, w.y1, nx, ny));
  }
}

// Appends the window's rows of a row-major field whose rows hold nx values.
template <typename T, typename Allocator>
void append_rows(std::span<const T> values, std::uint64_t nx, const GridWindow& w, std::vector<T, Allocator>& out) {
  // With nx of 0 there are no rows, so only an empty list passes; testing this first also avoids a
  // modulo by zero.
  if (nx == 0 ? !values.empty() : values.size() % nx != 0) {
    throw ProductsError::other(fmt::format("crop input of {} values is not whole rows of {}", values.size(), nx));
  }
  // The row count comes from the list's own length, so a list with too few rows makes the window
  // check fail instead of being read past its end.
  const std::uint64_t ny = nx == 0 ? 0 : values.size() / nx;
  require_window(w, nx, ny);
  for (std::uint64_t row = w.y0; row < w.y1; ++row) {
    // With nx = 5 and columns 1..4, row 2 starts at 2 * 5 + 1 = 11 and the values at 11, 12 and 13
    // are copied.
    const auto first = values.begin() + static_cast<std::ptrdiff_t>(row * nx + w.x0);
    out.insert(out.end(), first, first + static_cast<std::ptrdiff_t>(w.width()));
  }
}

template <typename T>
std::vector<T> crop_rows(std::span<const T> values, std::uint64_t nx, const GridWindow& w) {
  std::vector<T> out;
  // Tests the window against its own end, which tells whether it is consistent in itself; an
  // inverted one would give a meaningless size to reserve. The check against the real grid follows
  // in append_rows.
  if (w.valid_for(w.x1, w.y1)) out.reserve(w.width() * w.height());
  append_rows(values, nx, w, out);
  return out;
}

void require_length(const char* member, std::size_t count, std::uint64_t expected) {
  if (count != expected) {
    throw ProductsError::other(fmt::format("pressure field {} length {} did not match expected source volume length {}",
                                           member, count, expected));
  }
}

void require_surface_length(const char* member, std::size_t count, std::uint64_t expected) {
  if (count != expected) {
    throw ProductsError::other(
        fmt::format("surface field {} length {} did not match surface grid size {}", member, count, expected));
  }
}

// An absent field stays absent after the crop and does not turn into an empty list.
std::optional<std::vector<double>> crop_optional(const std::optional<std::vector<double>>& values, std::uint64_t nx,
                                                 const GridWindow& w) {
  if (!values) return std::nullopt;
  return crop_2d_values(*values, nx, w);
}

}  // namespace

// Empty when a product does not fit 64 bits. The plane is multiplied first, so an overflowing nx *
// ny is refused even if nz is 0.
std::optional<std::uint64_t> checked_volume(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz) {
  std::uint64_t plane = 0, volume = 0;
  if (__builtin_mul_overflow(nx, ny, &plane) || __builtin_mul_overflow(plane, nz, &volume)) return std::nullopt;
  return volume;
}

std::vector<double> crop_2d_values(std::span<const double> values, std::uint64_t nx, const GridWindow& window) {
  return crop_rows(values, nx, window);
}

std::vector<float> crop_values_f32(std::span<const float> values, std::uint64_t nx, const GridWindow& window) {
  return crop_rows(values, nx, window);
}

VolumeList crop_3d_values(std::span<const double> values, std::uint64_t nx, std::uint64_t ny, std::uint64_t nz,
                          const GridWindow& window) {
  const auto volume = checked_volume(nx, ny, nz);
  // The exact length is established before the loop, which makes each plane's subspan lie within
  // the list.
  if (!volume || values.size() != *volume) {
    throw ProductsError::other(fmt::format("crop input of {} values is not a {}x{}x{} volume", values.size(), nx, ny, nz));
  }
  require_window(window, nx, ny);
  VolumeList out;
  out.reserve(window.width() * window.height() * nz);
  // Levels are stored one after another and keep their order in the output. On a 4x3 grid, level 2
  // starts at 2 * 12 = 24.
  for (std::uint64_t k = 0; k < nz; ++k) append_rows(values.subspan(k * nx * ny, nx * ny), nx, window, out);
  return out;
}

// Gives the smallest index rectangle that holds every grid point inside the box, or nothing if no
// point is. The rectangle can also hold points outside the box, as on a curved grid. If the box
// straddles the column where the grid's longitudes wrap, matches at both ends stretch the window
// across the columns between.
std::optional<GridWindow> box_window(const ombrix_core::LatLonGrid& grid, const geo::GeoBox& box) {
  const std::size_t n = std::min({grid.len(), grid.lat_deg.size(), grid.lon_deg.size()});
  std::uint64_t x0 = grid.nx, x1 = 0, y0 = grid.ny, y1 = 0;
  bool any = false;
  for (std::size_t k = 0; k < n; ++k) {
    if (!box.contains(grid.lat_deg[k], grid.lon_deg[k])) continue;
    const std::uint64_t col = k % grid.nx, row = k / grid.nx;
    any = true;
    x0 = std::min(x0, col);
    x1 = std::max(x1, col);
    y0 = std::min(y0, row);
    y1 = std::max(y1, row);
  }
  if (!any) return std::nullopt;
  // The largest matching column and row are inclusive, so one is added for the half-open end:
  // matches in columns 3 to 7 give 3..8.
  return GridWindow{x0, x1 + 1, y0, y1 + 1};
}

ombrix_core::LatLonGrid crop_latlon_grid(const ombrix_core::LatLonGrid& grid, const GridWindow& window) {
  // An empty or inverted window cannot form a grid, so it is reported as an invalid shape; an
  // inverted side is reported as 0 because the unsigned difference would wrap.
  if (window.width() == 0 || window.height() == 0 || window.x0 > window.x1 || window.y0 > window.y1) {
    throw ombrix_core::OmbrixError::invalid_grid_shape(window.x1 >= window.x0 ? window.width() : 0,
                                                       window.y1 >= window.y0 ? window.height() : 0);
  }
  auto lat = crop_values_f32(grid.lat_deg, grid.nx, window);
  auto lon = crop_values_f32(grid.lon_deg, grid.nx, window);
  return ombrix_core::LatLonGrid::new_grid(window.width(), window.height(), std::move(lat), std::move(lon));
}

// Sorts the grid against the extent into no overlap, full cover or a window, padded by margin
// points on each side and clipped to the grid. Points are tested one by one, so an extent that
// falls between grid points counts as no overlap.
ProjectedGridIntersection classify_projected_grid_intersection(std::uint64_t nx, std::uint64_t ny,
                                                               std::span<const double> x, std::span<const double> y,
                                                               const ProjectedExtent& extent, std::uint64_t margin) {
  const auto points = checked_volume(nx, ny, 1);
  if (!points || x.size() != *points || y.size() != *points) {
    throw ProductsError::other("projected crop inputs did not match surface grid size");
  }
  if (nx == 0 || ny == 0) return {};
  std::uint64_t col_min = UINT64_MAX, col_max = 0, row_min = UINT64_MAX, row_max = 0;
  for (std::uint64_t row = 0; row < ny; ++row) {
    for (std::uint64_t col = 0; col < nx; ++col) {
      const double px = x[row * nx + col], py = y[row * nx + col];
      // Comparisons with NaN are false, so a NaN coordinate is never inside.
      if (!(px >= extent.x_min && px <= extent.x_max && py >= extent.y_min && py <= extent.y_max)) continue;
      col_min = std::min(col_min, col), col_max = std::max(col_max, col);
      row_min = std::min(row_min, row), row_max = std::max(row_max, row);
    }
  }
  // The minimum still has its starting value, so no point was inside.
  if (col_min == UINT64_MAX) return {};
  // Written as a subtraction so that a huge margin cannot overflow last + margin + 1. With n = 100
  // and margin 5, last = 95 leaves 4 points and gives 100, while last = 90 leaves 9 and gives 96.
  const auto padded_end = [&](std::uint64_t last, std::uint64_t n) { return n - last - 1 <= margin ? n : last + margin + 1; };
  GridWindow w;
  // Clamps at the first column; subtracting a margin larger than col_min would wrap around.
  w.x0 = col_min > margin ? col_min - margin : 0;
  w.x1 = padded_end(col_max, nx);
  w.y0 = row_min > margin ? row_min - margin : 0;
  w.y1 = padded_end(row_max, ny);
  // Judged after padding, so an extent somewhat smaller than the grid can still count as full.
  if (w.x0 == 0 && w.y0 == 0 && w.x1 == nx && w.y1 == ny) return {ProjectedGridIntersection::Kind::Full, {}};
  return {ProjectedGridIntersection::Kind::Window, w};
}

// Rows are cut with the source's nx, not the new one. The projection and the orog_missing flag are
// carried over unchanged, and orog_m is cut whatever the flag says. Optional native fields stay
// absent if they were.
SurfaceFields crop_surface_fields(const SurfaceFields& s, const GridWindow& w) {
  SurfaceFields out;
  out.lat_deg = crop_2d_values(s.lat_deg, s.nx, w);
  out.lon_deg = crop_2d_values(s.lon_deg, s.nx, w);
  out.nx = w.width();
  out.ny = w.height();
  out.projection = s.projection;
  out.psfc_pa = crop_2d_values(s.psfc_pa, s.nx, w);
  out.orog_m = crop_2d_values(s.orog_m, s.nx, w);
  out.orog_missing = s.orog_missing;
  out.t2_k = crop_2d_values(s.t2_k, s.nx, w);
  out.q2_kgkg = crop_2d_values(s.q2_kgkg, s.nx, w);
  out.u10_ms = crop_2d_values(s.u10_ms, s.nx, w);
  out.v10_ms = crop_2d_values(s.v10_ms, s.nx, w);
  out.native_sbcape_jkg = crop_optional(s.native_sbcape_jkg, s.nx, w);
  out.native_mlcape_jkg = crop_optional(s.native_mlcape_jkg, s.nx, w);
  out.native_mucape_jkg = crop_optional(s.native_mucape_jkg, s.nx, w);
  out.native_pblh_m = crop_optional(s.native_pblh_m, s.nx, w);
  return out;
}

// Returns nothing when the window covers the whole grid, meaning the caller can go on with its
// uncropped fields and no copy is made. No overlap is an error, since there would be nothing to
// compute.
std::optional<CroppedHeavyDomain> crop_heavy_domain_for_projected_extent(const SurfaceFields& surface,
                                                                          const PressureFields& pressure,
                                                                          std::span<const double> x,
                                                                          std::span<const double> y,
                                                                          const ProjectedExtent& extent,
                                                                          std::uint64_t margin) {
  const auto found = classify_projected_grid_intersection(surface.nx, surface.ny, x, y, extent, margin);
  if (found.kind == ProjectedGridIntersection::Kind::Empty) {
    throw ProductsError::other("requested projected crop produced an empty heavy-compute domain");
  }
  if (found.kind == ProjectedGridIntersection::Kind::Full) return std::nullopt;
  const GridWindow& w = found.window;

  // The surface lists are cut by rows of nx; a list of another length would cut into the wrong rows.
  const std::uint64_t points = surface.nx * surface.ny;  // no overflow: the classifier checked it
  for (const auto& [name, list] : {std::pair{"lat_deg", &surface.lat_deg}, std::pair{"lon_deg", &surface.lon_deg},
                                   std::pair{"psfc_pa", &surface.psfc_pa}, std::pair{"orog_m", &surface.orog_m},
                                   std::pair{"t2_k", &surface.t2_k}, std::pair{"q2_kgkg", &surface.q2_kgkg},
                                   std::pair{"u10_ms", &surface.u10_ms}, std::pair{"v10_ms", &surface.v10_ms}}) {
    require_surface_length(name, list->size(), points);
  }
  for (const auto& [name, list] :
       {std::pair{"native_sbcape_jkg", &surface.native_sbcape_jkg}, std::pair{"native_mlcape_jkg", &surface.native_mlcape_jkg},
        std::pair{"native_mucape_jkg", &surface.native_mucape_jkg}, std::pair{"native_pblh_m", &surface.native_pblh_m}}) {
    // The optional is tested first: an absent native field is allowed, but one that is present
    // must match the grid.
    if (*list) require_surface_length(name, (*list)->size(), points);
  }
  CroppedHeavyDomain domain;
  domain.surface = crop_surface_fields(surface, w);

  const std::uint64_t nz = pressure.pressure_levels_hpa.size();
  const auto volume = checked_volume(surface.nx, surface.ny, nz);
  if (!volume) throw ProductsError::other("pressure crop expected length overflowed");
  const std::uint64_t v = *volume;
  // Every pressure list is checked before any is cut, so a mismatch is reported with the member's
  // name, which crop_3d_values could not give.
  if (pressure.pressure_3d_pa) require_length("pressure_3d_pa", pressure.pressure_3d_pa->size(), v);
  for (const auto& m : kRequiredPressureMembers) require_length(m.name, (pressure.*m.member).size(), v);
  for (const auto& m : kOptionalPressureMembers) {
    if (pressure.*m.member) require_length(m.name, (pressure.*m.member)->size(), v);
  }

  const auto cut = [&](const VolumeList& values) { return crop_3d_values(values, surface.nx, surface.ny, nz, w); };
  const auto cut_optional = [&](const std::optional<VolumeList>& values) -> std::optional<VolumeList> {
    if (!values) return std::nullopt;
    return cut(*values);
  };
  PressureFields& p = domain.pressure;
  // The window cuts horizontally, so the level list is copied whole and nz stays the same.
  p.pressure_levels_hpa = pressure.pressure_levels_hpa;
  p.pressure_3d_pa = cut_optional(pressure.pressure_3d_pa);
  // The member tables drive both the length checks and the cuts. A new pressure field has to be
  // added to one of them, or it is left at its default in the cropped domain.
  for (const auto& m : kRequiredPressureMembers) p.*m.member = cut(pressure.*m.member);
  for (const auto& m : kOptionalPressureMembers) p.*m.member = cut_optional(pressure.*m.member);

  // Built from the cropped surface, so the grid has the window's shape and coordinates.
  domain.grid = domain.surface.core_grid();
  return domain;
}

}  // namespace ombrix_products::gridded
