#pragma once
// Levelled colour maps: a discrete scale resolved into one colour per bin, for
// the filled field and, separately, for the colour bar.

#include <cstddef>
#include <optional>
#include <vector>

#include "ombrix_render/color_scale.hpp"

namespace ombrix_render::colormap {

using color::Rgba;
using request::DiscreteColorScale;
using request::ExtendMode;

struct ColormapOptions {
  std::size_t fill_level_density = 8;
  std::size_t fill_min_levels = 5;
  std::size_t color_interpolation = 8;
  std::size_t colorbar_level_density = 1;
  std::size_t colorbar_min_levels = static_cast<std::size_t>(-1);
  bool colorbar_continuous = false;  // the colour bar is drawn as a gradient
};

struct LeveledColormap {
  std::optional<double> mask_below;
  std::vector<double> levels;           // fill levels after splitting
  std::vector<Rgba> colors;             // one per fill bin
  std::vector<double> colorbar_levels;  // colour-bar levels after their own splitting
  std::vector<Rgba> colorbar_colors;    // one per colour-bar bin
  std::optional<Rgba> under;            // below the first level
  std::optional<Rgba> over;             // at or above the last level
  bool colorbar_continuous = false;

  static LeveledColormap from_palette_with_options(const std::vector<Rgba>& colors, const std::vector<double>& levels,
                                                   ExtendMode extend, std::optional<double> mask_below,
                                                   const ColormapOptions& options);
};

// Upper bound on the levels one split may produce; a larger request returns the
// levels unchanged instead of allocating without limit.
inline constexpr std::size_t kMaxDensifiedLevels = std::size_t{1} << 20;

// Splits each level interval into `density` steps when there are at least
// `min_levels` levels; zero-width or descending intervals contribute nothing.
std::vector<double> densify_levels_with_density(const std::vector<double>& levels, std::size_t density,
                                                std::size_t min_levels);

DiscreteColorScale densify_discrete_scale(const DiscreteColorScale& scale, std::size_t density,
                                          std::size_t min_levels);

// The process-wide map of contour-only requests: one transparent bin [0, 1).
const LeveledColormap& blank_fill_colormap();

}  // namespace ombrix_render::colormap
