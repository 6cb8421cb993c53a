#pragma once
// Canvas layout: title band, map frame and colour bar rectangles, and the
// map-frame aspect ratio that callers fit their projected extent to.

#include <cstdint>

#include "ombrix_render/presentation.hpp"
#include "ombrix_render/request.hpp"

namespace ombrix_render::text {
class Font;
}

namespace ombrix_render::render {

using request::ChromeScale;
using request::ProductVisualMode;

struct RenderLayout {
  std::uint32_t map_x = 0, map_y = 0, map_width = 1, map_height = 1;
  std::uint32_t colorbar_x = 0, colorbar_y = 0, colorbar_width = 0, colorbar_height = 0;
  std::uint32_t title_y = 0, subtitle_y = 0;
  std::uint32_t text_size_class = 3;
  std::uint32_t colorbar_label_height = 0;
  friend bool operator==(const RenderLayout&, const RenderLayout&) = default;
};

// The chrome scale for a canvas; an Auto scale with min > max or a NaN bound is
// a caller error (std::invalid_argument "min > max, or either was NaN").
float chrome_scale_factor(const ChromeScale& chrome, std::uint32_t width, std::uint32_t height);
// max(round(s x v), 1) with the product in 32-bit floats; NaN gives 1.
std::uint32_t scaled_length(float s, std::uint32_t v);
// clamp(ceil(3 s) + 1, 3, 12).
std::uint32_t text_size_class(float s);

RenderLayout compute_layout(std::uint32_t width, std::uint32_t height, bool colorbar, bool title,
                            const presentation::RenderPresentation& presentation, const ChromeScale& chrome);
// The same with explicit faces (null regular and bold select the bitmap rule).
RenderLayout compute_layout_with_fonts(std::uint32_t width, std::uint32_t height, bool colorbar, bool title,
                                       const presentation::RenderPresentation& presentation,
                                       const ChromeScale& chrome, const text::Font* regular,
                                       const text::Font* bold);

// What decides the shape of the map frame a render draws: its presentation mode, chrome
// and the supersampling it is drawn at. A projected extent fitted to the aspect of
// other settings is stretched into the frame, so callers fit theirs with the
// settings of the request that will draw it.
struct MapFrameSettings {
  ProductVisualMode mode = ProductVisualMode::FilledMeteorology;
  bool colorbar = true;
  bool title = true;
  bool domain_frame = false;
  ChromeScale chrome = ChromeScale::auto_default();
  std::uint32_t supersample = 1;
};

// Width over height of the map frame drawn on a width x height canvas with these settings.
double map_frame_aspect_ratio_drawn(std::uint32_t width, std::uint32_t height, const MapFrameSettings& settings);

double map_frame_aspect_ratio(std::uint32_t width, std::uint32_t height, bool colorbar, bool title);
double map_frame_aspect_ratio_for_mode(ProductVisualMode mode, std::uint32_t width, std::uint32_t height,
                                       bool colorbar, bool title);
double map_frame_aspect_ratio_for_mode_with_domain_frame(ProductVisualMode mode, std::uint32_t width,
                                                         std::uint32_t height, bool colorbar, bool title,
                                                         bool domain_frame);

// Map-frame height once kept clear of the colour bar and its labels (the
// domain-frame adjustment); unchanged unless both flags are set.
std::uint32_t domain_frame_map_height(const RenderLayout& layout, bool colorbar, bool domain_frame);

}  // namespace ombrix_render::render
