/*
 * Splits a canvas into title band, map frame and colour bar, and works out the map's aspect ratio
 * without drawing anything. One scale factor is found first; it multiplies the presentation's
 * pixel lengths and picks the text size class, whose line heights then set the title band and the
 * colour bar's label space. The layout is built from the top and left edges, and the map takes
 * what the margins leave. For a domain frame, the map height is shortened in a separate step after
 * the layout. Sums and differences saturate, so a tiny canvas gives sizes of 1 rather than wrapped
 * values.
 */
#include "ombrix_render/render/layout.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "ombrix_render/numeric.hpp"
#include "ombrix_render/text.hpp"

namespace ombrix_render::render {
namespace {

// NaN stays NaN, as with a plain clamp of floats.
float clamp_keep_nan(float v, float lo, float hi) {
  if (std::isnan(v)) return v;
  return v < lo ? lo : (v > hi ? hi : v);
}

struct LineHeights {
  std::uint32_t regular, title;
};

// Needs a size class of at least 1, since the subtraction is unsigned. Class 3 gives 20 px regular
// and 23 px bold text, or a bitmap line of 24 when there is no font.
LineHeights line_heights(std::uint32_t size_class, bool title_regular, const text::Font* regular,
                         const text::Font* bold) {
  const double regular_px = double(size_class - 1) * 4.0 + 12.0;
  const double bold_px = double(size_class - 1) * 4.0 + 15.0;
  const std::uint32_t bitmap = std::max<std::uint32_t>(sat_mul(8, size_class), 12);
  const std::uint32_t r = regular ? text::line_height(*regular, regular_px) : bitmap;
  if (title_regular) return {r, r};
  // Without a bold face the title is measured in the regular one, still at the larger bold size.
  const text::Font* face = bold ? bold : regular;
  return {r, face ? text::line_height(*face, bold_px) : bitmap};
}

}  // namespace

float chrome_scale_factor(const ChromeScale& chrome, std::uint32_t width, std::uint32_t height) {
  if (const auto* f = std::get_if<ChromeScale::Fixed>(&chrome.value)) return clamp_keep_nan(f->value, 0.5f, 4.0f);
  const auto& a = std::get<ChromeScale::Auto>(chrome.value);
  if (!(a.min <= a.max)) throw std::invalid_argument("min > max, or either was NaN");
  // Multiplied as doubles because the product of two 32-bit sides can overflow; a zero side counts
  // as 1, which also keeps the divisor from being zero.
  const double area = double(std::max<std::uint32_t>(width, 1)) * double(std::max<std::uint32_t>(height, 1));
  const double ref = double(std::max<std::uint32_t>(a.reference_width, 1)) *
                     double(std::max<std::uint32_t>(a.reference_height, 1));
  // The root turns an area ratio into a length ratio: 2400 x 1600 against a reference of 1200 x
  // 800 is four times the area and gives 2.
  return clamp_keep_nan(static_cast<float>(std::sqrt(area / ref)), a.min, a.max);
}

std::uint32_t scaled_length(float s, std::uint32_t v) {
  const float product = s * static_cast<float>(v);
  // A NaN scale passes through the clamp, so it is caught here before the conversion to an
  // integer.
  if (std::isnan(product)) return 1;
  // Even a length of 0 comes out as 1, so a margin or gap set to 0 still takes one pixel.
  return std::max<std::uint32_t>(round_saturating<std::uint32_t>(product), 1);
}

// Scale 1 gives class 4, 0.5 gives ceil(1.5) + 1 = 3, and 4 gives 13, held to 12.
std::uint32_t text_size_class(float s) {
  const auto c = saturating_cast<std::uint32_t>(std::ceil(3.0f * s));
  return std::clamp<std::uint32_t>(sat_add(c, 1), 3, 12);
}

RenderLayout compute_layout_with_fonts(std::uint32_t W, std::uint32_t H, bool colorbar, bool title,
                                       const presentation::RenderPresentation& p, const ChromeScale& chrome,
                                       const text::Font* regular, const text::Font* bold) {
  const float s = chrome_scale_factor(chrome, W, H);
  const auto S = [s](std::uint32_t v) { return scaled_length(s, v); };
  const std::uint32_t size_class = text_size_class(s);
  const LineHeights lh = line_heights(size_class, p.title_flag, regular, bold);

  RenderLayout l;
  const std::uint32_t pad = S(5);
  l.map_x = std::min(sat_sub(W, 1), S(p.margin_px));
  const std::uint32_t band =
      title ? std::max(sat_add(sat_mul(2, pad), std::max(lh.title, lh.regular)), S(p.title_band_px)) : 0;
  // With a colour bar the margin grows to hold bar, gap and 10 unscaled pixels; without one it is
  // capped at 18, however large the presentation's margin is.
  const std::uint32_t bottom =
      colorbar ? std::max(S(p.bottom_margin_px), sat_add(sat_add(S(p.colorbar_height_px), S(p.colorbar_gap_px)), 10))
               : std::min<std::uint32_t>(S(p.bottom_margin_px), 18);
  l.map_y = std::min(sat_sub(H, 1), band);
  l.map_width = std::max<std::uint32_t>(sat_sub(W, sat_mul(2, l.map_x)), 1);
  l.map_height = std::max<std::uint32_t>(sat_sub(sat_sub(H, l.map_y), bottom), 1);
  if (colorbar) {
    const std::uint32_t inset = S(p.colorbar_inset_px);
    l.colorbar_height = std::max<std::uint32_t>(S(p.colorbar_height_px), 8);
    l.colorbar_x = std::min(sat_sub(W, 1), sat_add(l.map_x, inset));
    l.colorbar_width = std::max<std::uint32_t>(sat_sub(l.map_width, sat_mul(2, inset)), 1);
    // The bar sits one gap above the canvas bottom, but moves down to the map's lower edge rather
    // than overlap it.
    l.colorbar_y = std::max(sat_add(l.map_y, l.map_height),
                            sat_sub(sat_sub(H, S(p.colorbar_gap_px)), l.colorbar_height));
  }
  l.title_y = l.subtitle_y = title ? pad : 0;
  l.text_size_class = size_class;
  l.colorbar_label_height = std::max(sat_add(lh.regular, 6), S(12));
  return l;
}

RenderLayout compute_layout(std::uint32_t width, std::uint32_t height, bool colorbar, bool title,
                            const presentation::RenderPresentation& presentation, const ChromeScale& chrome) {
  const auto& f = text::fonts();
  return compute_layout_with_fonts(width, height, colorbar, title, presentation, chrome, f.regular.get(),
                                   f.bold.get());
}

// Shortens the map so that its last row stays clear of the colour bar's labels. With the bar at
// 700, label height 26 and class 4, the lowest row is 650; a map at 60 of height 620 ends at row
// 679, loses 29 and becomes 591 high.
std::uint32_t domain_frame_map_height(const RenderLayout& l, bool colorbar, bool domain_frame) {
  if (!colorbar || !domain_frame) return l.map_height;
  const std::uint32_t lowest =
      sat_sub(sat_sub(l.colorbar_y, l.colorbar_label_height), sat_mul(6, std::max<std::uint32_t>(l.text_size_class, 1)));
  const std::uint32_t bottom_sum = sat_add(l.map_y, l.map_height);
  const std::uint32_t last_row = bottom_sum == 0 ? 0 : bottom_sum - 1;
  if (last_row <= lowest) return l.map_height;
  return std::max<std::uint32_t>(sat_sub(l.map_height, last_row - lowest), 1);
}

double map_frame_aspect_ratio_drawn(std::uint32_t width, std::uint32_t height, const MapFrameSettings& s) {
  // A supersampled render lays out the enlarged canvas, its fixed chrome enlarged with it.
  const std::uint32_t f = std::max<std::uint32_t>(s.supersample, 1);
  ChromeScale chrome = s.chrome;
  // Only a fixed scale is multiplied, in a local copy: an automatic one already grows with the
  // enlarged canvas. The usual limit still applies, so 3 at supersample 2 becomes 6 and is then
  // held to 4.
  if (auto* fixed = std::get_if<ChromeScale::Fixed>(&chrome.value); fixed != nullptr && f > 1) fixed->value *= float(f);
  const auto l = compute_layout(sat_mul(width, f), sat_mul(height, f), s.colorbar, s.title,
                                presentation::RenderPresentation::for_mode(s.mode), chrome);
  const std::uint32_t h = domain_frame_map_height(l, s.colorbar, s.domain_frame);
  return double(l.map_width) / double(std::max<std::uint32_t>(h, 1));
}

double map_frame_aspect_ratio_for_mode_with_domain_frame(ProductVisualMode mode, std::uint32_t width,
                                                         std::uint32_t height, bool colorbar, bool title,
                                                         bool domain_frame) {
  // Assumes automatic chrome and no supersampling; a render with other settings needs
  // map_frame_aspect_ratio_drawn to get a matching ratio.
  return map_frame_aspect_ratio_drawn(width, height, {mode, colorbar, title, domain_frame, ChromeScale::auto_default(), 1});
}

double map_frame_aspect_ratio_for_mode(ProductVisualMode mode, std::uint32_t width, std::uint32_t height,
                                       bool colorbar, bool title) {
  return map_frame_aspect_ratio_for_mode_with_domain_frame(mode, width, height, colorbar, title, false);
}

double map_frame_aspect_ratio(std::uint32_t width, std::uint32_t height, bool colorbar, bool title) {
  return map_frame_aspect_ratio_for_mode(ProductVisualMode::FilledMeteorology, width, height, colorbar, title);
}

}  // namespace ombrix_render::render
