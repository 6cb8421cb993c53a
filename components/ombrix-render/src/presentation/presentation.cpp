/*
 * Picks colours and layout sizes for a picture from its visual mode, then styles the basemap lines
 * to match. for_mode fills a RenderPresentation and stores the mode in it; linework_style later
 * reads that stored mode to find its table row. Changing the mode field afterwards therefore
 * changes the line colours but leaves the canvas and map colours as they were.
 */
#include "ombrix_render/presentation.hpp"

#include <algorithm>
#include <array>

namespace ombrix_render::presentation {
namespace {

struct ModeColours {
  Rgba canvas, map;
};
// Indexed directly by the numeric value of the mode, so the rows must stay in the order of the
// enum and a new mode needs a row here.
constexpr std::array<ModeColours, 6> kModeColours = {{
    {{247, 248, 250, 255}, {250, 250, 247, 255}},
    {{246, 247, 249, 255}, {238, 235, 227, 255}},
    {{255, 255, 255, 255}, {255, 255, 255, 255}},
    {{247, 248, 249, 255}, {252, 253, 251, 255}},
    {{246, 247, 249, 255}, {250, 250, 247, 255}},
    {{246, 247, 249, 255}, {250, 250, 247, 255}},
}};

// Basemap line colours by mode row (modes 4 and 5 share the last row):
// coast/state, lake, international, county (alpha 0 marks "not drawn").
struct LineworkRow {
  Rgba coast, lake, international, county;
};
constexpr std::array<LineworkRow, 5> kLinework = {{
    {{22, 26, 32, 220}, {42, 90, 152, 220}, {72, 80, 92, 210}, {0, 0, 0, 0}},
    {{22, 26, 32, 220}, {38, 84, 146, 220}, {68, 76, 86, 255}, {150, 158, 168, 90}},
    {{24, 28, 34, 210}, {40, 88, 150, 210}, {74, 82, 94, 255}, {142, 151, 162, 150}},
    {{22, 26, 31, 225}, {36, 80, 142, 225}, {72, 80, 88, 255}, {126, 134, 143, 175}},
    {{26, 30, 36, 215}, {44, 92, 154, 215}, {92, 100, 110, 255}, {150, 158, 168, 70}},
}};

bool is_panel(ProductVisualMode mode) {
  return mode == ProductVisualMode::PanelMember || mode == ProductVisualMode::ComparisonPanel;
}

}  // namespace

RenderPresentation RenderPresentation::for_mode(ProductVisualMode mode) {
  RenderPresentation p;
  p.mode = mode;
  const auto& c = kModeColours[static_cast<std::size_t>(mode)];
  p.canvas_color = c.canvas;
  p.map_color = c.map;
  // The other modes keep the sizes a default-constructed RenderPresentation has.
  if (is_panel(mode)) {
    p.margin_px = 8;
    p.title_band_px = 34;
    p.bottom_margin_px = 24;
    p.colorbar_height_px = 10;
    p.colorbar_inset_px = 42;
  }
  return p;
}

std::optional<std::pair<Rgba, std::uint32_t>> RenderPresentation::linework_style(std::uint8_t style, Rgba color,
                                                                                 std::uint32_t width) const {
  // Mode 5 is cut to index 4, which is how it shares the last row of the five.
  const auto& row = kLinework[std::min<std::size_t>(static_cast<std::size_t>(mode), 4)];
  switch (style) {
    case 0:
    case 3: return std::make_pair(row.coast, 2u);
    case 1: return std::make_pair(row.lake, 2u);
    case 2: return std::make_pair(row.international, 1u);
    case 4:
      // Only row 0 has a county alpha of 0, so mode 0 drops style 4 and the other modes draw it
      // one pixel wide.
      if (row.county.a == 0) return std::nullopt;
      return std::make_pair(row.county, 1u);
    // A style above 4 keeps the caller's colour and width, with a width of 0 raised to 1. For
    // styles 0 to 4 both arguments are ignored.
    default: return std::make_pair(color, std::max<std::uint32_t>(width, 1));
  }
}

}  // namespace ombrix_render::presentation
