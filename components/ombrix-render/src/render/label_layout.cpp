// Where a map's place labels land, worked out before the map is drawn: the
// render's own layout, data rectangle and label placement, applied to the
// request as the render will apply them.
#include "ombrix_render/label_layout.hpp"

#include <cmath>

#include "render/frame_options.hpp"

namespace ombrix_render {
namespace {

std::int64_t floor_div(std::int64_t v, std::uint32_t f) {
  const std::int64_t d = f;
  return v >= 0 ? v / d : -((-v + d - 1) / d);
}

// A rectangle of the supersampled canvas in the pixels of the image it is
// resampled to: every image pixel it falls in.
PixelBox in_image_pixels(const PixelBox& b, std::uint32_t f) {
  return {floor_div(b.left, f), floor_div(b.top, f), floor_div(b.right, f), floor_div(b.bottom, f)};
}

std::vector<PixelBox> ink_of(const render::PlacedLabel& p) {
  std::vector<PixelBox> ink;
  if (p.marker_radius > 0) {
    // The anti-aliased disc and ring reach half the ring's width and one pixel beyond the radius.
    const double reach = double(p.marker_radius) + double(p.marker_outline) / 2.0 + 1.0;
    ink.push_back({std::int64_t(std::floor(p.x - reach)), std::int64_t(std::floor(p.y - reach)),
                   std::int64_t(std::ceil(p.x + reach)), std::int64_t(std::ceil(p.y + reach))});
  }
  if (p.text) {
    const auto& t = *p.text;
    const std::int64_t hr = t.halo_radius;
    ink.push_back({t.x - hr, t.y - hr, t.x + t.width - 1 + hr, t.y + t.height - 1 + hr});
  }
  return ink;
}

}  // namespace

bool any_box_meets(std::span<const PixelBox> a, std::span<const PixelBox> b) {
  for (const auto& x : a) {
    for (const auto& y : b) {
      if (x.meets(y)) return true;
    }
  }
  return false;
}

PlaceLabelLayout::PlaceLabelLayout(const request::MapRenderRequest& request) {
  render::RenderOpts o;
  render::set_frame_options(request, o);
  render::set_projected_grid(request, o);
  render::close_periodic_projected_grid(request, o);
  // The render draws no place label on a map without a projected extent.
  if (render::extent_is_degenerate(o.projected_extent)) return;
  factor_ = o.supersample;
  if (factor_ >= 2) render::scale_for_supersampling(o, factor_);
  frame_ = render::map_frame_of(render::drawn_layout(o));
  extent_ = o.projected_extent;
  const std::size_t ny = o.projected_grid ? o.projected_grid->ny : 0;
  const std::size_t nx = o.projected_grid ? o.projected_grid->nx : 0;
  data_rect_ = render::drawn_data_rect(o, render::drawn_pixel_table(o, frame_, ny, nx), frame_, ny, nx);
}

std::vector<PixelBox> PlaceLabelLayout::ink(const request::ProjectedPlaceLabel& label) const {
  if (!extent_) return {};
  auto l = render::place_label_overlay_of(label);
  if (factor_ >= 2) render::scale_place_label_for_supersampling(l, factor_);
  std::optional<render::ClipMask> mask;
  if (data_rect_) mask = render::ClipMask{frame_.width, frame_.height, *data_rect_};
  const render::LayerContext ctx{frame_, nullptr, mask ? &*mask : nullptr, nullptr};
  const auto placed = render::place_label(ctx, *extent_, data_rect_, l);
  if (!placed) return {};
  auto ink = ink_of(*placed);
  for (auto& box : ink) box = in_image_pixels(box, factor_);
  return ink;
}

}  // namespace ombrix_render
