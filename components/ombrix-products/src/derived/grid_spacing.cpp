// Grid spacing from the coordinates of a field set, by great-circle distance between neighbours.

#include "grid_spacing.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "ombrix_calc/error.hpp"
#include "ombrix_core/error.hpp"
#include "ombrix_products/derived/compute.hpp"
#include "ombrix_products/error.hpp"

namespace ombrix_products::derived {
namespace {

constexpr double kEarthRadiusM = 6'371'000.0;
constexpr double kDegToRad = 0.017453292519943295;

double haversine_m(double lat1, double lon1, double lat2, double lon2) {
  const double p1 = lat1 * kDegToRad;
  const double p2 = lat2 * kDegToRad;
  const double dp = p2 - p1;
  const double dl = (lon2 - lon1) * kDegToRad;
  const double a = std::sin(dp / 2.0) * std::sin(dp / 2.0) + std::cos(p1) * std::cos(p2) * std::sin(dl / 2.0) * std::sin(dl / 2.0);
  return 2.0 * kEarthRadiusM * std::asin(std::sqrt(std::fmin(1.0, a)));
}

// Sum and count of the usable distances (finite, above 0).
struct Mean {
  double sum = 0.0;
  std::size_t count = 0;
  void add(double d) {
    if (std::isfinite(d) && d > 0.0) {
      sum += d;
      ++count;
    }
  }
};

[[noreturn]] void spacing_mismatch(std::uint64_t expected, std::uint64_t actual) {
  throw ProductsError::other(
      ombrix_calc::error::CalcError(ombrix_calc::error::LengthMismatch{"grid_spacing", expected, actual}).to_string());
}

void check_coordinates(const gridded::SurfaceFields& s) {
  const std::size_t n = s.nx * s.ny;
  if (s.lat_deg.size() != n || s.lon_deg.size() != n) throw ombrix_core::OmbrixError::invalid_grid_shape(s.nx, s.ny);
}

Mean row_mean(const gridded::SurfaceFields& s, std::size_t j) {
  Mean mean;
  const std::size_t row = j * s.nx;
  for (std::size_t i = 0; i + 1 < s.nx; ++i) {
    mean.add(haversine_m(s.lat_deg[row + i], s.lon_deg[row + i], s.lat_deg[row + i + 1], s.lon_deg[row + i + 1]));
  }
  return mean;
}

}  // namespace

std::pair<double, double> estimate_grid_spacing_m(const gridded::SurfaceFields& s) {
  if (s.nx < 2 || s.ny < 2) spacing_mismatch(4, s.nx * s.ny);
  check_coordinates(s);
  // The distances are worked out on the pool, row by row; the sums then run in the one order
  // (rows, then points along each row), so the means do not depend on how the rows were shared out.
  std::vector<Mean> rows(s.ny);
  std::vector<double> down((s.ny - 1) * s.nx);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, s.ny), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t j = r.begin(); j != r.end(); ++j) {
      rows[j] = row_mean(s, j);
      if (j + 1 == s.ny) continue;
      for (std::size_t i = 0; i < s.nx; ++i) {
        const std::size_t a = j * s.nx + i, b = a + s.nx;
        down[a] = haversine_m(s.lat_deg[a], s.lon_deg[a], s.lat_deg[b], s.lon_deg[b]);
      }
    }
  });
  Mean dx, dy;
  for (const Mean& row : rows) {
    dx.sum += row.sum;
    dx.count += row.count;
  }
  for (const double d : down) dy.add(d);
  if (dx.count == 0 || dy.count == 0) spacing_mismatch(2, 0);
  return {dx.sum / static_cast<double>(dx.count), dy.sum / static_cast<double>(dy.count)};
}

std::vector<double> row_spacing_m(const gridded::SurfaceFields& s) {
  check_coordinates(s);
  std::vector<double> out(s.ny, std::numeric_limits<double>::quiet_NaN());
  for (std::size_t j = 0; j < s.ny; ++j) {
    const Mean row = row_mean(s, j);
    if (row.count > 0) out[j] = row.sum / static_cast<double>(row.count);
  }
  return out;
}

}  // namespace ombrix_products::derived
