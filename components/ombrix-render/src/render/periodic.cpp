// Global latitude/longitude grids hold each circle of latitude once (0 to
// 359.75 E, or 180 W to 179.75 E): the first column is the last one's eastern
// neighbour, but no cell of the grid joins them, so the strip between them was
// neither filled nor contoured and a map across that meridian showed a gap one
// column wide. For drawing, such a grid is closed into one periodic grid by
// repeating its first column after its last.
#include <cmath>

#include "ombrix_render/render/pipeline.hpp"

namespace ombrix_render::render {
namespace {

// b - a in degrees of longitude, taken the short way round.
double longitude_step(double a, double b) { return std::remainder(b - a, 360.0); }

bool row_closes(std::span<const float> lat, std::span<const float> lon) {
  const std::size_t nx = lon.size();
  for (std::size_t i = 0; i < nx; ++i) {
    if (!std::isfinite(lat[i]) || !std::isfinite(lon[i])) return false;
  }
  const double step = longitude_step(lon[0], lon[1]);
  if (!(std::abs(step) > 1e-9)) return false;
  // nx steps go once round the globe, and the last step, from the last column
  // back to the first, is one of them.
  if (std::abs(double(nx) * std::abs(step) - 360.0) > 0.5 * std::abs(step)) return false;
  const double closing = longitude_step(lon[nx - 1], lon[0]);
  return std::abs(closing - step) <= 0.01 * std::abs(step) && std::abs(double(lat[nx - 1]) - lat[0]) <= 1e-4;
}

}  // namespace

bool closes_around_the_globe(std::span<const float> lat, std::span<const float> lon, std::size_t nx, std::size_t ny) {
  if (nx < 3 || ny == 0 || lat.size() != nx * ny || lon.size() != nx * ny) return false;
  for (std::size_t j = 0; j < ny; ++j) {
    if (!row_closes(lat.subspan(j * nx, nx), lon.subspan(j * nx, nx))) return false;
  }
  return true;
}

template <typename T>
std::vector<T> with_wrap_column(std::span<const T> values, std::size_t nx, std::size_t ny, std::optional<T> fill) {
  std::vector<T> out;
  out.reserve((nx + 1) * ny);
  for (std::size_t j = 0; j < ny; ++j) {
    const auto row = values.subspan(j * nx, nx);
    out.insert(out.end(), row.begin(), row.end());
    out.push_back(fill ? *fill : row[0]);
  }
  return out;
}

template std::vector<double> with_wrap_column(std::span<const double>, std::size_t, std::size_t, std::optional<double>);
template std::vector<float> with_wrap_column(std::span<const float>, std::size_t, std::size_t, std::optional<float>);
template std::vector<Rgba> with_wrap_column(std::span<const Rgba>, std::size_t, std::size_t, std::optional<Rgba>);

}  // namespace ombrix_render::render
