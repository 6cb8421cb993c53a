#include "render/overlay_clip.hpp"

#include <algorithm>
#include <cstring>

#include "image/pixel_pool.hpp"

namespace ombrix_render::render {

// Calls visit(y, x_begin, x_end) for each horizontal run of pixels outside the
// kept rectangle, row by row, so saving and restoring walk the same pixels.
template <typename Visit>
void OutsideSnapshot::for_each_outside_run(Visit&& visit) const {
  for (std::uint32_t y = 0; y < height_; ++y) {
    if (y < keep_.y0 || y > keep_.y1 || keep_.x0 > keep_.x1) {
      visit(y, 0u, width_);
      continue;
    }
    visit(y, 0u, std::min(keep_.x0, width_));
    if (keep_.x1 + std::uint64_t{1} < width_) visit(y, keep_.x1 + 1, width_);
  }
}

OutsideSnapshot::OutsideSnapshot(const RgbaImage& canvas, CanvasRect keep)
    : width_(canvas.width), height_(canvas.height), keep_(keep) {
  // Sized before the copy: grown as it fills, the saved bytes of a full frame
  // would be copied over again at every doubling.
  std::size_t bytes = 0;
  for_each_outside_run([&](std::uint32_t, std::uint32_t b, std::uint32_t e) {
    if (e > b) bytes += std::size_t{e - b} * 4;
  });
  saved_ = image::reserved_pixels(bytes);
  for_each_outside_run([&](std::uint32_t y, std::uint32_t b, std::uint32_t e) {
    if (e <= b) return;
    const std::uint8_t* p = canvas.at(b, y);
    saved_.insert(saved_.end(), p, p + std::size_t{e - b} * 4);
  });
}

OutsideSnapshot::~OutsideSnapshot() { image::recycle_pixels(std::move(saved_)); }

void OutsideSnapshot::restore(RgbaImage& canvas) const {
  if (canvas.width != width_ || canvas.height != height_) return;
  std::size_t offset = 0;
  for_each_outside_run([&](std::uint32_t y, std::uint32_t b, std::uint32_t e) {
    if (e <= b) return;
    const std::size_t n = std::size_t{e - b} * 4;
    std::memcpy(canvas.at(b, y), saved_.data() + offset, n);
    offset += n;
  });
}

}  // namespace ombrix_render::render
