// The value of a volume on one pressure surface: the level itself when the set holds it, else a
// per-cell interpolation in the logarithm of pressure.

#include <cmath>
#include <limits>

#include "aero_math/parallel.hpp"
#include "ombrix_products/derived/compute.hpp"

namespace ombrix_products::derived {
namespace {

constexpr double kLevelTolerance = 0.25;  // hPa: a level of 700.2 hPa is the 700 hPa surface

// Walks one cell's column from level 0 and uses the first pair of neighbouring levels that
// encloses the target. For 700 hPa between 750 hPa (value 10) and 650 hPa (value 4) the weight is
// ln(700/750) / ln(650/750), about 0.482, giving about 7.11.
double interpolate_column(std::span<const double> volume, std::span<const double> pressure_pa, std::size_t nz,
                          std::size_t cells, std::size_t cell, double target_hpa) {
  const double log_target = std::log(target_hpa);
  for (std::size_t i = 0; i + 1 < nz; ++i) {
    const double p1 = pressure_pa[i * cells + cell] / 100.0;
    const double p2 = pressure_pa[(i + 1) * cells + cell] / 100.0;
    // A logarithm needs a finite pressure above zero; a bad level costs only the pairs it belongs
    // to.
    if (!(std::isfinite(p1) && std::isfinite(p2) && p1 > 0.0 && p2 > 0.0)) continue;
    // Both directions are accepted, so levels may run upward or downward in pressure.
    if (!((p1 >= target_hpa && target_hpa >= p2) || (p1 <= target_hpa && target_hpa <= p2))) continue;
    const double a = volume[i * cells + cell];
    const double b = volume[(i + 1) * cells + cell];
    const double span = std::log(p2) - std::log(p1);
    // Two levels of equal pressure would divide by zero below; their mean is used instead.
    if (std::abs(span) < 1e-12) return (a + b) / 2.0;
    return a + (b - a) * (log_target - std::log(p1)) / span;
  }
  // The target lies outside the column, for example below ground; nothing is extrapolated.
  return std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

std::optional<Grid> pressure_level_slice_or_interp(const gridded::PressureFields& pressure,
                                                   std::span<const double> volume, std::size_t cells,
                                                   double target_hpa) {
  const auto& levels = pressure.pressure_levels_hpa;
  for (std::size_t k = 0; k < levels.size(); ++k) {
    if (!(std::abs(levels[k] - target_hpa) <= kLevelTolerance)) continue;
    // A volume too short for the matched level also fails the size check below, so the result is
    // then nullopt.
    if (volume.size() >= (k + 1) * cells) {
      const auto first = volume.begin() + static_cast<std::ptrdiff_t>(k * cells);
      return Grid(first, first + static_cast<std::ptrdiff_t>(cells));
    }
    break;
  }

  const std::size_t nz = levels.size();
  if (!pressure.pressure_3d_pa || nz == 0) return std::nullopt;
  const std::span<const double> pressure_pa = *pressure.pressure_3d_pa;
  if (volume.size() != nz * cells || pressure_pa.size() != nz * cells) return std::nullopt;
  Grid out(cells);
  // Each cell writes only its own element of `out`, so the cells can run in parallel without a
  // lock.
  aero_math::parallel::for_each_index(
      cells, [&](std::size_t c) { out[c] = interpolate_column(volume, pressure_pa, nz, cells, c, target_hpa); });
  return out;
}

}  // namespace ombrix_products::derived
