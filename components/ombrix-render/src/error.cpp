/*
 * Builds the renderer's error values, one factory per kind of failure. A factory stores the
 * figures it was given in a RenderErrorFields, formats the message through text, and returns kind,
 * fields and message together. The kind's numeric value is also the index into the message table,
 * so enumeration and table must keep the same order. The arguments a factory passes to text must
 * likewise follow the placeholders of its entry.
 */
#include "ombrix_render/error.hpp"
#include "ombrix_render/image.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

namespace ombrix_render::error {
namespace {

// Every text the render error can display, in enumeration order.
constexpr std::array<std::string_view, 16> kTexts = {
    "invalid grid shape: nx={}, ny={}",
    "field grid shape does not match render layer length for {}: expected {}, got {}",
    "render request overlay grid does not match base field grid for {}",
    "render request requires at least two x/y points per dimension",
    "render request requires matching projected x/y arrays",
    "failed to build projected contour topology: {}",
    "invalid panel layout: rows={}, columns={}, panel_width={}, panel_height={}",
    "panel layout dimensions overflowed u32 canvas bounds",
    "panel count {} exceeds layout capacity {}",
    "panel {} had size {}x{}, expected {}x{}",
    "failed to decode rendered PNG into an RGBA image: {}",
    "failed to copy panel {} into the composed canvas: {}",
    "failed to write rendered PNG to {}: {}",
    "canvas {}x{} exceeds the renderer's limit of {} pixels",
    "canvas {}x{} has no pixels: width and height must be at least 1",
    "canvas {}x{} at supersample factor {} exceeds the renderer's limit of {} pixels",
};

// Looks the template up by the kind's number with no bounds check, so a new kind needs its table
// entry at the same position. Because the template is chosen at run time, fmt cannot check the
// arguments during compilation: too few of them make it throw format_error instead of producing
// the message.
template <typename... Args>
std::string text(RenderErrorKind kind, Args&&... args) {
  return fmt::format(fmt::runtime(kTexts[static_cast<std::size_t>(kind)]), std::forward<Args>(args)...);
}

}  // namespace

// The fields are plain numbers here and the message is formatted from the parameters, so f can be
// passed on without regard to order.
OmbrixRenderError OmbrixRenderError::invalid_grid_shape(std::uint64_t nx, std::uint64_t ny) {
  RenderErrorFields f;
  f.nx = nx;
  f.ny = ny;
  return {RenderErrorKind::InvalidGridShape, f, text(RenderErrorKind::InvalidGridShape, nx, ny)};
}

// For a 10 by 5 grid with 49 x values, check_domain_shape ends up with "expected 50, got 49" for
// projected_contour_fill_x.
OmbrixRenderError OmbrixRenderError::layer_shape_mismatch(std::string layer, std::uint64_t expected,
                                                         std::uint64_t actual) {
  RenderErrorFields f;
  f.layer = std::move(layer);
  f.expected = expected;
  f.actual = actual;
  // The message is formatted before f is moved: a braced return evaluates left to right, so
  // formatting inside it would read f.layer after the move. It reads f.layer because the parameter
  // itself was already moved from. The other factories that store strings follow the same order.
  auto t = text(RenderErrorKind::LayerShapeMismatch, f.layer, expected, actual);
  return {RenderErrorKind::LayerShapeMismatch, std::move(f), t};
}

OmbrixRenderError OmbrixRenderError::overlay_grid_mismatch(std::string layer) {
  RenderErrorFields f;
  f.layer = std::move(layer);
  auto t = text(RenderErrorKind::OverlayGridMismatch, f.layer);
  return {RenderErrorKind::OverlayGridMismatch, std::move(f), t};
}

// The template has no placeholders and the fields stay at their defaults, so the kind alone tells
// a caller what happened.
OmbrixRenderError OmbrixRenderError::degenerate_projected_grid() {
  return {RenderErrorKind::DegenerateProjectedGrid, {}, text(RenderErrorKind::DegenerateProjectedGrid)};
}

OmbrixRenderError OmbrixRenderError::invalid_projected_grid() {
  return {RenderErrorKind::InvalidProjectedGrid, {}, text(RenderErrorKind::InvalidProjectedGrid)};
}

// Takes the contour engine's error as text. The projected contour builder catches ContourError and
// rethrows it through here, so its callers need to handle only the render error for that case.
OmbrixRenderError OmbrixRenderError::contour_topology(std::string contour_message) {
  RenderErrorFields f;
  f.source = std::move(contour_message);
  auto t = text(RenderErrorKind::ContourTopology, f.source);
  return {RenderErrorKind::ContourTopology, std::move(f), t};
}

// The panel size goes into the general width and height fields, which the canvas errors use for
// the canvas size; read them according to the kind.
OmbrixRenderError OmbrixRenderError::invalid_panel_layout(std::uint32_t rows, std::uint32_t columns,
                                                         std::uint32_t panel_width, std::uint32_t panel_height) {
  RenderErrorFields f;
  f.rows = rows;
  f.columns = columns;
  f.width = panel_width;
  f.height = panel_height;
  return {RenderErrorKind::InvalidPanelLayout, f,
          text(RenderErrorKind::InvalidPanelLayout, rows, columns, panel_width, panel_height)};
}

OmbrixRenderError OmbrixRenderError::panel_layout_overflow() {
  return {RenderErrorKind::PanelLayoutOverflow, {}, text(RenderErrorKind::PanelLayoutOverflow)};
}

// The capacity is kept in the expected field. With 7 panels for 6 places the text reads "panel
// count 7 exceeds layout capacity 6".
OmbrixRenderError OmbrixRenderError::too_many_panels(std::uint64_t actual, std::uint64_t capacity) {
  RenderErrorFields f;
  f.actual = actual;
  f.expected = capacity;
  return {RenderErrorKind::TooManyPanels, f, text(RenderErrorKind::TooManyPanels, actual, capacity)};
}

// The parameters give the expected size first, but the message names the actual size first, hence
// the swapped order in the call to text. Panel 2 expected at 800x600 but found at 640x480 reads
// "panel 2 had size 640x480, expected 800x600". All four are 32-bit integers, so the compiler
// would not notice a mix-up.
OmbrixRenderError OmbrixRenderError::panel_size_mismatch(std::uint64_t index, std::uint32_t expected_width,
                                                        std::uint32_t expected_height, std::uint32_t actual_width,
                                                        std::uint32_t actual_height) {
  RenderErrorFields f;
  f.index = index;
  f.expected_width = expected_width;
  f.expected_height = expected_height;
  f.actual_width = actual_width;
  f.actual_height = actual_height;
  return {RenderErrorKind::PanelSizeMismatch, f,
          text(RenderErrorKind::PanelSizeMismatch, index, actual_width, actual_height, expected_width,
               expected_height)};
}

OmbrixRenderError OmbrixRenderError::decode_rendered_png(std::string source) {
  RenderErrorFields f;
  f.source = std::move(source);
  auto t = text(RenderErrorKind::DecodeRenderedPng, f.source);
  return {RenderErrorKind::DecodeRenderedPng, std::move(f), t};
}

// Keeps the panel index apart from the cause, so a caller can find the panel without parsing the
// message.
OmbrixRenderError OmbrixRenderError::compose_panel(std::uint64_t index, std::string source) {
  RenderErrorFields f;
  f.index = index;
  f.source = std::move(source);
  auto t = text(RenderErrorKind::ComposePanel, index, f.source);
  return {RenderErrorKind::ComposePanel, std::move(f), t};
}

OmbrixRenderError OmbrixRenderError::write_file(std::string path, std::string source) {
  RenderErrorFields f;
  f.path = std::move(path);
  f.source = std::move(source);
  auto t = text(RenderErrorKind::WriteFile, f.path, f.source);
  return {RenderErrorKind::WriteFile, std::move(f), t};
}

// The pixel limit appears only in the message, taken from the image constant; the fields hold just
// the size asked for.
OmbrixRenderError OmbrixRenderError::canvas_too_large(std::uint64_t width, std::uint64_t height) {
  RenderErrorFields f;
  f.width = width;
  f.height = height;
  return {RenderErrorKind::CanvasTooLarge, f, text(RenderErrorKind::CanvasTooLarge, width, height, image::kMaxCanvasPixels)};
}

OmbrixRenderError OmbrixRenderError::empty_canvas(std::uint64_t width, std::uint64_t height) {
  RenderErrorFields f;
  f.width = width;
  f.height = height;
  return {RenderErrorKind::EmptyCanvas, f, text(RenderErrorKind::EmptyCanvas, width, height)};
}

// Width and height are reported as passed, with the factor beside them rather than multiplied in.
OmbrixRenderError OmbrixRenderError::supersampled_canvas_too_large(std::uint64_t width, std::uint64_t height,
                                                                   std::uint32_t factor) {
  RenderErrorFields f;
  f.width = width;
  f.height = height;
  f.factor = factor;
  return {RenderErrorKind::SupersampledCanvasTooLarge, f,
          text(RenderErrorKind::SupersampledCanvasTooLarge, width, height, factor, image::kMaxCanvasPixels)};
}

}  // namespace ombrix_render::error
