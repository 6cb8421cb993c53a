// Every colour a map's data layer draws can be read off its colour bar: a
// value beyond an open end of the scale takes that end's colour, which the bar
// shows as a triangle beyond its own end; a closed end draws nothing beyond it
// (a value past a closed top takes the top bin's colour, one below a closed
// bottom is not drawn).
#include <gtest/gtest.h>

#include "map_colours.hpp"
#include "ombrix_render/renderer.hpp"
#include "ombrix_render/weather.hpp"
#include "synthetic_maps.hpp"

namespace ombrix_render {
namespace {

using request::ExtendMode;
using ombrix_test::colour_key;
using ombrix_test::colour_list;

// A render of values rising from -3 to 13 west to east over a scale of ten
// one-unit bins from 0 to 10 whose palette has many more colours than bins,
// so the colour above the top is none of the bins'.
struct Ramp {
  request::DiscreteColorScale scale;
  ombrix_test::MapColours colours;
};

Ramp render_ramp(ExtendMode extend, std::optional<double> mask_below) {
  const testing::GridLatLon g = testing::lambert_grid(40, 24, 80'000.0);
  std::vector<float> values(g.lat.size());
  for (std::size_t k = 0; k < values.size(); ++k) values[k] = -3.0f + 16.0f * float(k % g.nx) / float(g.nx - 1);
  std::vector<double> levels;
  for (int v = 0; v <= 10; ++v) levels.push_back(v);
  request::DiscreteColorScale scale{levels, weather::weather_palette(weather::WeatherPalette::Temperature), extend,
                                    mask_below};
  request::MapRenderRequest req(request::Field2D::create("ramp", "1", testing::render_grid(g), values),
                                request::ColorScale::discrete(scale));
  req.colorbar = true;
  req.width = 700;
  req.height = 520;
  projected_map::ProjectedMapOptions opts;
  opts.target_aspect = render::map_frame_aspect_ratio(req.width, req.height, true, true);
  opts.basemap = std::nullopt;
  req.apply_projected_map(projected_map::build_projected_map_with_options(g.lat, g.lon, opts));
  const auto canvas = QuillRenderer{}.render_image(req);
  return {scale, ombrix_test::map_colours(canvas, req)};
}

TEST(BarColours, EveryColourOfTheDataIsOnTheBar) {
  struct Case {
    const char* name;
    ExtendMode extend;
    std::optional<double> mask_below;
    bool under_drawn, over_drawn;
  };
  const Case cases[] = {
      {"both ends open", ExtendMode::Both, std::nullopt, true, true},
      {"top open", ExtendMode::Max, std::nullopt, false, true},
      {"bottom open", ExtendMode::Min, std::nullopt, true, false},
      {"both open, the mask hiding all below the first level", ExtendMode::Both, 0.0, false, true},
      {"closed", ExtendMode::Neither, std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [scale, colours] = render_ramp(c.extend, c.mask_below);
    EXPECT_TRUE(colours.not_on_bar().empty()) << "drawn, not on the bar: " << colour_list(colours.not_on_bar());
    const std::uint32_t under = colour_key(scale.colors.front()), over = colour_key(scale.colors.back());
    EXPECT_EQ(colours.data.contains(over), c.over_drawn);
    EXPECT_EQ(colours.left_of_bar.contains(under), c.under_drawn) << colour_list(colours.left_of_bar);
    EXPECT_EQ(colours.right_of_bar.contains(over), c.over_drawn) << colour_list(colours.right_of_bar);
    // Nothing at all stands beyond a closed end.
    if (!c.under_drawn) EXPECT_TRUE(colours.left_of_bar.empty()) << colour_list(colours.left_of_bar);
    if (!c.over_drawn) EXPECT_TRUE(colours.right_of_bar.empty()) << colour_list(colours.right_of_bar);
  }
}

}  // namespace
}  // namespace ombrix_render
