#pragma once
// The presentation style a visual mode gives a render: chrome sizes, colours
// and how each kind of line overlay is drawn.

#include <cstdint>
#include <optional>
#include <utility>

#include "ombrix_render/color.hpp"
#include "ombrix_render/request.hpp"

namespace ombrix_render::presentation {

using color::Rgba;
using request::ProductVisualMode;

struct DomainOutline {
  Rgba color;
  std::uint32_t width = 1;
  bool enabled = false;
};

struct RenderPresentation {
  Rgba colorbar_border_color{92, 100, 112, 255};
  Rgba colorbar_separator_color{255, 255, 255, 70};
  Rgba tick_color{92, 100, 112, 255};
  Rgba tick_label_color{0, 0, 0, 255};
  std::uint32_t margin_px = 18;
  std::uint32_t title_band_px = 42;
  std::uint32_t bottom_margin_px = 30;
  std::uint32_t colorbar_height_px = 12;
  std::uint32_t colorbar_gap_px = 8;
  std::uint32_t colorbar_inset_px = 86;
  Rgba canvas_color{247, 248, 250, 255};
  Rgba map_color{250, 250, 247, 255};
  std::optional<DomainOutline> domain_outline;
  ProductVisualMode mode = ProductVisualMode::FilledMeteorology;
  bool title_flag = true;  // true: title measured in the regular font
  bool frame_border = false;
  Rgba title_color{0, 0, 0, 255};
  Rgba subtitle_color{0, 0, 0, 255};

  static RenderPresentation for_mode(ProductVisualMode mode);

  // Colour and width to draw a line overlay of this style code with, or none
  // when this mode does not draw it.
  std::optional<std::pair<Rgba, std::uint32_t>> linework_style(std::uint8_t style, Rgba color,
                                                               std::uint32_t width) const;
};

}  // namespace ombrix_render::presentation
