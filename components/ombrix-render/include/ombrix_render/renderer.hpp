#pragma once
// The doors into the map renderer: a request to a PNG file or to a canvas,
// a finished canvas to a PNG file, the renders' scratch buffers and the
// timing of every stage.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "ombrix_render/image.hpp"
#include "ombrix_render/render/pipeline.hpp"
#include "ombrix_render/render/png.hpp"
#include "ombrix_render/request.hpp"

namespace ombrix_render::render {

struct RenderStateTiming {
  StageMillis validate_ms = 0;
  StageMillis data_buffer_ms = 0;
  StageMillis projected_grid_ms = 0;
  StageMillis projected_lines_ms = 0;
  StageMillis projected_polygons_ms = 0;
  StageMillis contour_prep_ms = 0;
  StageMillis barb_prep_ms = 0;
  StageMillis state_prep_ms = 0;
};

struct RenderPngTiming {
  RenderStateTiming state_timing;
  RenderImageTiming image_timing;
  StageMillis render_to_image_ms = 0;
  StageMillis png_encode_ms = 0;
  StageMillis file_write_ms = 0;
  StageMillis render_encode_ms = 0;
  StageMillis write_ms = 0;
  StageMillis total_ms = 0;
};

// Writes an already rendered canvas (a composed panel grid, for instance).
// Throws OmbrixRenderError::WriteFile.
RenderPngTiming save_rgba_png_profile_with_options(const image::RgbaImage& image, const std::filesystem::path& path,
                                                   const PngWriteOptions& options);

// Writes the bytes to a hidden, synced temporary file next to `path`, renames it
// over `path` and syncs the folder (the system's one atomic writer); the folder
// must exist. On failure nothing is left behind. Throws OmbrixRenderError::WriteFile.
void write_file_atomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace ombrix_render::render

namespace ombrix_render {

// Reusable buffers of renders, one render at a time. A value buffer is taken
// for its size: the smallest kept one that holds the values, else the largest
// (grown).
class RenderScratch {
 public:
  std::vector<double> fill_f64_constant(std::size_t n, double value);
  std::vector<double> fill_f64_from_f32(std::span<const float> values);
  std::vector<double> fill_f64_from_f64(std::span<const double> values);
  std::vector<std::pair<double, double>> fill_point_buffer(std::span<const std::pair<double, double>> points);
  // Every large buffer of the options and the data buffer back into the pools.
  void reclaim_render_opts(render::RenderOpts opts, std::vector<double> data);

  std::size_t f64_pool_size() const { return f64_pool_.size(); }
  std::size_t point_pool_size() const { return point_pool_.size(); }

 private:
  std::vector<double> take_f64(std::size_t n);
  std::vector<std::pair<double, double>> take_points();
  void give(std::vector<double>&& b);
  void give(std::vector<std::pair<double, double>>&& b);

  std::vector<std::vector<double>> f64_pool_;
  std::vector<std::vector<std::pair<double, double>>> point_pool_;
};

// Runs `fn` with a scratch no other render holds (the one given back last);
// a nested borrow (a render inside a render on one thread) throws
// std::logic_error.
template <class Fn>
decltype(auto) with_render_state(Fn&& fn);
template <class Fn>
decltype(auto) with_render_state_profile(Fn&& fn) {
  return with_render_state(std::forward<Fn>(fn));
}

// A request prepared for the pipeline, with the timing of its preparation.
struct PreparedRender {
  render::RenderOpts opts;
  std::vector<double> data;
  std::size_t ny = 0, nx = 0;
  render::RenderStateTiming timing;
};
// Checks the request (throws its OmbrixRenderError) and fills the options from
// the scratch pools.
PreparedRender prepare_render_state(const request::MapRenderRequest& request, RenderScratch& scratch,
                                    std::uint64_t start_ns);

// Held by a caller that draws batch after batch (an hour's domains, one after
// another): the buffers, bases, pixel tables and scratches kept for the next
// map are otherwise let go whenever no map is being drawn, which happens
// between two batches, and the next batch's first maps made them all again.
// While a session is held they stay, within the same bounds as while maps are
// being drawn; they go when the last session and the last map are done.
class DrawingSession {
 public:
  DrawingSession();
  ~DrawingSession();
  DrawingSession(const DrawingSession&) = delete;
  DrawingSession& operator=(const DrawingSession&) = delete;

 private:
  struct Held;
  std::unique_ptr<Held> held_;
};

// Stateless handle: all state is per thread or per process.
class QuillRenderer {
 public:
  // Renders, centres (with a domain frame), trims, encodes and writes atomically.
  render::RenderPngTiming save_png_profile_with_options(const request::MapRenderRequest& request,
                                                        const std::filesystem::path& path,
                                                        const render::PngWriteOptions& options) const;
  // The canvas as the pipeline made it: no centring, trimming or encoding.
  image::RgbaImage render_image(const request::MapRenderRequest& request) const;
};

namespace detail {
RenderScratch& borrow_render_scratch();
void release_render_scratch() noexcept;
}  // namespace detail

template <class Fn>
decltype(auto) with_render_state(Fn&& fn) {
  struct Release {
    ~Release() { detail::release_render_scratch(); }
  };
  RenderScratch& scratch = detail::borrow_render_scratch();
  Release release;
  return std::forward<Fn>(fn)(scratch);
}

}  // namespace ombrix_render
