// Gaussian grids (template 40), regular and reduced.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>

#include "grib2/grid/projections.hpp"

namespace fieldcodec::grib2::grid {
namespace {

// Larger Gaussian numbers are not in use; their roots would take seconds to compute.
constexpr std::uint32_t kMaxGaussianNumber = 8000;

// The 2N Gaussian latitudes, north to south, in degrees: the roots of the Legendre
// polynomial of degree 2N, found by Newton iteration from the usual first guesses.
std::vector<double> gaussian_latitudes(std::uint32_t n) {
  const std::uint32_t degree = 2 * n;
  std::vector<double> lats(degree);
  for (std::uint32_t i = 0; i < n; ++i) {
    double x = std::cos(kPi * (i + 0.75) / (degree + 0.5));
    for (int iteration = 0; iteration < 100; ++iteration) {
      double p0 = 1.0, p1 = x;
      for (std::uint32_t k = 2; k <= degree; ++k) {
        const double p2 = ((2.0 * k - 1.0) * x * p1 - (k - 1.0) * p0) / k;
        p0 = p1;
        p1 = p2;
      }
      const double derivative = degree * (x * p1 - p0) / (x * x - 1.0);
      const double step = p1 / derivative;
      x -= step;
      if (std::abs(step) < 1e-15) break;
    }
    lats[i] = std::asin(x) * kRadToDeg;
    lats[degree - 1 - i] = -lats[i];
  }
  return lats;
}

// The Gaussian latitudes of the grid's rows when la1 sits on one and ny rows follow towards la2.
std::optional<std::vector<double>> row_latitudes(const GridDefinition& grid) {
  const std::uint32_t n = grid.gaussian_n;
  if (n == 0 || n > kMaxGaussianNumber || grid.ny == 0 || grid.ny > 2 * n) return std::nullopt;
  const std::vector<double> all = gaussian_latitudes(n);
  const auto nearest = std::min_element(all.begin(), all.end(), [&](double a, double b) {
    return std::abs(a - grid.la1) < std::abs(b - grid.la1);
  });
  if (std::abs(*nearest - grid.la1) > 22.5 / n) return std::nullopt;  // a quarter of the spacing
  const auto first = static_cast<std::int64_t>(nearest - all.begin());
  const std::int64_t step = grid.la2 < grid.la1 ? 1 : -1;
  const std::int64_t last = first + step * (static_cast<std::int64_t>(grid.ny) - 1);
  if (last < 0 || last >= static_cast<std::int64_t>(all.size())) return std::nullopt;
  std::vector<double> rows(grid.ny);
  for (std::uint32_t j = 0; j < grid.ny; ++j) rows[j] = all[static_cast<std::size_t>(first + step * j)];
  return rows;
}

// Evenly spaced rows from la1 to la2 where no Gaussian latitudes fit.
std::vector<double> even_row_latitudes(const GridDefinition& grid) {
  std::vector<double> rows(grid.ny);
  for (std::uint32_t i = 0; i < grid.ny; ++i)
    rows[i] = grid.ny == 1 ? grid.la1 : grid.la1 + (grid.la2 - grid.la1) * i / (grid.ny - 1.0);
  return rows;
}

}  // namespace

LatLon gaussian_latlon(const GridDefinition& grid) {
  LatLon out = latlon_grid(grid, grid.nx, grid.ny);
  const auto rows = row_latitudes(grid);
  if (!rows) return out;
  for (std::uint32_t j = 0; j < grid.ny; ++j)
    std::fill_n(out.latitudes.begin() + static_cast<std::ptrdiff_t>(j) * grid.nx, grid.nx, (*rows)[j]);
  return out;
}

LatLon reduced_latlon(const GridDefinition& grid) {
  if (!grid.reduced_row_points) return {};
  const auto& points = *grid.reduced_row_points;
  const std::uint64_t total = std::accumulate(points.begin(), points.end(), std::uint64_t{0});
  if (total > 100'000'000) return {};
  const auto gaussian_rows = grid.template_number == 40 ? row_latitudes(grid) : std::nullopt;
  const std::vector<double> lats = gaussian_rows ? *gaussian_rows : even_row_latitudes(grid);
  // A row spanning the whole circle spaces its points 360/p apart, whatever its count.
  const std::uint32_t widest = points.empty() ? 0 : *std::max_element(points.begin(), points.end());
  // A regional row that crosses the meridian (lo2 below lo1) runs east through 360.
  const double span = grid.lo2 < grid.lo1 ? grid.lo2 + 360.0 - grid.lo1 : grid.lo2 - grid.lo1;
  const bool global = widest > 1 && std::abs(span + 360.0 / widest - 360.0) < 180.0 / widest;
  LatLon out;
  out.latitudes.reserve(total);
  out.longitudes.reserve(total);
  for (std::uint32_t i = 0; i < grid.ny && i < points.size(); ++i) {
    const std::uint32_t p = points[i];
    for (std::uint32_t j = 0; j < p; ++j) {
      out.latitudes.push_back(lats[i]);
      if (p == 1)
        out.longitudes.push_back(grid.lo1);
      else if (global)
        out.longitudes.push_back(grid.lo1 + 360.0 * j / p);
      else
        out.longitudes.push_back(wrap_lattice_longitude(grid.lo1 + span * j / (p - 1.0)));
    }
  }
  return out;
}

}  // namespace fieldcodec::grib2::grid
