#pragma once
// Per-pixel canvas stages run band by band of rows on the process-wide pool.
// A supersampled map is a 2400 x 1800 canvas; its fills, colour mapping and
// resampling walked every pixel on the render thread alone while the machine's
// other cores idled. Each band computes its own rows with the same operations
// in the same order as one walk over the whole canvas, so the bytes do not
// depend on how the rows are split or on how many threads there are.
//
// A render inside a tbb::task_arena keeps to that arena's thread share. The
// bands run isolated: a render thread waiting for its bands takes no other
// task meanwhile, since a render started there would find this thread's
// render caches and scratch already in use.
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace ombrix_render::image {

// Pixels per band: below this a canvas is one band on the calling thread, so
// small images pay no task overhead.
inline constexpr std::size_t kBandPixels = std::size_t{1} << 16;

// Rows of a canvas `row_pixels` wide that make one band.
inline std::uint32_t band_rows(std::size_t row_pixels) {
  return static_cast<std::uint32_t>(std::clamp<std::size_t>(kBandPixels / std::max<std::size_t>(row_pixels, 1), 1,
                                                            0xffffffffu));
}

// Keeps the process-wide pool's workers from being stopped and started again
// between renders on short-lived threads.
void hold_band_pool();

// Calls band(first, end) over rows [first, end) covering [0, height) once,
// bands side by side. `band` must write only its own rows and keep any scratch
// of its own (a band may run on any pool thread).
template <class Band>
void for_each_row_band(std::uint32_t height, std::size_t row_pixels, Band&& band) {
  if (height == 0) return;
  const std::uint32_t grain = band_rows(row_pixels);
  if (height <= grain) {
    band(std::uint32_t{0}, height);
    return;
  }
  hold_band_pool();
  oneapi::tbb::this_task_arena::isolate([&] {
    oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<std::uint32_t>(0, height, grain),
                              [&](const oneapi::tbb::blocked_range<std::uint32_t>& rows) {
                                band(rows.begin(), rows.end());
                              });
  });
}

}  // namespace ombrix_render::image
