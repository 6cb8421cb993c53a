// Pixel writes and geometric primitives of the sounding canvas. Coordinates
// are carried in 64 bits internally so that no input can overflow them.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

#include "sondrix/render/canvas.hpp"

namespace sondrix::render::canvas {

namespace {

// Longest line span (in pixels along its major axis) that is drawn at all;
// also the largest circle radius (the stepping costs the radius whatever
// part of the circle lies on the canvas).
constexpr std::int64_t kMaxSpan = 10000;

// Color holds red in bits 0-7, green in 8-15, blue in 16-23 and alpha in 24-31, so the shifts used
// in this file are 0, 8, 16 and 24. For 0x80ff0000 the alpha is 128, the blue 255 and the rest 0.
std::uint32_t channel(Color c, int shift) { return (c >> shift) & 0xffu; }
// Replaces the alpha outright and does not scale the old one. The cap matters because 256 shifted
// by 24 would lose its only set bit and turn an opaque pixel transparent.
Color with_alpha(Color c, std::uint32_t alpha) { return (c & 0x00ffffffu) | (std::min(alpha, 255u) << 24); }

// Beyond this magnitude a coordinate can only name a pixel far off any canvas.
constexpr double kFar = 4.0e9;
// Serves as the guard before a double is cast to std::int64_t, since casting NaN or an
// out-of-range value is undefined. NaN and infinities fail the first test.
bool near(double v) { return std::isfinite(v) && std::fabs(v) < kFar; }

}  // namespace

Canvas::Canvas(std::uint32_t width, std::uint32_t height) : width_(width), height_(height) {
  // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits and pass the limit below.
  // The check also comes before the allocation.
  const std::uint64_t count = std::uint64_t{width} * height;
  if (count > kMaxCanvasPixels) {
    throw std::length_error(fmt::format("canvas of {} x {} pixels exceeds the limit of {} pixels", width, height,
                                        kMaxCanvasPixels));
  }
  pixels_.resize(count * 4);
  for (std::size_t i = 0; i < pixels_.size(); i += 4) {
    pixels_[i] = 10;
    pixels_[i + 1] = 10;
    pixels_[i + 2] = 22;
    pixels_[i + 3] = 255;
  }
}

// The caller must pass a pixel that lies on the canvas. Unlike put_pixel_blend this has no range
// test, and a negative x would become a huge offset through the std::size_t cast.
Color Canvas::pixel(std::int32_t x, std::int32_t y) const {
  const std::uint8_t* p = pixels_.data() + (std::size_t(y) * width_ + std::size_t(x)) * 4;
  return rgba(p[0], p[1], p[2], p[3]);
}

// The line, rectangle, circle and triangle code all end here, so this test is what keeps their
// writes inside the buffer. Blending is source-over onto an opaque background, and color is not
// premultiplied.
void Canvas::put_pixel_blend(std::int32_t x, std::int32_t y, Color color) {
  // The comparison is made in 64 bits because width_ and height_ are unsigned 32-bit values and
  // must not pull a signed coordinate into unsigned arithmetic.
  if (x < 0 || y < 0 || std::int64_t{x} >= width_ || std::int64_t{y} >= height_) return;
  const std::uint32_t a = channel(color, 24);
  if (a == 0) return;
  std::uint8_t* p = pixels_.data() + (std::size_t(y) * width_ + std::size_t(x)) * 4;
  if (a == 255) {
    p[0] = static_cast<std::uint8_t>(channel(color, 0));
    p[1] = static_cast<std::uint8_t>(channel(color, 8));
    p[2] = static_cast<std::uint8_t>(channel(color, 16));
  } else {
    const float af = static_cast<float>(a) / 255.0f;
    for (int c = 0; c < 3; ++c) {
      // The result is truncated, not rounded. Alpha 128 with a channel of 255 over a background of
      // 10 gives 128 + 4.98 = 132.98, stored as 132.
      const float v = af * static_cast<float>(channel(color, 8 * c)) + (1.0f - af) * static_cast<float>(p[c]);
      p[c] = static_cast<std::uint8_t>(std::min(static_cast<std::uint32_t>(v), 255u));
    }
  }
  p[3] = 255;
}

void Canvas::put_pixel_opaque(std::int32_t x, std::int32_t y, Color color) {
  put_pixel_blend(x, y, color | 0xff000000u);
}

// Covers columns x to x + w - 1 and rows y to y + h - 1. Clamping to the canvas before looping
// bounds the work by the canvas size, however large w and h are: x = -3 with w = 5 leaves columns
// 0 and 1.
void Canvas::fill_rect(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, Color color) {
  if (w <= 0 || h <= 0) return;
  const std::int64_t x0 = std::max<std::int64_t>(x, 0);
  // The sum is formed in 64 bits, as x + w can exceed the 32-bit range. On a canvas of width 0
  // this becomes -1, so the loop is empty.
  const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{x} + w - 1, std::int64_t{width_} - 1);
  const std::int64_t y0 = std::max<std::int64_t>(y, 0);
  const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{y} + h - 1, std::int64_t{height_} - 1);
  for (std::int64_t row = y0; row <= y1; ++row) {
    for (std::int64_t col = x0; col <= x1; ++col) {
      put_pixel_blend(static_cast<std::int32_t>(col), static_cast<std::int32_t>(row), color);
    }
  }
}

namespace {

// Integer Bresenham line with both end points; `plot` receives 64-bit pixels.
template <typename Plot>
void bresenham(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1, Plot&& plot) {
  // dy is kept negative so that one error term serves both axes. From (0,0) to (3,1), dx = 3, dy =
  // -1 and err starts at 2, which plots (0,0), (1,0), (2,1) and (3,1).
  const std::int64_t dx = std::llabs(x1 - x0), dy = -std::llabs(y1 - y0);
  // A longer line is dropped whole, not clipped, even if part of it crosses the canvas.
  if (std::max(dx, -dy) > kMaxSpan) return;
  const std::int64_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  std::int64_t err = dx + dy;
  for (;;) {
    plot(x0, y0);
    // Tested after plotting, so the end point is included and a line whose ends coincide still
    // draws one pixel.
    if (x0 == x1 && y0 == y1) break;
    // Both tests below must use this one value taken before err changes. When both pass, the step
    // is diagonal.
    const std::int64_t e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
}

// Must be tested before narrowing a coordinate: a value outside the 32-bit range could otherwise
// wrap round and land on the canvas.
bool on_i32(std::int64_t v) {
  return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

void Canvas::draw_line_int(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, Color color) {
  bresenham(x0, y0, x1, y1, [&](std::int64_t x, std::int64_t y) {
    if (on_i32(x) && on_i32(y)) put_pixel_blend(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), color);
  });
}

void Canvas::draw_line_opaque(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, Color color) {
  draw_line_int(x0, y0, x1, y1, color | 0xff000000u);
}

void Canvas::draw_rect(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, Color color) {
  // The last column and row inside the rectangle: x = 5 and w = 3 put the right edge at 7. They
  // may lie outside 32 bits, which is why the edges go straight to bresenham and not through
  // draw_line_int.
  const std::int64_t r = std::int64_t{x} + w - 1, b = std::int64_t{y} + h - 1;
  auto line = [&](std::int64_t ax, std::int64_t ay, std::int64_t bx, std::int64_t by) {
    bresenham(ax, ay, bx, by, [&](std::int64_t px, std::int64_t py) {
      if (on_i32(px) && on_i32(py)) put_pixel_blend(static_cast<std::int32_t>(px), static_cast<std::int32_t>(py), color);
    });
  };
  line(x, y, r, y);
  line(x, b, r, b);
  line(x, y, x, b);
  line(r, y, r, b);
}

// Steps one pixel at a time along the longer axis and splits the alpha between the two pixels that
// straddle the line on the other axis.
void Canvas::draw_line_aa(double x0, double y0, double x1, double y1, Color color) {
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return;
  // From here on a is the longer axis and b the other, whichever of x and y they are. This keeps
  // the slope g within -1 to 1, so no gaps open between steps.
  const bool steep = std::fabs(y1 - y0) > std::fabs(x1 - x0);
  double a0 = steep ? y0 : x0, a1 = steep ? y1 : x1;
  double b0 = steep ? x0 : y0, b1 = steep ? x1 : y1;
  // The loop below only counts upwards. The b values have to be swapped together with the a
  // values, or the slope would change sign.
  if (a0 > a1) {
    std::swap(a0, a1);
    std::swap(b0, b1);
  }
  // Off-canvas by billions of pixels: nothing of it can be seen.
  if (!near(a0) || !near(a1)) return;
  // As a is the longer axis, a span this short means the line is practically a point. Its slope
  // has no use then, and 1.0 avoids dividing by zero.
  const double g = std::fabs(a1 - a0) < 0.001 ? 1.0 : (b1 - b0) / (a1 - a0);
  const auto i0 = static_cast<std::int64_t>(std::round(a0));
  const auto i1 = static_cast<std::int64_t>(std::round(a1));
  if (i1 < i0 || i1 - i0 > kMaxSpan) return;
  const double alpha = static_cast<double>(channel(color, 24));
  double m = b0 + (static_cast<double>(i0) - a0) * g + g;
  for (std::int64_t i = i0; i <= i1; ++i, m += g) {
    // Skipping a step still advances both i and m in the loop header, so later pixels stay on the
    // line.
    if (!near(m) || !on_i32(i)) continue;
    const double fl = std::floor(m);
    // The fraction decides the split. With m = 4.25 and alpha 255, pixel 4 gets 0.75 * 255,
    // truncated to 191, and pixel 5 gets 0.25 * 255, truncated to 63.
    const double f = m - fl;
    const auto j = static_cast<std::int64_t>(fl);
    const auto a_near = static_cast<std::uint32_t>(std::min(std::trunc((1.0 - f) * alpha), 255.0));
    const auto a_far = static_cast<std::uint32_t>(std::min(std::trunc(f * alpha), 255.0));
    const auto ii = static_cast<std::int32_t>(i);
    if (on_i32(j)) {
      const auto jj = static_cast<std::int32_t>(j);
      // Undoes the axis exchange: for a steep line the stepped coordinate i is y and j is x.
      steep ? put_pixel_blend(jj, ii, with_alpha(color, a_near)) : put_pixel_blend(ii, jj, with_alpha(color, a_near));
    }
    // Checked apart from j, because each of the two pixels can be the only one inside the 32-bit
    // range.
    if (on_i32(j + 1)) {
      const auto jj = static_cast<std::int32_t>(j + 1);
      steep ? put_pixel_blend(jj, ii, with_alpha(color, a_far)) : put_pixel_blend(ii, jj, with_alpha(color, a_far));
    }
  }
}

namespace {
struct Normal {
  double x, y;
};
Normal unit_normal(double x0, double y0, double x1, double y1) {
  // The floor of 1.0 avoids a division by zero. Coincident ends yield a zero vector, and a line
  // shorter than one pixel a vector shorter than 1. From (0,0) to (10,0) the normal is (0,1).
  const double len = std::max(std::sqrt((x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0)), 1.0);
  return {-(y1 - y0) / len, (x1 - x0) / len};
}
}  // namespace

// Builds the band from 2 * half_width + 1 parallel antialiased lines one unit apart along the
// normal. A half_width of 0 gives a single line. Non-finite ends are turned away by draw_line_aa.
void Canvas::draw_thick_line(double x0, double y0, double x1, double y1, std::int32_t half_width, Color color) {
  // Each offset is a full line; a band wider than any line span is refused.
  if (half_width > kMaxSpan) return;
  const Normal n = unit_normal(x0, y0, x1, y1);
  for (std::int32_t k = -half_width; k <= half_width; ++k) {
    draw_line_aa(x0 + k * n.x, y0 + k * n.y, x1 + k * n.x, y1 + k * n.y, color);
  }
}

void Canvas::draw_thick_dashed_line(double x0, double y0, double x1, double y1, std::int32_t thickness, double dash,
                                    double gap, Color color) {
  if (thickness < -1) return;
  // Division truncates toward zero, so a thickness of -1, 0 or 1 gives one line, 2 or 3 gives
  // three and 4 gives five.
  const std::int32_t half = std::min<std::int32_t>(thickness / 2, kMaxSpan);
  const Normal n = unit_normal(x0, y0, x1, y1);
  // A pattern that cannot advance along the line would never end: draw it
  // solid when it has ink, else nothing.
  const bool dash_ok = std::isfinite(dash) && dash > 0.0;
  const bool gap_ok = std::isfinite(gap) && gap >= 0.0;
  // The minimum sum, together with the span limit below, bounds the number of dash and gap pieces
  // on one line.
  const bool advances = dash_ok && gap_ok && dash + gap >= 1e-3;
  for (std::int32_t t = -half; t <= half; ++t) {
    // Each parallel line starts its own pattern at its own shifted start, which keeps the dashes
    // level across the band.
    const double px0 = x0 + t * n.x, py0 = y0 + t * n.y, px1 = x1 + t * n.x, py1 = y1 + t * n.y;
    if (!std::isfinite(px0) || !std::isfinite(py0) || !std::isfinite(px1) || !std::isfinite(py1)) continue;
    const double s = std::sqrt((px1 - px0) * (px1 - px0) + (py1 - py0) * (py1 - py0));
    if (!(s >= 1.0) || s > static_cast<double>(kMaxSpan)) continue;
    if (!advances) {
      if (dash_ok) draw_line_aa(px0, py0, px1, py1, color);
      continue;
    }
    const double ux = (px1 - px0) / s, uy = (py1 - py0) / s;
    double cursor = 0.0;
    bool in_dash = true;
    for (;;) {
      // The last piece is cut at the end of the line. With s = 10, dash 4 and gap 2, ink runs from
      // 0 to 4 and from 6 to 10.
      const double end = std::min(cursor + (in_dash ? dash : gap), s);
      if (in_dash) draw_line_aa(px0 + ux * cursor, py0 + uy * cursor, px0 + ux * end, py0 + uy * end, color);
      in_dash = !in_dash;
      if (end >= s) break;
      cursor = end;
    }
  }
}

namespace {
// The midpoint circle: calls step(px, py) for each octant point while px >= py.
template <typename Step>
void midpoint_circle(std::int32_t radius, Step&& step) {
  // d decides whether the next point stays on the same px. For radius 3 the steps are (3,0), (3,1)
  // and (2,2); radius 0 gives (0,0) once.
  std::int64_t px = radius, py = 0, d = 1 - std::int64_t{radius};
  while (px >= py) {
    step(px, py);
    // py, and px where it changes, must be updated before d, since both formulas for d use the new
    // values.
    py += 1;
    if (d < 0) {
      d += 2 * py + 1;
    } else {
      px -= 1;
      d += 2 * (py - px) + 1;
    }
  }
}
}  // namespace

void Canvas::draw_circle(std::int32_t cx, std::int32_t cy, std::int32_t radius, Color color) {
  if (radius < 0 || radius > kMaxSpan) return;
  auto plot = [&](std::int64_t x, std::int64_t y) {
    if (on_i32(x) && on_i32(y)) put_pixel_blend(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), color);
  };
  // Only an eighth of the circle is computed; swapping px with py and flipping signs gives the
  // others. The sums are 64-bit because px and py are, so a center near the 32-bit limits cannot
  // overflow.
  midpoint_circle(radius, [&](std::int64_t px, std::int64_t py) {
    plot(cx + px, cy + py);
    plot(cx - px, cy + py);
    plot(cx + px, cy - py);
    plot(cx - px, cy - py);
    plot(cx + py, cy + px);
    plot(cx - py, cy + px);
    plot(cx + py, cy - px);
    plot(cx - py, cy - px);
  });
}

void Canvas::fill_circle(std::int32_t cx, std::int32_t cy, std::int32_t radius, Color color) {
  if (radius < 0 || radius > kMaxSpan) return;
  // Clips a span before walking it, so a large circle costs only the pixels that lie on the
  // canvas.
  auto row = [&](std::int64_t y, std::int64_t xa, std::int64_t xb) {
    if (y < 0 || y >= height_) return;
    const std::int64_t from = std::max<std::int64_t>(xa, 0), to = std::min<std::int64_t>(xb, std::int64_t{width_} - 1);
    for (std::int64_t x = from; x <= to; ++x) {
      put_pixel_blend(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), color);
    }
  };
  midpoint_circle(radius, [&](std::int64_t px, std::int64_t py) {
    row(cy + py, cx - px, cx + px);
    row(cy - py, cx - px, cx + px);
    // These two rows form the upper and lower caps, where the half-width is py, while the two
    // before them fill the middle with half-width px.
    row(cy + px, cx - py, cx + py);
    row(cy - px, cx - py, cx + py);
  });
}

void Canvas::fill_triangle(double x0, double y0, double x1, double y1, double x2, double y2, Color color) {
  for (double v : {x0, y0, x1, y1, x2, y2}) {
    if (!std::isfinite(v)) return;
  }
  // Twice the signed area, negative for one of the two vertex orders. Dividing the weights by it
  // makes them positive inside the triangle for either order.
  const double d = (x1 - x0) * (y2 - y0) - (y1 - y0) * (x2 - x0);
  // Rejects triangles with practically no area. Written as a negation so that a NaN, which huge
  // coordinates can produce, is rejected too.
  if (!(std::fabs(d) >= 1e-6)) return;
  // The box is clipped while still in double, so the casts in the loops only see values within the
  // canvas, however far away the corners are.
  const double bx0 = std::max(std::floor(std::min({x0, x1, x2})), 0.0);
  const double bx1 = std::min(std::ceil(std::max({x0, x1, x2})), double(width_) - 1.0);
  const double by0 = std::max(std::floor(std::min({y0, y1, y2})), 0.0);
  const double by1 = std::min(std::ceil(std::max({y0, y1, y2})), double(height_) - 1.0);
  if (bx0 > bx1 || by0 > by1) return;
  for (auto y = static_cast<std::int64_t>(by0); y <= static_cast<std::int64_t>(by1); ++y) {
    const double py = double(y) + 0.5;
    for (auto x = static_cast<std::int64_t>(bx0); x <= static_cast<std::int64_t>(bx1); ++x) {
      const double px = double(x) + 0.5;
      // Weights of the pixel center relative to the corners. For (0,0), (4,0), (0,4) and the
      // center (0.5,0.5), d is 16 and the weights are 0.75, 0.125 and 0.125, so the pixel is
      // filled. A center exactly on an edge counts as inside.
      const double w0 = ((x1 - px) * (y2 - py) - (x2 - px) * (y1 - py)) / d;
      const double w1 = ((x2 - px) * (y0 - py) - (x0 - px) * (y2 - py)) / d;
      const double w2 = 1.0 - w0 - w1;
      if (w0 >= 0.0 && w1 >= 0.0 && w2 >= 0.0) {
        put_pixel_blend(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), color);
      }
    }
  }
}

void Canvas::draw_wind_barb(double x, double y, double u, double v, double length, std::int32_t width, Color color) {
  if (!std::isfinite(u) || !std::isfinite(v)) return;
  const double s = std::sqrt(u * u + v * v);
  // Matches the rounding below: 2.5 is the lowest speed that rounds to 5, so every wind that gets
  // a staff has at least a half barb. Slower ones become a dot.
  if (s < 2.5) {
    if (near(x) && near(y)) {
      const double rx = std::round(x), ry = std::round(y);
      if (on_i32(static_cast<std::int64_t>(rx)) && on_i32(static_cast<std::int64_t>(ry))) {
        fill_circle(static_cast<std::int32_t>(rx), static_cast<std::int32_t>(ry), 2, color);
      }
    }
    return;
  }
  // Unit vector toward where the wind comes from. v is positive northward but y grows downward, so
  // only u changes sign: u = 10, v = 0 gives (-1, 0), a staff to the left.
  const double dx = -u / s, dy = v / s;
  auto stroke = [&](double ax, double ay, double bx, double by) {
    if (width < 2) {
      draw_line_aa(ax, ay, bx, by, color);
    } else {
      draw_thick_line(ax, ay, bx, by, width / 2, color);
    }
  };
  stroke(x + length * dx, y + length * dy, x, y);
  // Speeds are drawn to the nearest 5 kt; beyond 1000 kt the flags would only
  // pile up past the root, so the count stops there.
  std::int64_t r = static_cast<std::int64_t>(std::floor((std::min(s, 1000.0) + 2.5) / 5.0)) * 5;
  const double spacing = std::max(0.16 * length, 2.0);
  const double barb = 0.4 * length;
  const double flag = 0.25 * length;
  const double c = flag / 2.0;
  // The staff direction turned by a quarter turn, which is the side the barbs stand on. For a west
  // wind it points up the canvas.
  const double qx = -dy, qy = dx;
  // Distance from the root (x, y), starting at the far tip and shrinking as symbols are placed.
  double pos = length;
  // r is a multiple of 5 that is used up in turn by flags of 50, barbs of 10 and a half barb of 5.
  // A speed of 67 becomes 65: one of each.
  while (r >= 50) {
    const double ex = x + pos * dx, ey = y + pos * dy;
    // The flag's outer corner, set back by half the flag's base. At length 40 the base is 10 and
    // the corner stands 16 out from the middle of it.
    const double gx = ex + barb * qx - c * dx, gy = ey + barb * qy - c * dy;
    const double ix = ex - flag * dx, iy = ey - flag * dy;
    fill_triangle(ex, ey, gx, gy, ix, iy, color);
    // Half the width rounded up, added in 64 bits so that the largest width cannot overflow.
    // fill_triangle writes whole pixels, and these lines supply the softened edge.
    const std::int32_t edge = static_cast<std::int32_t>((std::int64_t{width} + 1) / 2);
    draw_thick_line(ex, ey, gx, gy, edge, color);
    draw_thick_line(gx, gy, ix, iy, edge, color);
    draw_thick_line(ix, iy, ex, ey, edge, color);
    r -= 50;
    pos -= flag + spacing;
  }
  while (r >= 10) {
    const double ex = x + pos * dx, ey = y + pos * dy;
    stroke(ex, ey, ex + barb * qx + c * dx, ey + barb * qy + c * dy);
    r -= 10;
    pos -= spacing;
  }
  if (r > 4) {
    // pos still equals length only if no flag or barb was drawn. A lone half barb is then moved in
    // from the tip, so it can be told from a full barb.
    if (std::fabs(pos - length) < 1e-6) pos -= 1.5 * spacing;
    const double ex = x + pos * dx, ey = y + pos * dy;
    // Both offsets are half those of a full barb, which keeps the same slant.
    stroke(ex, ey, ex + barb / 2.0 * qx + flag / 4.0 * dx, ey + barb / 2.0 * qy + flag / 4.0 * dy);
  }
}

void Canvas::composite(const std::uint8_t* src, std::size_t src_len, std::uint32_t src_width,
                       std::uint32_t src_height, std::int64_t x, std::int64_t y) {
  for (std::uint32_t row = 0; row < src_height; ++row) {
    const std::int64_t ty = y + row;
    if (ty < 0 || ty >= height_) continue;
    for (std::uint32_t col = 0; col < src_width; ++col) {
      const std::int64_t tx = x + col;
      if (tx < 0 || tx >= width_) continue;
      // Byte offset of the source pixel, in 64 bits because the product of two 32-bit sizes can
      // exceed 32 bits.
      const std::uint64_t at = (std::uint64_t{row} * src_width + col) * 4;
      // A source buffer shorter than its stated size is tolerated: pixels that are not wholly
      // inside it are skipped and the canvas keeps its content there.
      if (at + 4 > src_len) continue;
      const std::uint8_t* s = src + at;
      std::uint8_t* d = pixels_.data() + (std::uint64_t(ty) * width_ + std::uint64_t(tx)) * 4;
      const float a = static_cast<float>(s[3]) / 255.0f;
      for (int c = 0; c < 3; ++c) {
        const float v = a * static_cast<float>(s[c]) + (1.0f - a) * static_cast<float>(d[c]);
        d[c] = static_cast<std::uint8_t>(std::min(static_cast<std::uint32_t>(v), 255u));
      }
      d[3] = 255;
    }
  }
}

}  // namespace sondrix::render::canvas
