// Render entry points: request checks, state preparation from the scratch
// pools, the pipeline, post-processing, encoding and the atomic write.

#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "image/pixel_pool.hpp"
#include "ombrix_core/atomic_file.hpp"
#include "ombrix_render/error.hpp"
#include "ombrix_render/render/layout.hpp"
#include "ombrix_render/render/validate.hpp"
#include "ombrix_render/renderer.hpp"
#include "render/frame_options.hpp"
#include "render/static_base_use.hpp"

namespace ombrix_render {
namespace {

using color::Rgba;
using request::ProductVisualMode;

// Scratches no render holds, for the next render on any thread, most recently
// given back last. Batches draw on threads of their own that end with them: a
// scratch per thread was made anew, its grid-sized buffers with it, by every
// such thread's first map. When no render holds one any more, all but the last
// given back go, so a finished batch leaves one behind, as a thread drawing
// maps one after another keeps one.
std::mutex SCRATCH_MUTEX;
// Guarded by SCRATCH_MUTEX and used as a stack: borrowing pops the back and releasing pushes
// there, so the scratch used last, with its grown buffers, goes out first.
std::vector<std::unique_ptr<RenderScratch>> IDLE_SCRATCHES;
// Scratches now held by renders, over all threads. It sizes the reserve in borrow_render_scratch
// and tells when the idle list may be cut; read and change it under SCRATCH_MUTEX.
std::size_t BORROWED_SCRATCHES = 0;
// Live DrawingSession objects. While this is above zero the idle scratches stay even when no
// render holds one, so the next maps of the session find their buffers again.
std::size_t SCRATCH_SESSIONS = 0;

// Under SCRATCH_MUTEX, with no scratch borrowed and no session held.
void free_idle_scratches_but_the_last() {
  // Also keeps front() and back() below from being called on an empty list.
  if (IDLE_SCRATCHES.size() <= 1) return;
  // Freed here, under the lock: this happens only when no map is being drawn,
  // and a list to free them after it could not be made without allocating.
  std::swap(IDLE_SCRATCHES.front(), IDLE_SCRATCHES.back());
  // With A, B, C idle and C given back last, the swap gives C, B, A and the erase leaves C.
  // Erasing keeps the list's capacity.
  IDLE_SCRATCHES.erase(IDLE_SCRATCHES.begin() + 1, IDLE_SCRATCHES.end());
}
// Owns the scratch this thread has borrowed, as a raw pointer between borrow_render_scratch and
// release_render_scratch. Null means the thread holds none, which is how a nested render is
// detected.
thread_local RenderScratch* THREAD_SCRATCH = nullptr;

// Analysis and diagnostic modes force one line colour whatever the request says. The default
// branch replaces only exact opaque black, taking it as no choice of colour: {0, 0, 0, 255}
// becomes {42, 48, 56, 255}, while {0, 0, 0, 128} or a red stays as requested.
Rgba contour_color_for_mode(ProductVisualMode mode, Rgba own) {
  switch (mode) {
    case ProductVisualMode::FilledMeteorology: return own;
    case ProductVisualMode::UpperAirAnalysis:
    case ProductVisualMode::OverlayAnalysis: return {30, 36, 44, 255};
    case ProductVisualMode::SevereDiagnostic: return {36, 38, 40, 255};
    default: return own == Rgba{0, 0, 0, 255} ? Rgba{42, 48, 56, 255} : own;
  }
}

// Unlike contours, barbs in the default branch lose the requested colour in every case;
// FilledMeteorology alone keeps it.
Rgba barb_color_for_mode(ProductVisualMode mode, Rgba own) {
  switch (mode) {
    case ProductVisualMode::FilledMeteorology: return own;
    case ProductVisualMode::UpperAirAnalysis:
    case ProductVisualMode::OverlayAnalysis: return {28, 34, 42, 255};
    case ProductVisualMode::SevereDiagnostic: return {34, 38, 42, 255};
    default: return {44, 50, 58, 255};
  }
}

// Copies each ring into a buffer from the scratch's point pool, keeping the order of fills and
// rings. The buffers belong to the returned polygons until reclaim_render_opts gives them back.
std::vector<overlay::ProjectedPolygon> polygons_of(const std::vector<request::ProjectedPolygonFill>& fills,
                                                   RenderScratch& scratch) {
  std::vector<overlay::ProjectedPolygon> out;
  out.reserve(fills.size());
  for (const auto& f : fills) {
    overlay::ProjectedPolygon p;
    p.rings.reserve(f.rings.size());
    for (const auto& ring : f.rings) p.rings.push_back(scratch.fill_point_buffer(ring));
    p.color = f.color;
    p.style = f.role;
    out.push_back(std::move(p));
  }
  return out;
}

// Starts on construction. Assigning {} builds a new one and so reads the clock again, which is how
// prepare_render_state restarts a single stopwatch between its stages.
struct Stopwatch {
  std::uint64_t start = render::monotonic_ns();
  render::StageMillis ms() const { return render::elapsed_ms(start); }
};

// Needs set_frame_options to have run, since the colour depends on o.presentation.mode. Values and
// levels both come from the double pool and go back to it in reclaim_render_opts. The overlay
// takes its size from the field's grid, so its values are read as ny rows of nx.
void render_contours(const request::MapRenderRequest& r, render::RenderOpts& o, RenderScratch& s) {
  const auto mode = o.presentation.mode;
  for (const auto& c : r.contours) {
    overlay::ContourOverlay co;
    co.values = s.fill_f64_from_f32(c.values.span());
    co.levels = s.fill_f64_from_f64(c.levels);
    co.ny = r.field.grid.ny;
    co.nx = r.field.grid.nx;
    co.color = contour_color_for_mode(mode, c.color);
    co.width = c.width;
    co.labels = c.labels;
    co.show_extrema = c.show_extrema;
    o.contour_overlays.push_back(std::move(co));
  }
}

// Same preconditions and buffer ownership as render_contours. The strides only travel along here:
// u and v are copied whole, at every grid point.
void render_barbs(const request::MapRenderRequest& r, render::RenderOpts& o, RenderScratch& s) {
  const auto mode = o.presentation.mode;
  for (const auto& b : r.wind_barbs) {
    overlay::BarbOverlay bo;
    bo.u = s.fill_f64_from_f32(b.u.span());
    bo.v = s.fill_f64_from_f32(b.v.span());
    bo.ny = r.field.grid.ny;
    bo.nx = r.field.grid.nx;
    bo.stride_x = b.stride_x;
    bo.stride_y = b.stride_y;
    bo.length_px = b.length_px;
    bo.width = b.width;
    bo.color = barb_color_for_mode(mode, b.color);
    o.barb_overlays.push_back(std::move(bo));
  }
}

// A global grid that stores each longitude once is drawn as one periodic grid
// (see closes_around_the_globe): every per-point buffer of the render gains the
// grid's first column after its last. Barbs get nothing there, so the column
// is not drawn twice.
void close_periodic_grid(const request::MapRenderRequest& r, PreparedRender& p) {
  auto& o = p.opts;
  const std::size_t nx = p.nx, ny = p.ny;
  // On false nothing has been changed yet, and the map is drawn with the grid as it came. On true
  // the projected coordinates already have nx + 1 columns, so the buffers below have to follow.
  if (!render::close_periodic_projected_grid(r, o)) return;
  const std::size_t n = nx * ny;
  // Widens only a buffer holding exactly one value per grid point and reports whether it did, so
  // that an overlay's nx changes only together with its data. With nx 4 and ny 2, a buffer of 8
  // values becomes one of 10. An empty fill repeats each row's first value; a given fill is stored
  // instead.
  const auto widen = [&](std::vector<double>& v, std::optional<double> fill) {
    if (v.size() != n) return false;
    v = render::with_wrap_column<double>(v, nx, ny, fill);
    return true;
  };
  widen(p.data, std::nullopt);
  if (o.rgba_pixels && o.rgba_pixels->size() == n) {
    o.rgba_pixels = render::with_wrap_column<Rgba>(*o.rgba_pixels, nx, ny, std::nullopt);
  }
  for (auto& c : o.contour_overlays) {
    if (widen(c.values, std::nullopt)) c.nx = nx + 1;
  }
  for (auto& b : o.barb_overlays) {
    const double none = std::numeric_limits<double>::quiet_NaN();
    // Both sizes are tested before either is widened, since widening u and then refusing v would
    // leave the two components with different row lengths. The added column holds NaN rather than
    // a copy of the first column's wind.
    if (b.u.size() == n && b.v.size() == n && widen(b.u, none) && widen(b.v, none)) b.nx = nx + 1;
  }
  // The renderer gets this width along with p.data, so it must match the widened row length.
  p.nx = nx + 1;
}

}  // namespace

// ---- the options that place the map on its canvas ----

namespace render {

// Fills the presentation, titles, canvas size and supersampling from the request. The stages that
// read o.presentation.mode, contours and barbs, have to come after it. A contour-only placeholder
// is presented as an overlay analysis whatever its visual mode.
void set_frame_options(const request::MapRenderRequest& r, RenderOpts& o) {
  o.presentation = presentation::RenderPresentation::for_mode(
      r.is_contour_only_placeholder() ? request::ProductVisualMode::OverlayAnalysis : r.visual_mode);
  // The field's name is the fallback; a title set in the request then overwrites it.
  if (!r.field.name.empty()) o.title = r.field.name;
  if (r.title) o.title = r.title;
  o.subtitle_left = r.subtitle_left;
  o.subtitle_center = r.subtitle_center;
  o.subtitle_right = r.subtitle_right;
  if (r.domain_frame) o.domain_frame = *r.domain_frame;
  o.chrome_scale = r.chrome_scale;
  o.width = r.width;
  o.height = r.height;
  // A factor of 0 counts as 1, that is, no supersampling.
  o.supersample = std::max<std::uint32_t>(r.supersample_factor, 1);
  o.show_colorbar = r.colorbar;
}

// Without a projected domain both the grid and the extent stay unset, and
// close_periodic_projected_grid later declines because of it.
void set_projected_grid(const request::MapRenderRequest& r, RenderOpts& o) {
  if (!r.projected_domain) return;
  const auto& d = *r.projected_domain;
  const std::size_t nx = r.field.grid.nx, ny = r.field.grid.ny;
  o.projected_grid = overlay::ProjectedGrid{d.x, d.y, ny, nx, {}};  // shares the request's lists
  // Seam cells are worked out from the longitudes only when the domain names a central longitude
  // for its seam; otherwise the list stays empty.
  if (d.seam_central_lon) {
    o.projected_grid->seam_cells = seam_cells(r.field.grid.lon, nx, ny, *d.seam_central_lon);
  }
  o.projected_extent = Extent{d.x_min, d.x_max, d.y_min, d.y_max};
}

// Must follow set_projected_grid, whose result it widens. It returns true only when the grid
// closes around the globe, and the caller then has to widen its per-point buffers as well.
bool close_periodic_projected_grid(const request::MapRenderRequest& r, RenderOpts& o) {
  const auto& g = r.field.grid;
  const std::size_t nx = g.nx, ny = g.ny;
  if (!r.projected_domain || !o.projected_grid || !closes_around_the_globe(g.lat, g.lon, nx, ny)) return false;
  // Assigns a new list instead of appending in place, because the coordinates are shared with the
  // request.
  const auto widen = [&](ombrix_core::SharedDoubles& v) {
    if (v.size() == nx * ny) v = with_wrap_column<double>(v.span(), nx, ny, std::nullopt);
  };
  widen(o.projected_grid->x);
  widen(o.projected_grid->y);
  o.projected_grid->nx = nx + 1;
  // The seam cells found earlier were for nx columns. The extra column adds a cell between the
  // last and first longitudes to each row, so the cells are computed again from longitudes widened
  // the same way.
  if (const auto central = r.projected_domain->seam_central_lon) {
    const auto lon = with_wrap_column<float>(g.lon, nx, ny, std::nullopt);
    o.projected_grid->seam_cells = seam_cells(lon, nx + 1, ny, *central);
  }
  return true;
}

overlay::ProjectedPlaceLabelOverlay place_label_overlay_of(const request::ProjectedPlaceLabel& l) {
  overlay::ProjectedPlaceLabelOverlay o;
  o.text = l.text;
  o.x = l.x;
  o.y = l.y;
  o.marker_radius = l.marker_radius_px;
  o.marker_fill = l.marker_fill;
  o.marker_outline = l.marker_stroke;
  o.marker_outline_width = l.marker_stroke_px;
  o.text_color = l.text_color;
  o.halo_color = l.halo_color;
  o.halo_width = l.halo_px;
  o.size_class = l.size_class;
  o.offset_x = l.offset_x_px;
  o.offset_y = l.offset_y_px;
  // The anchor crosses over as its enum number, so renumbering the request's enum changes what the
  // overlay receives.
  o.anchor = static_cast<std::uint8_t>(l.anchor);
  o.bold = l.bold;
  o.tier = l.style_tier;
  return o;
}

}  // namespace render

// ---- scratch pools ----

std::vector<double> RenderScratch::take_f64(std::size_t n) {
  // An empty vector has no capacity; the caller's assign then allocates it, and it joins the pool
  // when it is reclaimed.
  if (f64_pool_.empty()) return {};
  // A map's grid-sized buffers and its short level lists share the pool: the
  // grid's values go into a buffer that already holds a grid, not a short one.
  const auto better = [n](std::size_t a, std::size_t b) {
    // A buffer that can hold n beats one that cannot. Among those that fit the smallest wins,
    // among those too small the largest. With capacities 10, 120 and 500, n = 100 takes 120 and
    // leaves 500 for a bigger grid, while n = 1000 takes 500 and grows it.
    if ((a >= n) != (b >= n)) return a >= n;
    return a >= n ? a < b : a > b;
  };
  auto best = f64_pool_.begin();
  for (auto it = f64_pool_.begin(); it != f64_pool_.end(); ++it) {
    if (better(it->capacity(), best->capacity())) best = it;
  }
  // The buffer is moved out before its slot is erased, since erase invalidates the iterator.
  // Clearing drops the old values but keeps the capacity, which is what the pool is for.
  auto b = std::move(*best);
  f64_pool_.erase(best);
  b.clear();
  return b;
}

// Takes the ring or line buffer given back last, without matching sizes as take_f64 does; a short
// one grows when it is filled.
std::vector<std::pair<double, double>> RenderScratch::take_points() {
  if (point_pool_.empty()) return {};
  auto b = std::move(point_pool_.back());
  point_pool_.pop_back();
  b.clear();
  return b;
}

// Takes over the buffer and empties it, so the pool holds capacity and no values of an earlier
// map.
void RenderScratch::give(std::vector<double>&& b) {
  b.clear();
  f64_pool_.push_back(std::move(b));
}
void RenderScratch::give(std::vector<std::pair<double, double>>&& b) {
  b.clear();
  point_pool_.push_back(std::move(b));
}

std::vector<double> RenderScratch::fill_f64_constant(std::size_t n, double value) {
  auto b = take_f64(n);
  b.assign(n, value);
  return b;
}

std::vector<double> RenderScratch::fill_f64_from_f32(std::span<const float> values) {
  auto b = take_f64(values.size());
  // One converting copy, not a push per value: the loop vectorises.
  b.assign(values.begin(), values.end());
  return b;
}

std::vector<double> RenderScratch::fill_f64_from_f64(std::span<const double> values) {
  auto b = take_f64(values.size());
  b.assign(values.begin(), values.end());
  return b;
}

std::vector<std::pair<double, double>> RenderScratch::fill_point_buffer(
    std::span<const std::pair<double, double>> points) {
  auto b = take_points();
  b.assign(points.begin(), points.end());
  return b;
}

// Takes both arguments by value, so the caller moves them in and must not use them afterwards.
// Point lists and per-point values return to their pools; whatever else the options hold is
// destroyed on return. The projected grid's coordinates are not pooled, as they may be shared with
// the request.
void RenderScratch::reclaim_render_opts(render::RenderOpts opts, std::vector<double> data) {
  give(std::move(data));
  for (auto& l : opts.line_overlays) give(std::move(l.points));
  for (auto& p : opts.basemap_polygons) {
    for (auto& ring : p.rings) give(std::move(ring));
  }
  for (auto& p : opts.overlay_polygons) {
    for (auto& ring : p.rings) give(std::move(ring));
  }
  for (auto& c : opts.contour_overlays) {
    give(std::move(c.values));
    give(std::move(c.levels));
  }
  for (auto& b : opts.barb_overlays) {
    give(std::move(b.u));
    give(std::move(b.v));
  }
}

namespace detail {
RenderScratch& borrow_render_scratch() {
  // One scratch per thread at a time: a second borrow would overwrite the pointer that owns the
  // first.
  if (THREAD_SCRATCH != nullptr) {
    throw std::logic_error("render scratch buffers are already borrowed on this thread (nested render)");
  }
  std::unique_ptr<RenderScratch> scratch;
  {
    const std::lock_guard lock(SCRATCH_MUTEX);
    if (!IDLE_SCRATCHES.empty()) {
      scratch = std::move(IDLE_SCRATCHES.back());
      IDLE_SCRATCHES.pop_back();
    }
    // Room for every borrowed scratch to come back without growing the list
    // (giving one back cannot fail).
    IDLE_SCRATCHES.reserve(IDLE_SCRATCHES.size() + BORROWED_SCRATCHES + 1);
    // Reached with the reserve done. With two idle and one borrowed, the pop leaves one and the
    // reserve asks for 1 + 1 + 1 = 3 places, just enough for the idle one and both borrowed ones
    // to be listed together.
    if (!scratch) scratch = std::make_unique<RenderScratch>();
    // Counted only after the reserve and the allocation, both of which can throw; a failed borrow
    // leaves the count as it was.
    ++BORROWED_SCRATCHES;
  }
  THREAD_SCRATCH = scratch.release();
  return *THREAD_SCRATCH;
}

// Clears the thread's pointer first, so the thread can borrow again. Without a borrowed scratch it
// returns before touching the count. The push cannot reallocate, thanks to the reserve made when
// borrowing, which lets this be noexcept.
void release_render_scratch() noexcept {
  std::unique_ptr<RenderScratch> scratch(std::exchange(THREAD_SCRATCH, nullptr));
  if (!scratch) return;
  const std::lock_guard lock(SCRATCH_MUTEX);
  IDLE_SCRATCHES.push_back(std::move(scratch));
  // The last scratch to come back triggers the cut, unless a session is open; then the session's
  // destructor does it.
  if (--BORROWED_SCRATCHES == 0 && SCRATCH_SESSIONS == 0) free_idle_scratches_but_the_last();
}
}  // namespace detail

// ---- state preparation ----

PreparedRender prepare_render_state(const request::MapRenderRequest& r, RenderScratch& s, std::uint64_t t_state) {
  PreparedRender p;
  auto& t = p.timing;
  auto& o = p.opts;
  Stopwatch w;
  // Comes before anything else because the stages below size and index buffers by the request's
  // grid.
  render::validate_request(r);
  t.validate_ms = w.ms();

  render::set_frame_options(r, o);
  // A contour-only map still goes through the filled-field pipeline, but with a blank colormap and
  // a constant 0.5 at each point in place of the field's values.
  const bool contour_only = r.is_contour_only_placeholder();
  o.colormap = contour_only ? colormap::blank_fill_colormap()
                            : render::build_colormap(r.scale, render::colormap_options(r));

  const std::size_t nx = r.field.grid.nx, ny = r.field.grid.ny;
  p.nx = nx;
  p.ny = ny;
  w = {};
  p.data = contour_only ? s.fill_f64_constant(nx * ny, 0.5) : s.fill_f64_from_f32(r.field.values);
  t.data_buffer_ms = w.ms();

  w = {};
  render::set_projected_grid(r, o);
  t.projected_grid_ms = w.ms();
  if (r.rgba_grid) o.rgba_pixels = r.rgba_grid->rgba;

  w = {};
  o.line_overlays.reserve(r.line_overlays.size());
  for (const auto& l : r.line_overlays) {
    o.line_overlays.push_back({s.fill_point_buffer(l.points), l.color, l.width, l.role});
  }
  t.projected_lines_ms = w.ms();

  w = {};
  o.basemap_polygons = polygons_of(r.polygon_fills, s);
  o.overlay_polygons = polygons_of(r.overlay_polygon_fills, s);
  t.projected_polygons_ms = w.ms();
  for (const auto& l : r.place_labels) o.place_labels.push_back(render::place_label_overlay_of(l));
  for (const auto& m : r.point_markers) {
    o.point_markers.push_back({m.x, m.y, m.color, m.size_px, m.line_width_px, m.style});
  }

  w = {};
  render_contours(r, o, s);
  t.contour_prep_ms = w.ms();
  w = {};
  render_barbs(r, o, s);
  t.barb_prep_ms = w.ms();

  // Has to wait until data, pixels, contours and barbs are all in place, because it widens each of
  // them together with the projected grid.
  if (r.projected_domain) close_periodic_grid(r, p);

  o.colorbar_tick_step = r.tick_step;
  o.background = r.background;
  o.continuous_colorbar = render::colormap_options(r).colorbar_continuous;
  // Measured from the caller's start time, so it covers validation and all the stages timed
  // separately above.
  t.state_prep_ms = render::elapsed_ms(t_state);
  return p;
}

// ---- drawing sessions ----

struct DrawingSession::Held {
  // The same two use guards that each entry point takes for a single map, here held for the whole
  // session. Members are destroyed in reverse order, so bases goes before pixels.
  image::PixelPoolUse pixels;
  render::StaticBaseUse bases;
};

// The guards are built before the session is counted, so a failure there leaves SCRATCH_SESSIONS
// unchanged.
DrawingSession::DrawingSession() : held_(std::make_unique<Held>()) {
  const std::lock_guard lock(SCRATCH_MUTEX);
  ++SCRATCH_SESSIONS;
}

DrawingSession::~DrawingSession() {
  {
    const std::lock_guard lock(SCRATCH_MUTEX);
    // If a render still holds a scratch when the last session ends, nothing is cut here;
    // release_render_scratch does it when that scratch comes back.
    if (--SCRATCH_SESSIONS == 0 && BORROWED_SCRATCHES == 0) free_idle_scratches_but_the_last();
  }
  // Done after the inner block has released SCRATCH_MUTEX, so dropping the guards does not hold up
  // threads that borrow or return a scratch.
  held_.reset();
}

// ---- entry points ----

render::RenderPngTiming QuillRenderer::save_png_profile_with_options(const request::MapRenderRequest& request,
                                                                     const std::filesystem::path& path,
                                                                     const render::PngWriteOptions& options) const {
  // Both guards live until the function returns, so they still cover the encoding and the
  // recycling of the canvas.
  const image::PixelPoolUse drawing;
  const render::StaticBaseUse bases;
  render::RenderPngTiming timing;
  const std::uint64_t t_total = render::monotonic_ns();
  image::RgbaImage canvas;
  Rgba background;
  bool centre = false;
  std::uint32_t top_margin = 2;
  // The scratch is needed only while preparing and drawing. What the later steps use (background,
  // centring, top margin, canvas, timings) is copied out, since the options are given up at the
  // end of the lambda.
  with_render_state_profile([&](RenderScratch& scratch) {
    PreparedRender p = prepare_render_state(request, scratch, render::monotonic_ns());
    timing.state_timing = p.timing;
    background = p.opts.presentation.canvas_color;
    centre = p.opts.domain_frame.has_value();
    // A title keeps the layout's top margin above it when the empty rows over it are cut,
    // as on a canvas whose top is not the background; it would touch the image's edge.
    const auto& o = p.opts;
    if (o.title || o.subtitle_left || o.subtitle_center || o.subtitle_right) {
      top_margin = render::compute_layout(o.width, o.height, o.show_colorbar, true, o.presentation, o.chrome_scale).title_y;
    }
    // Read above before the options are scaled for the supersampled canvas.
    auto [image, image_timing] = render::render_to_image_in_place(p.data, p.ny, p.nx, p.opts);
    canvas = std::move(image);
    timing.image_timing = image_timing;
    // Reached only when drawing succeeded. If it throws, p frees its buffers itself and the pools
    // merely have fewer to hand out next time.
    scratch.reclaim_render_opts(std::move(p.opts), std::move(p.data));
  });
  Stopwatch post;
  // Only maps with a domain frame are centred, and that happens before the vertical trim. Each
  // step consumes the canvas and returns its replacement.
  if (centre) canvas = render::center_horizontal_canvas_content(std::move(canvas), background);
  canvas = render::trim_vertical_canvas_whitespace(std::move(canvas), background, top_margin);
  const auto post_ms = post.ms();
  auto& it = timing.image_timing;
  // Post-processing runs outside the pipeline's own timing, so its time is added to the stage and
  // to the total. With 200 ms of drawing and 10 ms here, render_to_image_ms becomes 210.
  it.postprocess_ms = render::sat_add_ms(it.postprocess_ms, post_ms);
  it.total_ms = render::sat_add_ms(it.total_ms, post_ms);
  timing.render_to_image_ms = it.total_ms;

  auto [bytes, encode_ms] = render::encode_rgba_png_profile_with_options(canvas, options);
  // The pixels are no longer needed once the PNG bytes exist, so they are handed back before the
  // file is written.
  image::recycle(std::move(canvas));
  timing.png_encode_ms = encode_ms;
  timing.render_encode_ms = render::sat_add_ms(timing.render_to_image_ms, encode_ms);
  Stopwatch write;
  render::write_file_atomically(path, bytes);
  timing.file_write_ms = timing.write_ms = write.ms();
  timing.total_ms = render::elapsed_ms(t_total);
  return timing;
}

// Returns the canvas as drawn, without the centring and trimming that
// save_png_profile_with_options applies, so the two can differ in size and placement.
image::RgbaImage QuillRenderer::render_image(const request::MapRenderRequest& request) const {
  const image::PixelPoolUse drawing;
  const render::StaticBaseUse bases;
  return with_render_state([&](RenderScratch& scratch) {
    PreparedRender p = prepare_render_state(request, scratch, render::monotonic_ns());
    auto image = render::render_to_image_in_place(p.data, p.ny, p.nx, p.opts).first;
    scratch.reclaim_render_opts(std::move(p.opts), std::move(p.data));
    return image;
  });
}

}  // namespace ombrix_render

namespace ombrix_render::render {

// Turns the writer's error code into an exception carrying the path and the system's message, so a
// normal return means the write reported no error.
void write_file_atomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  // The system's one writer; a rendered map never creates the folder it goes to.
  if (const auto ec = ombrix_core::files::write_file_atomically(path, bytes,
                                                                ombrix_core::files::FolderCreation::RequireExisting)) {
    throw OmbrixRenderError::write_file(path.string(), ec.message());
  }
}

// Encodes and writes an image that is already drawn. The state and image timings keep their
// defaults, and render_encode_ms here is encoding plus writing: 30 ms and 5 ms give 35.
RenderPngTiming save_rgba_png_profile_with_options(const image::RgbaImage& image, const std::filesystem::path& path,
                                                   const PngWriteOptions& options) {
  RenderPngTiming timing;
  const std::uint64_t t_total = monotonic_ns();
  auto [bytes, encode_ms] = encode_rgba_png_profile_with_options(image, options);
  timing.png_encode_ms = encode_ms;
  const std::uint64_t t_write = monotonic_ns();
  write_file_atomically(path, bytes);
  timing.file_write_ms = timing.write_ms = elapsed_ms(t_write);
  timing.render_encode_ms = sat_add_ms(timing.png_encode_ms, timing.file_write_ms);
  timing.total_ms = elapsed_ms(t_total);
  return timing;
}

}  // namespace ombrix_render::render
