#pragma once
// Keeps the map's overlays inside their rectangle. Lines are wide, labels,
// highs and lows and barbs are placed by their anchor, and a segment that
// touches the frame is drawn to its far end, so any of them may reach past
// the frame into the title band, the margins or the colour bar. Everything
// the overlays draw outside the rectangle is put back as it was before them.
#include <cstdint>
#include <vector>

#include "ombrix_render/image.hpp"

namespace ombrix_render::render {

using image::RgbaImage;

// Inclusive canvas rectangle.
struct CanvasRect {
  std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

class OutsideSnapshot {
 public:
  // Saves the canvas pixels outside `keep` (limited to the canvas).
  OutsideSnapshot(const RgbaImage& canvas, CanvasRect keep);
  OutsideSnapshot(const OutsideSnapshot&) = delete;
  OutsideSnapshot& operator=(const OutsideSnapshot&) = delete;
  // Hands the saved bytes to the pixel pool: a frame's margins are a large buffer.
  ~OutsideSnapshot();
  // Writes the saved pixels back, undoing whatever was drawn outside `keep`.
  void restore(RgbaImage& canvas) const;

 private:
  template <typename Visit>
  void for_each_outside_run(Visit&& visit) const;

  std::uint32_t width_, height_;
  CanvasRect keep_;
  image::PixelBytes saved_;
};

}  // namespace ombrix_render::render
