// The cells of a grid that straddle the map's cut. Geographic, Mercator and
// Lambert maps place a point by its longitude from the central meridian
// wrapped into (-180, 180], so a cell whose corners lie on both sides of the
// opposite meridian (a global grid stored 0-360 east, a regional grid across
// the date line on a map centred on Greenwich) would be drawn from one edge of
// the map to the other. Such cells are left out of fills and isolines.
#include <algorithm>
#include <cmath>
#include <limits>

#include "ombrix_render/projection.hpp"
#include "ombrix_render/render/pipeline.hpp"

namespace ombrix_render::render {
namespace {

// wrap(lon - central) exactly as the projections compute it; a difference of
// two ordinary longitudes needs one step of 360, which is what the remainder
// in wrap_longitude would give, without its cost on every grid point.
double relative_longitude(float lon, double central_lon) {
  const double d = double(lon) - central_lon;
  if (d > -180.0 && d <= 180.0) return d;
  if (d > 180.0 && d <= 540.0) return d - 360.0;
  if (d <= -180.0 && d > -540.0) return d + 360.0;
  return projection::wrap_longitude(d);
}

void relative_row(std::span<const float> lon, std::size_t row, std::size_t nx, double central_lon,
                  std::vector<double>& out) {
  for (std::size_t i = 0; i < nx; ++i) out[i] = relative_longitude(lon[row * nx + i], central_lon);
}

}  // namespace

SeamCells seam_cells(std::span<const float> lon, std::size_t nx, std::size_t ny, double central_lon) {
  if (nx < 2 || ny < 2 || lon.size() < nx * ny || !std::isfinite(central_lon)) return {};
  // Corners more than 180 degrees apart put one of them beyond 90 degrees from
  // the central meridian; a grid with none there (any regional map) is done.
  const bool near_cut = std::any_of(lon.begin(), lon.begin() + std::ptrdiff_t(nx * ny), [&](float v) {
    return std::abs(relative_longitude(v, central_lon)) > 90.0;
  });
  if (!near_cut) return {};
  SeamCells cut(nx * ny, 0);
  bool any = false;
  std::vector<double> top(nx), bottom(nx);
  relative_row(lon, 0, nx, central_lon, top);
  for (std::size_t row = 0; row + 1 < ny; ++row) {
    relative_row(lon, row + 1, nx, central_lon, bottom);
    for (std::size_t i = 0; i + 1 < nx; ++i) {
      double lo = std::numeric_limits<double>::infinity(), hi = -lo;
      for (const double r : {top[i], top[i + 1], bottom[i], bottom[i + 1]}) {
        if (!std::isfinite(r)) continue;
        lo = std::min(lo, r);
        hi = std::max(hi, r);
      }
      if (hi - lo > 180.0) {
        cut[row * nx + i] = 1;
        any = true;
      }
    }
    top.swap(bottom);
  }
  if (!any) return {};
  return cut;
}

}  // namespace ombrix_render::render
