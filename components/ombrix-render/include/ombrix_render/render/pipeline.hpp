#pragma once
// The drawing engine: the prepared render state, the per-stage timings, the
// variable layers drawn inside the map frame, the colour bar, supersampling
// and the trimming of a finished canvas.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ombrix_core/mapped_memory.hpp"
#include "ombrix_core/shared_list.hpp"
#include "ombrix_render/colormap.hpp"
#include "ombrix_render/image.hpp"
#include "ombrix_render/overlay.hpp"
#include "ombrix_render/presentation.hpp"
#include "ombrix_render/render/layout.hpp"
#include "ombrix_render/render/png.hpp"
#include "ombrix_render/request.hpp"

namespace ombrix_render::overlay {

using color::Rgba;
using Point = std::pair<double, double>;

// One projected line overlay (projection units).
struct ProjectedPolyline {
  std::vector<Point> points;
  Rgba color;
  std::uint32_t width = 1;
  std::uint8_t style = 5;  // 0 coast, 1 lake, 2 international, 3 state, 4 county, 5+ generic
};

struct ProjectedMarker {
  double x = 0.0, y = 0.0;  // projection units
  Rgba color;
  std::uint32_t size = 1;
  std::uint32_t width = 1;
  std::uint8_t kind = 0;  // 0 ring, 1 plus sign, other: diagonal cross
};

struct ContourOverlay {
  std::vector<double> values;  // nx x ny, row-major
  std::vector<double> levels;  // in the order given
  std::size_t ny = 0, nx = 0;
  Rgba color;
  std::uint32_t width = 1;
  bool labels = false;
  bool show_extrema = false;
  // Scale of the level labels and the highs' and lows' marks, with their
  // offsets: a supersampled render enlarges them with the canvas, so they come
  // back at their size after resampling.
  float text_scale = 1.0f;
};

struct BarbOverlay {
  std::vector<double> u, v;  // knots, u east, v north
  std::size_t ny = 0, nx = 0;
  std::size_t stride_x = 1, stride_y = 1;  // 0 is taken as 1
  double length_px = 0.0;
  Rgba color;
  std::uint32_t width = 1;
};

struct ProjectedPlaceLabelOverlay {
  std::optional<std::string> text;
  double x = 0.0, y = 0.0;  // projection units
  std::uint32_t marker_radius = 0;
  Rgba marker_fill;
  Rgba marker_outline;
  std::uint32_t marker_outline_width = 0;
  Rgba text_color;
  Rgba halo_color;
  std::uint32_t halo_width = 0;
  std::uint32_t size_class = 1;
  std::int32_t offset_x = 0, offset_y = 0;
  std::uint8_t anchor = 8;
  bool bold = false;
  std::uint8_t tier = 0;
};

// One flag per grid point, row-major: non-zero where the cell whose top-left
// corner is that point joins the two sides of the map's cut (the meridian
// opposite the projection's central one). Empty when no cell does.
using SeamCells = std::vector<std::uint8_t>;

inline bool crosses_seam(const SeamCells& cells, std::size_t top_left) {
  return !cells.empty() && cells[top_left] != 0;
}

// Projected x and y of every grid point, row-major, and the cells never drawn.
struct ProjectedGrid {
  ombrix_core::SharedDoubles x, y;
  std::size_t ny = 0, nx = 0;
  SeamCells seam_cells;
};

}  // namespace ombrix_render::overlay

namespace ombrix_render::render {

using color::Rgba;
using image::RgbaImage;

// The frame drawn around the data of a projected map: padding_px is taken off
// each side of the detected data rectangle, line_width_px is the rectangle's
// width; clear_outside limits the map colour and fills to the data rectangle
// and clears the frame outside it; outline aligns the colour bar and enabled
// the title band to the data rectangle.
using DomainFrame = request::DomainFrameStyle;

struct RenderOpts {
  colormap::LeveledColormap colormap;
  std::optional<double> colorbar_tick_step;
  std::optional<Extent> projected_extent;
  std::vector<overlay::ProjectedPolygon> basemap_polygons;
  std::vector<overlay::ProjectedPolygon> overlay_polygons;
  std::vector<overlay::ProjectedPlaceLabelOverlay> place_labels;
  std::vector<overlay::ProjectedMarker> point_markers;
  std::vector<overlay::ProjectedPolyline> line_overlays;
  std::vector<overlay::ContourOverlay> contour_overlays;
  std::vector<overlay::BarbOverlay> barb_overlays;
  std::optional<std::string> title, subtitle_left, subtitle_center, subtitle_right;
  std::optional<overlay::ProjectedGrid> projected_grid;
  std::optional<std::vector<Rgba>> rgba_pixels;
  std::optional<DomainFrame> domain_frame;
  request::ChromeScale chrome_scale;
  presentation::RenderPresentation presentation;
  std::uint32_t width = 1100, height = 850;
  Rgba background{255, 255, 255, 255};
  std::uint32_t supersample = 1;
  bool show_colorbar = false;
  bool continuous_colorbar = false;
};

inline StageMillis sat_add_ms(StageMillis a, StageMillis b) {
  return a > std::numeric_limits<StageMillis>::max() - b ? std::numeric_limits<StageMillis>::max() : a + b;
}

struct RenderImageTiming {
  StageMillis layout_ms = 0;
  StageMillis background_ms = 0;
  StageMillis polygon_fill_ms = 0;
  StageMillis projected_pixel_ms = 0;
  StageMillis rasterize_ms = 0;
  StageMillis raster_blit_ms = 0;
  StageMillis linework_ms = 0;
  StageMillis contour_ms = 0;
  StageMillis barb_ms = 0;
  StageMillis outside_frame_clear_ms = 0;
  StageMillis chrome_ms = 0;
  StageMillis colorbar_ms = 0;
  StageMillis downsample_ms = 0;
  StageMillis postprocess_ms = 0;
  StageMillis total_ms = 0;
};

using overlay::crosses_seam;
using overlay::SeamCells;

// The cells of an nx x ny grid that straddle the cut of a projection centred
// on central_lon: their corners' longitudes from the central meridian,
// wrapped into (-180, 180] as the projections wrap them, differ by more than
// 180 degrees, so the projected cell would span the whole map. Empty when none.
SeamCells seam_cells(std::span<const float> lon, std::size_t nx, std::size_t ny, double central_lon);

// Whether every row of an nx x ny latitude/longitude grid goes once round the
// globe in equal steps, its last column one step short of its first: a global
// grid that stores each longitude once, drawn closed with `with_wrap_column`.
bool closes_around_the_globe(std::span<const float> lat, std::span<const float> lon, std::size_t nx, std::size_t ny);
// The values with each row's first value repeated after its last (or `fill`
// there): the grid (nx + 1) x ny. `values` holds nx x ny.
template <typename T>
std::vector<T> with_wrap_column(std::span<const T> values, std::size_t nx, std::size_t ny, std::optional<T> fill);

// Map-local pixel position of a grid point; NaN x marks a point outside the frame.
struct PixelPos {
  double x = std::numeric_limits<double>::quiet_NaN();
  double y = std::numeric_limits<double>::quiet_NaN();
  bool present() const { return x == x; }
};
// One per grid point: a full model grid's table is tens of megabytes, mapped apart so that it
// goes back to the system when the last map of its grid and frame lets it go.
using ProjectedPixelTable = ombrix_core::memory::MappedVector<PixelPos>;

// Inclusive map-local rectangle.
struct DataRect {
  std::uint32_t min_x = 0, max_x = 0, min_y = 0, max_y = 0;
  friend bool operator==(const DataRect&, const DataRect&) = default;
};

struct LayerDrawReport {
  StageMillis rasterize_ms = 0;
  StageMillis raster_blit_ms = 0;
  StageMillis linework_ms = 0;
  StageMillis contour_ms = 0;
  StageMillis barb_ms = 0;
  StageMillis outside_frame_clear_ms = 0;
  std::optional<DataRect> data_clip;
};

// The pixels of a frame-sized mask the layers may ink: those of the data
// rectangle within the frame. Kept as the rectangle, for a mask image would
// be a frame of bytes written and read for every map.
struct ClipMask {
  std::uint32_t width = 0, height = 0;  // the frame's
  DataRect rect;
};

// The frame, projected pixels and optional clip mask every map layer shares.
struct LayerContext {
  MapFrame frame;
  const ProjectedPixelTable* pixels = nullptr;  // null: positions from the grid
  const ClipMask* mask = nullptr;               // null: no clipping
  const SeamCells* seam = nullptr;              // null: every placed cell is drawn
};

// Everything inside the map frame that depends on the data; never fails.
LayerDrawReport draw_variable_layers(RgbaImage& canvas, std::span<const double> values, std::size_t ny,
                                     std::size_t nx, const RenderOpts& opts, const MapFrame& frame,
                                     const ProjectedPixelTable* pixels, std::optional<DataRect> data_rect,
                                     ClipRect polygon_clip, Rgba clear_color);

// Whether the mask pixel at the rounded position is drawn (false off the mask).
bool mask_contains_local_pixel(const ClipMask& mask, double x, double y);

// Map-local position of a projected point, or none outside the [-0.1, 1.1] window.
std::optional<std::pair<double, double>> projected_local_point(const Extent& extent, const MapFrame& frame,
                                                               double x, double y);
bool extent_is_degenerate(const std::optional<Extent>& extent);

// Contour lines, labels and extrema of every overlay.
void draw_contour_overlays(RgbaImage& canvas, const LayerContext& ctx,
                           const std::vector<overlay::ContourOverlay>& overlays);
// The crossing points of one cell (map-local), or none when fewer than two.
struct CellCrossings {
  std::pair<double, double> points[4];
  std::size_t count = 0;
};
std::optional<CellCrossings> contour_cell_intersections(const MapFrame& frame, const overlay::ContourOverlay& overlay,
                                                        const ProjectedPixelTable* pixels, std::size_t cell,
                                                        double level);
struct ExtremumCandidate {
  std::size_t row = 0, column = 0;
  double value = 0.0;
};
std::vector<ExtremumCandidate> thin_extrema(const std::vector<ExtremumCandidate>& candidates, double separation);
// Largest (or smallest) non-NaN value in the window of `radius` rows and columns
// around every point of an nx x ny grid, the window clipped at the edges;
// -inf (+inf) where the window holds only NaN.
std::vector<double> window_extreme(const std::vector<double>& values, std::size_t nx, std::size_t ny,
                                   std::size_t radius, bool maximum);
// Highs and lows of one overlay before drawing: (maxima, minima) after thresholds and thinning.
std::pair<std::vector<ExtremumCandidate>, std::vector<ExtremumCandidate>> find_extrema(
    const overlay::ContourOverlay& overlay);

void draw_wind_barbs(RgbaImage& canvas, const LayerContext& ctx, const std::vector<overlay::BarbOverlay>& barbs);
// Barbs are drawn for speeds up to this many knots; faster values (missing-value markers,
// unit mix-ups) draw nothing.
inline constexpr double kMaxBarbSpeedKt = 400.0;
// One barb at the station (x, y) in canvas pixels.
void draw_wind_barb(RgbaImage& canvas, double x, double y, double u, double v, double length_px, Rgba color,
                    std::uint32_t width);

// Where one place label is drawn on the canvas.
struct PlacedLabelText {
  std::string text;         // shortened with "..." to the text area's width
  std::int32_t x = 0, y = 0;  // top-left corner
  std::int64_t width = 0, height = 0;
  std::int32_t halo_radius = 0;  // 0: no halo
};
struct PlacedLabel {
  double x = 0.0, y = 0.0;  // the marker's centre
  std::uint32_t marker_radius = 0, marker_outline = 0;  // 0: none
  std::optional<PlacedLabelText> text;
};
// The place of a label on the frame (its tier's sizes, anchor and offsets, kept inside the
// text area), or none when it is not drawn: off the frame's window or outside the mask.
std::optional<PlacedLabel> place_label(const LayerContext& ctx, const Extent& extent, std::optional<DataRect> data_clip,
                                       const overlay::ProjectedPlaceLabelOverlay& label);
void draw_place_labels(RgbaImage& canvas, const LayerContext& ctx, const Extent& extent,
                       const std::vector<overlay::ProjectedPlaceLabelOverlay>& labels,
                       std::optional<DataRect> data_clip);

// Colour bar into the rectangle (left x, top y, width, height).
struct BarRect {
  std::uint32_t x = 0, y = 0, width = 1, height = 1;
};
std::vector<double> colorbar_ticks(double first, double last, std::optional<double> step);
void draw_colorbar(RgbaImage& canvas, const BarRect& bar, const RenderOpts& opts, const RenderLayout& layout);

// Where a render of these options draws, step by step: the canvas layout (the map kept clear
// of the colour bar under a domain frame), its map frame, the projected pixel table of the
// options' grid of ny x nx points (null without one; shared between renders) and the data
// rectangle the layers are clipped to (with a domain frame only).
RenderLayout drawn_layout(const RenderOpts& opts);
inline MapFrame map_frame_of(const RenderLayout& L) { return {L.map_x, L.map_y, L.map_width, L.map_height}; }
std::shared_ptr<const ProjectedPixelTable> drawn_pixel_table(const RenderOpts& opts, const MapFrame& frame,
                                                             std::size_t ny, std::size_t nx);
std::optional<DataRect> drawn_data_rect(const RenderOpts& opts, const std::shared_ptr<const ProjectedPixelTable>& table,
                                        const MapFrame& frame, std::size_t ny, std::size_t nx);

// The pipeline; supersampled when opts.supersample >= 2.
std::pair<RgbaImage, RenderImageTiming> render_to_image_profile(std::span<const double> values, std::size_t ny,
                                                                std::size_t nx, const RenderOpts& opts);
// The same, scaling opts in place for the supersampled canvas rather than drawing from a scaled
// copy of every overlay's lists: opts is left as scale_for_supersampling leaves it.
std::pair<RgbaImage, RenderImageTiming> render_to_image_in_place(std::span<const double> values, std::size_t ny,
                                                                 std::size_t nx, RenderOpts& opts);
std::uint32_t row_coverage_count(const RgbaImage& mask, std::uint32_t y, std::uint32_t x0, std::uint32_t x1);
std::uint32_t col_coverage_count(const RgbaImage& mask, std::uint32_t x, std::uint32_t y0, std::uint32_t y1);
// The options of a render f times larger (pixel sizes scaled, saturating), and the same scaling
// in place; either way supersample becomes 1.
RenderOpts supersampled_opts(const RenderOpts& opts, std::uint32_t factor);
void scale_for_supersampling(RenderOpts& opts, std::uint32_t factor);
void scale_place_label_for_supersampling(overlay::ProjectedPlaceLabelOverlay& label, std::uint32_t factor);
// Lanczos-3 resampling (vertical pass first) and the 3 x 3 sharpening.
RgbaImage lanczos3_resize(const RgbaImage& source, std::uint32_t width, std::uint32_t height);
RgbaImage sharpen_image(const RgbaImage& image);

// Trimming and centring against the canvas colour. A row is background when none of its
// pixels is content: each matches the colour or is (nearly) transparent.
bool row_is_canvas_background(const RgbaImage& canvas, std::uint32_t y, Rgba background);
// Cuts background rows at the top and bottom, keeping `top_margin` rows (at least two)
// above the first content row and two below the last. Both take the canvas by value and
// give it back unchanged when there is nothing to do: a moved-in canvas is not copied.
RgbaImage trim_vertical_canvas_whitespace(RgbaImage canvas, Rgba background, std::uint32_t top_margin = 2);
RgbaImage center_horizontal_canvas_content(RgbaImage canvas, Rgba background);

}  // namespace ombrix_render::render
