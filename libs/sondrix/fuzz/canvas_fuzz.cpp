// Arbitrary numbers (NaN, infinities, huge values) and bytes through every
// primitive of the sounding canvas and the parameter table's text: each must
// stay inside its buffer and finish.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "sondrix/render/canvas.hpp"
#include "sondrix/render/param_table.hpp"
#include "../../../tests/fixtures/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using sondrix::render::canvas::Canvas;
  ombrix::testing::FuzzInput in{data, size};
  const std::uint32_t w = in.take<std::uint8_t>() % 64 + 1;
  const std::uint32_t h = in.take<std::uint8_t>() % 64 + 1;
  Canvas c(w, h);
  const auto color = in.take<std::uint32_t>();
  const auto x0 = in.take<double>(), y0 = in.take<double>(), x1 = in.take<double>(), y1 = in.take<double>();
  const auto x2 = in.take<double>(), y2 = in.take<double>();
  // Thickness and radius bytes keep one input's work small; the limits of
  // 10000 are exercised by the numbers themselves.
  const std::int32_t k = in.take<std::int8_t>();
  const auto i0 = in.take<std::int32_t>(), i1 = in.take<std::int32_t>(), i2 = in.take<std::int32_t>();
  const auto i3 = in.take<std::int32_t>();
  c.put_pixel_blend(i0, i1, color);
  c.fill_rect(i0 % 4096, i1 % 4096, i2, i3, color);
  c.draw_rect(i0, i1, i2, i3, color);
  c.draw_line_aa(x0, y0, x1, y1, color);
  c.draw_thick_line(x0, y0, x1, y1, k, color);
  c.draw_thick_dashed_line(x0, y0, x1, y1, k, x2, y2, color);
  c.draw_circle(i0, i1, i2 % 20000, color);
  c.fill_circle(i1, i0, i3 % 20000, color);
  c.fill_triangle(x0, y0, x1, y1, x2, y2, color);
  c.draw_wind_barb(x0, y0, x1, y1, x2, k, color);
  const auto scale = in.take<std::int32_t>();
  const std::string_view text(reinterpret_cast<const char*>(in.data), std::min<std::size_t>(in.size, 32));
  c.draw_text_scaled(text, i0, i1, color, scale);
  c.draw_text_with(nullptr, text, i1, i0, color, scale);
  (void)Canvas::text_width_scaled(text, scale);

  sondrix::render::param_table::PixelBuf table(w, h);
  table.draw_str(text, i0, i1, color);
  table.hline_thick(i0, i1, i2, color);
  return 0;
}
