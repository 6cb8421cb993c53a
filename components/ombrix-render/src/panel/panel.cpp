// Panel grids: layout arithmetic with overflow checks, rendering and composing.
#include "ombrix_render/panel.hpp"

#include <cstring>
#include <optional>

#include "ombrix_render/error.hpp"
#include "ombrix_render/renderer.hpp"

namespace ombrix_render::panel {
namespace {

// 32-bit unsigned arithmetic that reports overflow as PanelLayoutOverflow.
std::uint32_t add(std::uint32_t a, std::uint32_t b) {
  std::uint32_t r;
  // The builtin returns true when the exact sum does not fit, so a wrapped value is never
  // returned.
  if (__builtin_add_overflow(a, b, &r)) throw OmbrixRenderError::panel_layout_overflow();
  return r;
}
std::uint32_t mul(std::uint32_t a, std::uint32_t b) {
  std::uint32_t r;
  if (__builtin_mul_overflow(a, b, &r)) throw OmbrixRenderError::panel_layout_overflow();
  return r;
}

std::uint32_t capacity(const PanelGridLayout& l) { return mul(l.rows, l.columns); }

void check_count(const PanelGridLayout& l, std::size_t count) {
  const std::uint32_t cap = capacity(l);
  if (count > cap) throw OmbrixRenderError::too_many_panels(count, cap);
}

// The index is passed only so that the error can say which panel differs.
void check_size(const PanelGridLayout& l, std::size_t index, std::uint32_t width, std::uint32_t height) {
  if (width != l.panel_width || height != l.panel_height) {
    throw OmbrixRenderError::panel_size_mismatch(index, l.panel_width, l.panel_height, width, height);
  }
}

}  // namespace

// Gaps lie only between panels, one fewer than the columns or rows. Zero is refused first because
// columns - 1 would wrap. Three panels 400 wide with gaps of 10 and margins of 20 give 20 + 1200 +
// 20 + 20 = 1260.
std::pair<std::uint32_t, std::uint32_t> PanelGridLayout::canvas_size() const {
  if (columns == 0 || rows == 0) throw OmbrixRenderError::panel_layout_overflow();
  const std::uint32_t w = add(add(add(margin_left, mul(columns, panel_width)), mul(gap_x, columns - 1)), margin_right);
  const std::uint32_t h = add(add(add(margin_top, mul(rows, panel_height)), mul(gap_y, rows - 1)), margin_bottom);
  return {w, h};
}

// Panels run along a row first, then down. With the three columns above, index 4 is column 1 of
// row 1, so x = 20 + 410 = 430.
std::pair<std::uint32_t, std::uint32_t> PanelGridLayout::panel_origin(std::size_t index) const {
  const std::uint32_t cap = capacity(*this);
  // Also protects the division below: with zero columns the capacity is zero and every index is
  // refused.
  if (index >= cap) throw OmbrixRenderError::too_many_panels(std::uint64_t{index} + 1, cap);
  const auto i = static_cast<std::uint32_t>(index);
  const std::uint32_t x = add(margin_left, mul(add(panel_width, gap_x), i % columns));
  const std::uint32_t y = add(margin_top, mul(add(panel_height, gap_y), i / columns));
  return {x, y};
}

image::RgbaImage render_panel_grid(const PanelGridLayout& layout, std::span<const request::MapRenderRequest> requests) {
  // Refuses a surplus of requests before any map is drawn. Each size is then checked just before
  // its own render, so a mismatch can still come after earlier panels were drawn.
  check_count(layout, requests.size());
  std::vector<image::RgbaImage> images;
  images.reserve(requests.size());
  const QuillRenderer renderer;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    check_size(layout, i, requests[i].width, requests[i].height);
    images.push_back(renderer.render_image(requests[i]));
  }
  return compose_panel_images(layout, images);
}

image::RgbaImage compose_panel_images(const PanelGridLayout& layout, std::span<const image::RgbaImage> images) {
  check_count(layout, images.size());
  const auto [W, H] = layout.canvas_size();
  // Cells without an image, and the gaps and margins, keep this background. An empty list gives a
  // plain canvas.
  image::RgbaImage canvas = image::RgbaImage::filled(W, H, layout.background);
  for (std::size_t i = 0; i < images.size(); ++i) {
    const auto& img = images[i];
    check_size(layout, i, img.width, img.height);
    const auto [x, y] = layout.panel_origin(i);
    // The sums are made in 64 bits so they cannot wrap, and the buffer length must match the
    // stated size, or the row copies below could read past its end.
    if (std::uint64_t{x} + img.width > W || std::uint64_t{y} + img.height > H ||
        img.pixels.size() != std::size_t{img.width} * img.height * 4) {
      throw OmbrixRenderError::compose_panel(i, "image does not fit the composed canvas");
    }
    for (std::uint32_t row = 0; row < img.height; ++row) {
      // A row of zero width has no first pixel to address.
      if (img.width == 0) break;
      // Copies whole rows, alpha included, so a transparent panel replaces the background instead
      // of blending with it.
      std::memcpy(canvas.at(x, y + row), img.at(0, row), std::size_t{img.width} * 4);
    }
  }
  return canvas;
}

}  // namespace ombrix_render::panel
