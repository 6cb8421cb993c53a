#pragma once
// Panel grids: several maps of one size composed in rows and columns with
// margins, gaps and a background colour.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "ombrix_render/image.hpp"
#include "ombrix_render/request.hpp"

namespace ombrix_render::panel {

struct PanelGridLayout {
  std::uint32_t margin_top = 0, margin_right = 0, margin_bottom = 0, margin_left = 0;
  std::uint32_t rows = 1, columns = 1;
  std::uint32_t panel_width = 0, panel_height = 0;
  std::uint32_t gap_x = 0, gap_y = 0;
  request::Color background{255, 255, 255, 255};

  // Throws PanelLayoutOverflow (also for zero rows or columns).
  std::pair<std::uint32_t, std::uint32_t> canvas_size() const;
  // Top-left corner of panel `index` (row-major); throws TooManyPanels or PanelLayoutOverflow.
  std::pair<std::uint32_t, std::uint32_t> panel_origin(std::size_t index) const;
};

// Renders every request with QuillRenderer::render_image and composes them.
image::RgbaImage render_panel_grid(const PanelGridLayout& layout, std::span<const request::MapRenderRequest> requests);
// Copies the images into a background canvas; cells without an image stay background.
image::RgbaImage compose_panel_images(const PanelGridLayout& layout, std::span<const image::RgbaImage> images);

}  // namespace ombrix_render::panel
