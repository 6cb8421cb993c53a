// The remembering colour lookup against the colour map's own lookup, over
// walks of values that stay in a bin, step to the next, jump back, land on
// levels exactly and leave the levels at both ends, for level lists with
// repeated levels, a NaN level, a descending or no order, where the remembered
// bin must not be trusted.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ombrix_render/rasterize.hpp"
#include "rasterize/colour_bins.hpp"

namespace ombrix_render::rasterize {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

colormap::LeveledColormap colour_map(std::vector<double> levels, std::optional<double> mask_below = std::nullopt) {
  colormap::LeveledColormap c;
  c.levels = std::move(levels);
  for (std::size_t i = 0; i + 1 < std::max<std::size_t>(c.levels.size(), 2); ++i) {
    c.colors.push_back({static_cast<std::uint8_t>(10 * i + 10), static_cast<std::uint8_t>(200 - 10 * i), 7, 255});
  }
  c.under = color::Rgba{1, 1, 1, 255};
  c.over = color::Rgba{254, 254, 254, 255};
  c.mask_below = mask_below;
  return c;
}

TEST(ColourBins, EveryValueOfAWalkTakesTheColourMapsOwnColour) {
  const std::vector<double> walk = {0.5, 0.6, 0.99, 1.0, 1.0, 1.5, 2.0,  2.5,  1.2,  0.5, -3.0, 0.0,  kNaN, 0.7,
                                    4.0, 5.0, 9.0,  kInf, 4.9, 3.0, -kInf, 3.0, 2.0, 2.0, 1.9999, 2.0000001, 0.25,
                                    0.7, 0.55, 0.65, 2.6, 2.4, -0.0, 0.0, 9.0, kInf, 9.0};
  struct Case {
    const char* name;
    colormap::LeveledColormap map;
  };
  const Case cases[] = {
      {"ascending", colour_map({0.0, 1.0, 2.0, 3.0, 4.0, 5.0})},
      {"repeated levels", colour_map({0.0, 1.0, 1.0, 2.0, 2.0, 2.0, 5.0})},
      {"one level", colour_map({2.0})},
      {"masked below", colour_map({0.0, 1.0, 2.0, 3.0}, 0.6)},
      {"masked above a level", colour_map({0.0, 1.0, 2.0, 3.0}, 2.5)},
      {"infinite last level", colour_map({0.0, 1.0, kInf})},
      {"level at zero", colour_map({-0.0, 1.0})},
      {"descending", colour_map({5.0, 4.0, 2.0, 1.0, 0.0})},
      {"unordered", colour_map({0.0, 3.0, 1.0, 4.0, 2.0})},
      {"NaN level", colour_map({0.0, 1.0, kNaN, 3.0, 4.0})},
      {"no levels", colour_map({})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ColourBins colour_of(c.map);
    for (std::size_t i = 0; i < walk.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(colour_of(walk[i]), colormap_color(c.map, walk[i]));
    }
  }
}

}  // namespace
}  // namespace ombrix_render::rasterize
