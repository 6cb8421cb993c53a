// Arbitrary coordinates, sizes, colours and text through the drawing stages:
// strokes, discs, polygon fills and both text paths must stay inside the canvas
// whatever the numbers (NaN, infinities, huge values) and bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "ombrix_render/draw.hpp"
#include "ombrix_render/overlay.hpp"
#include "ombrix_render/text.hpp"
#include "../../../tests/fixtures/fuzz_input.hpp"

using namespace ombrix_render;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ombrix::testing::FuzzInput in{data, size};
  // Keeps both sides in 1..64, never zero: a byte of 200 gives 200 % 64 + 1 = 9. A small canvas is
  // quick to fill and puts many strokes near or across an edge.
  const std::uint32_t w = in.take<std::uint8_t>() % 64 + 1;
  const std::uint32_t h = in.take<std::uint8_t>() % 64 + 1;
  auto canvas = image::RgbaImage::filled(w, h, {255, 255, 255, 255});
  const color::Rgba c{in.take<std::uint8_t>(), in.take<std::uint8_t>(), in.take<std::uint8_t>(), in.take<std::uint8_t>()};

  // Each declarator is evaluated in turn, so the four reads keep a fixed order. Any bit pattern
  // may come out, including NaN and infinities.
  const auto x0 = in.take<double>(), y0 = in.take<double>(), x1 = in.take<double>(), y1 = in.take<double>();
  const auto width = in.take<std::uint8_t>();
  draw::draw_line_aa_width(canvas, c, width, x0, y0, x1, y1);
  draw::draw_circle_fill_aa(canvas, c, x0, y0, in.take<double>());
  draw::draw_circle_stroke_aa(canvas, c, width, x1, y1, in.take<double>());

  overlay::ProjectedPolygon poly{{{}}, c, static_cast<std::uint8_t>(in.take<std::uint8_t>() % 5)};
  // 0 to 11 vertices, so empty rings, single points and two-point rings are drawn as well as real
  // polygons.
  const std::size_t n = in.take<std::uint8_t>() % 12;
  for (std::size_t i = 0; i < n; ++i) poly.rings[0].emplace_back(in.take<double>(), in.take<double>());
  // The bounds are not sorted or checked: the extent may be reversed, have zero width or hold NaN.
  const render::Extent extent{in.take<double>(), in.take<double>(), in.take<double>(), in.take<double>()};
  // The frame matches the canvas, but the clip rectangle is arbitrary and may be negative,
  // reversed or entirely outside it.
  render::draw_projected_polygons(canvas, {0, 0, w, h}, extent, {poly}, in.take<std::uint8_t>() % 6,
                                  render::ClipRect{in.take<std::int16_t>(), in.take<std::int16_t>(),
                                                   in.take<std::int16_t>(), in.take<std::int16_t>()});

  const auto tx = in.take<std::int32_t>(), ty = in.take<std::int32_t>();
  // Bounds the size class to 0..39 while the scale below stays unrestricted.
  const auto size_class = in.take<std::uint32_t>() % 40;
  const auto scale = in.take<float>();
  // At most 64 raw bytes viewed in place, without a terminator and not necessarily valid text.
  const std::string_view text(reinterpret_cast<const char*>(in.data), std::min<std::size_t>(in.size, 64));
  // The low bit of the stroke width doubles as the text flag, which saves an input byte.
  text::draw_text_inner(canvas, text, tx, ty, c, size_class, (width & 1) != 0, scale);
  // The null face sends the same text through the bitmap glyphs.
  text::draw_text_with(nullptr, canvas, text, tx, ty, c, size_class, false, scale);
  (void)text::measure_text(text, size_class, true, scale);
  (void)render::ellipsize_text_to_width(text, w, size_class % 13, false);
  return 0;
}
