/*
 * Turns a palette and a list of levels into one colour per bin, separately for the fill and for
 * the colourbar. Levels are subdivided first, the palette is optionally interpolated to more
 * entries, and each bin then takes the palette entry at its lower edge's relative position between
 * the first and last level. N levels bound N - 1 bins, so a filled colour list is one shorter than
 * its level list.
 */
#include "ombrix_render/colormap.hpp"

#include <cmath>

namespace ombrix_render::colormap {
namespace {

// Colour of the bin whose lower edge is `level`, by its relative position.
Rgba colour_at(const std::vector<Rgba>& palette, double level, double first, double last) {
  // The palette must not be empty. With 4 colours over levels 0 to 10, level 2.5 gives t = 0.25
  // and index 1.
  const double span = last - first;
  if (palette.size() == 1 || !(span > 0.0) || !std::isfinite(span)) return palette.front();
  const double t = (level - first) / span;
  // Written as a negation so that a NaN position also ends here instead of reaching the integer
  // cast.
  if (!(t > 0.0)) return palette.front();
  if (t >= 1.0) return palette.back();
  const auto idx = static_cast<std::size_t>(std::floor(t * double(palette.size())));
  return palette[std::min(idx, palette.size() - 1)];
}

std::vector<Rgba> bin_colours(const std::vector<Rgba>& palette, const std::vector<double>& levels) {
  std::vector<Rgba> out;
  if (levels.size() < 2) return out;
  out.reserve(levels.size() - 1);
  for (std::size_t i = 0; i + 1 < levels.size(); ++i) {
    out.push_back(colour_at(palette, levels[i], levels.front(), levels.back()));
  }
  return out;
}

}  // namespace

std::vector<double> densify_levels_with_density(const std::vector<double>& levels, std::size_t density,
                                                std::size_t min_levels) {
  if (levels.size() < 2 || density < 2 || levels.size() < min_levels) return levels;
  // Dividing the limit, rather than multiplying the counts, keeps this check from overflowing;
  // past the limit the levels come back undivided.
  if (density > kMaxDensifiedLevels / (levels.size() - 1)) return levels;
  std::vector<double> out;
  out.reserve(density * (levels.size() - 1) + 1);
  out.push_back(levels.front());
  for (std::size_t i = 0; i + 1 < levels.size(); ++i) {
    const double a = levels[i];
    const double step = (levels[i + 1] - a) / double(density);
    // A repeated or falling level adds no points: {0, 10, 10, 20} at density 2 gives 0, 5, 10, 15,
    // 20. If all levels are equal only the first remains, which bounds no bin.
    if (!(step > 0.0) || !std::isfinite(step)) continue;
    for (std::size_t j = 1; j <= density; ++j) out.push_back(a + step * double(j));
  }
  return out;
}

LeveledColormap LeveledColormap::from_palette_with_options(const std::vector<Rgba>& colors,
                                                           const std::vector<double>& levels, ExtendMode extend,
                                                           std::optional<double> mask_below,
                                                           const ColormapOptions& options) {
  LeveledColormap map;
  map.mask_below = mask_below;
  map.colorbar_continuous = options.colorbar_continuous;
  map.levels = densify_levels_with_density(levels, options.fill_level_density, options.fill_min_levels);
  map.colorbar_levels = densify_levels_with_density(levels, options.colorbar_level_density, options.colorbar_min_levels);
  // The map returned here has its levels set but no colours assigned; bin_colours relies on this
  // check for a non-empty palette.
  if (colors.empty() || map.levels.size() < 2) return map;

  std::vector<Rgba> palette = colors;
  const std::size_t k = options.color_interpolation;
  // 3 colours with k = 4 ask for 4 * 2 + 1 = 9 entries. A k below 2 or past the limit keeps the
  // palette as given.
  if (colors.size() >= 2 && k >= 2 && k <= kMaxDensifiedLevels / (colors.size() - 1)) {
    palette = color::lerp_rgba(colors, k * (colors.size() - 1) + 1);
  }
  map.colors = bin_colours(palette, map.levels);
  map.colorbar_colors = bin_colours(palette, map.colorbar_levels);
  if (extend == ExtendMode::Min || extend == ExtendMode::Both) map.under = palette.front();
  if (extend == ExtendMode::Max || extend == ExtendMode::Both) map.over = palette.back();
  return map;
}

DiscreteColorScale densify_discrete_scale(const DiscreteColorScale& scale, std::size_t density,
                                          std::size_t min_levels) {
  auto levels = densify_levels_with_density(scale.levels, density, min_levels);
  // When the levels were not subdivided, the palette is not interpolated either.
  if (levels == scale.levels) return scale;
  DiscreteColorScale out = scale;
  out.levels = std::move(levels);
  // The factor 8 does not depend on the density: 5 colours become 33.
  if (scale.colors.size() >= 2) out.colors = color::lerp_rgba(scale.colors, 8 * (scale.colors.size() - 1) + 1);
  return out;
}

// With a single, fully transparent palette entry, colour_at gives that entry to each bin however
// finely the levels are divided.
const LeveledColormap& blank_fill_colormap() {
  // Shared read-only by every render thread; built once on first use.
  static const LeveledColormap kBlank = LeveledColormap::from_palette_with_options(
      {Rgba{0, 0, 0, 0}}, {0.0, 1.0}, ExtendMode::Neither, std::nullopt,
      ColormapOptions{8, 5, 8, 1, static_cast<std::size_t>(-1), false});
  return kBlank;
}

}  // namespace ombrix_render::colormap
