#pragma once
// The render error: one enumeration of what a map render can refuse or fail at.
// Every display text lives in the table of src/error.cpp.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace ombrix_render::error {

enum class RenderErrorKind : std::uint8_t {
  InvalidGridShape,
  LayerShapeMismatch,
  OverlayGridMismatch,
  DegenerateProjectedGrid,
  InvalidProjectedGrid,
  ContourTopology,
  InvalidPanelLayout,
  PanelLayoutOverflow,
  TooManyPanels,
  PanelSizeMismatch,
  DecodeRenderedPng,
  ComposePanel,
  WriteFile,
  CanvasTooLarge,
  EmptyCanvas,
  SupersampledCanvasTooLarge,
};

// Members of every variant; each variant uses the ones its text names.
struct RenderErrorFields {
  std::uint64_t nx = 0, ny = 0;              // InvalidGridShape
  std::string layer;                         // LayerShapeMismatch, OverlayGridMismatch
  std::uint64_t expected = 0, actual = 0;    // LayerShapeMismatch, TooManyPanels (capacity = expected)
  std::uint32_t rows = 0, columns = 0;       // InvalidPanelLayout
  std::uint64_t width = 0, height = 0;       // InvalidPanelLayout panel size, the canvas variants
  std::uint32_t factor = 0;                  // SupersampledCanvasTooLarge
  std::uint64_t index = 0;                   // PanelSizeMismatch, ComposePanel
  std::uint32_t expected_width = 0, expected_height = 0, actual_width = 0, actual_height = 0;
  std::string path;                          // WriteFile
  std::string source;                        // inner error text (contour, decode, compose, write)
};

class OmbrixRenderError : public std::runtime_error {
 public:
  static OmbrixRenderError invalid_grid_shape(std::uint64_t nx, std::uint64_t ny);
  static OmbrixRenderError layer_shape_mismatch(std::string layer, std::uint64_t expected, std::uint64_t actual);
  static OmbrixRenderError overlay_grid_mismatch(std::string layer);
  static OmbrixRenderError degenerate_projected_grid();
  static OmbrixRenderError invalid_projected_grid();
  // `contour_message` is the display text of the contour library's error.
  static OmbrixRenderError contour_topology(std::string contour_message);
  static OmbrixRenderError invalid_panel_layout(std::uint32_t rows, std::uint32_t columns,
                                                std::uint32_t panel_width, std::uint32_t panel_height);
  static OmbrixRenderError panel_layout_overflow();
  static OmbrixRenderError too_many_panels(std::uint64_t actual, std::uint64_t capacity);
  static OmbrixRenderError panel_size_mismatch(std::uint64_t index, std::uint32_t expected_width,
                                               std::uint32_t expected_height, std::uint32_t actual_width,
                                               std::uint32_t actual_height);
  static OmbrixRenderError decode_rendered_png(std::string source);
  static OmbrixRenderError compose_panel(std::uint64_t index, std::string source);
  static OmbrixRenderError write_file(std::string path, std::string source);
  // A canvas whose pixel buffer would exceed the renderer's limit.
  static OmbrixRenderError canvas_too_large(std::uint64_t width, std::uint64_t height);
  // A map request for a canvas with no pixels.
  static OmbrixRenderError empty_canvas(std::uint64_t width, std::uint64_t height);
  // A map request whose canvas fits but whose supersampled working canvas does not.
  static OmbrixRenderError supersampled_canvas_too_large(std::uint64_t width, std::uint64_t height,
                                                         std::uint32_t factor);

  RenderErrorKind kind() const noexcept { return kind_; }
  const RenderErrorFields& fields() const noexcept { return fields_; }

 private:
  OmbrixRenderError(RenderErrorKind kind, RenderErrorFields fields, const std::string& text)
      : std::runtime_error(text), kind_(kind), fields_(std::move(fields)) {}
  RenderErrorKind kind_;
  RenderErrorFields fields_;
};

}  // namespace ombrix_render::error

namespace ombrix_render {
using error::OmbrixRenderError;
}
