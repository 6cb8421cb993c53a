// The colour a levelled colour map gives one value.
#include <cmath>

#include "ombrix_render/rasterize.hpp"

namespace ombrix_render::rasterize {
namespace {

constexpr color::Rgba kTransparent{0, 0, 0, 0};

// Number of levels <= value by bisection; for ascending levels this is the
// count, and for any other list it still ends inside [0, size].
std::size_t levels_at_or_below(const std::vector<double>& levels, double value) {
  std::size_t lo = 0;
  std::size_t hi = levels.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (levels[mid] <= value) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

}  // namespace

color::Rgba colormap_color(const colormap::LeveledColormap& colormap, double value) {
  if (std::isnan(value)) return kTransparent;
  if (colormap.mask_below && value < *colormap.mask_below) return kTransparent;
  if (colormap.levels.empty() || colormap.colors.empty()) return kTransparent;
  if (value < colormap.levels.front()) return colormap.under.value_or(kTransparent);
  const std::size_t k = levels_at_or_below(colormap.levels, value);
  if (k == colormap.levels.size()) return colormap.over.value_or(colormap.colors.back());
  const std::size_t bin = k == 0 ? 0 : k - 1;
  return colormap.colors[std::min(bin, colormap.colors.size() - 1)];
}

}  // namespace ombrix_render::rasterize
