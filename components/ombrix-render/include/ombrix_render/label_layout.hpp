#pragma once
// Where a map's place labels land, known before the map is drawn: the canvas
// rectangles each label inks, worked out with the layout, data area and label
// placement of the render that will draw the request. Whoever chooses the
// labels of a map uses it to keep them off one another at the size the map
// is drawn, whatever that size is.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ombrix_render/render/pipeline.hpp"
#include "ombrix_render/request.hpp"

namespace ombrix_render {

// A rectangle of canvas pixels, its edges included.
struct PixelBox {
  std::int64_t left = 0, top = 0, right = 0, bottom = 0;
  bool meets(const PixelBox& other) const {
    return left <= other.right && other.left <= right && top <= other.bottom && other.top <= bottom;
  }
  friend bool operator==(const PixelBox&, const PixelBox&) = default;
};

// Whether a rectangle of one list meets a rectangle of the other.
bool any_box_meets(std::span<const PixelBox> a, std::span<const PixelBox> b);

class PlaceLabelLayout {
 public:
  // The map frame and data area of the request's canvas, laid out as its
  // render lays them out (supersampling included). The place labels the
  // request already carries play no part.
  explicit PlaceLabelLayout(const request::MapRenderRequest& request);

  // What the label would ink on that canvas, in the pixels of the image the
  // render returns: its marker and its text with the halo (the resampling of
  // a supersampled canvas leaves a faint fringe a pixel wide around them).
  // Empty when it would not be drawn (off the frame's window or outside the
  // data area, or with neither marker nor text).
  std::vector<PixelBox> ink(const request::ProjectedPlaceLabel& label) const;

 private:
  std::uint32_t factor_ = 1;
  std::optional<render::Extent> extent_;
  render::MapFrame frame_;
  std::optional<render::DataRect> data_rect_;
};

}  // namespace ombrix_render
