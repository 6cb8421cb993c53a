#pragma once
// Canvas-sized pixel buffers kept for the next canvas. A canvas of 16 MiB or
// more is mapped afresh (so a freed canvas leaves the resident set), and a
// buffer made that way is faulted in and cleared by the kernel page by page:
// a supersampled map paid that for its canvas, its data raster, its resampled
// image and each copy, once per map. The stages that are done with such a
// buffer hand it back here, and the next canvas of about its size takes it.
//
// Shared by every render thread, behind one mutex: it holds at most
// kKeptBuffers buffers of at least kSmallestKept bytes, kKeptBytes in all
// (about fifteen supersampled 1400 x 1100 canvases, two for each of eight maps
// in flight). Anything beyond is freed as before, so the pool adds at most that
// much to the resident set, and only while maps are being drawn.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ombrix_render/image.hpp"

namespace ombrix_render::image {

inline constexpr std::size_t kSmallestKept = std::size_t{1} << 20;
inline constexpr std::size_t kKeptBuffers = 24;
inline constexpr std::size_t kKeptBytes = std::size_t{384} << 20;

// An empty vector with room for `bytes`: a kept buffer no more than twice
// that size when there is one, else a new allocation.
PixelBytes reserved_pixels(std::size_t bytes);

// Keeps the buffer for a later canvas when it is large enough and there is
// room (a kept buffer smaller than it may be freed to make room); frees it otherwise.
void recycle_pixels(PixelBytes&& pixels);
inline void recycle(RgbaImage&& img) { recycle_pixels(std::move(img.pixels)); }

// A copy of `img` in a kept buffer where one fits.
RgbaImage pooled_copy(const RgbaImage& img);

// Held while a map is drawn. The kept buffers serve the maps drawn one after
// another or side by side; when the last map in flight is done they are freed,
// and a buffer handed back while no map is being drawn is freed at once, so a
// process that has stopped drawing holds none.
class PixelPoolUse {
 public:
  PixelPoolUse();
  ~PixelPoolUse();
  PixelPoolUse(const PixelPoolUse&) = delete;
  PixelPoolUse& operator=(const PixelPoolUse&) = delete;
};

// Buffers the pool holds now, and their bytes.
struct PixelPoolHolding {
  std::size_t buffers = 0, bytes = 0;
};
PixelPoolHolding pixel_pool_holding();

}  // namespace ombrix_render::image
