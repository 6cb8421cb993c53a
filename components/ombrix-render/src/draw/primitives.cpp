#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "ombrix_render/draw.hpp"
#include "ombrix_render/numeric.hpp"

namespace ombrix_render::draw {
namespace {

struct Box {
  std::int32_t x0, y0, x1, y1;
};

// Pixels within `reach` of the shape's defining span, limited to the canvas.
Box reach_box(const RgbaImage& c, double xmin, double ymin, double xmax, double ymax, double reach) {
  Box b{saturating_cast<std::int32_t>(std::floor(xmin - reach)), saturating_cast<std::int32_t>(std::floor(ymin - reach)),
        saturating_cast<std::int32_t>(std::ceil(xmax + reach)), saturating_cast<std::int32_t>(std::ceil(ymax + reach))};
  b.x0 = std::max(b.x0, 0);
  b.y0 = std::max(b.y0, 0);
  b.x1 = std::min<std::int64_t>(b.x1, std::int64_t{c.width} - 1);
  b.y1 = std::min<std::int64_t>(b.y1, std::int64_t{c.height} - 1);
  return b;
}

// Visits the pixels of each row of the box that `span` gives for the row's
// centre (first and last column; the box's when it gives more), asks
// `coverage` for each pixel centre and blends.
template <typename Span, typename Coverage>
void paint_spans(RgbaImage& c, Rgba color, const Box& b, Span&& span, Coverage&& coverage) {
  for (std::int64_t y = b.y0; y <= b.y1; ++y) {
    const auto [first, last] = span(double(y) + 0.5);
    for (std::int64_t x = std::max<std::int64_t>(first, b.x0), end = std::min<std::int64_t>(last, b.x1); x <= end;
         ++x) {
      const double k = std::clamp(coverage(double(x) + 0.5, double(y) + 0.5), 0.0, 1.0);
      if (k <= 0.0) continue;
      const auto w = std::min<std::uint32_t>(round_saturating<std::uint32_t>(k * color.a), 255);
      if (w == 0) continue;
      color::blend_pixel(c.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)), color, w);
    }
  }
}

// Every pixel of the box.
template <typename Coverage>
void paint(RgbaImage& c, Rgba color, const Box& b, Coverage&& coverage) {
  const auto whole_row = [&](double) { return std::pair<std::int64_t, std::int64_t>{b.x0, b.x1}; };
  paint_spans(c, color, b, whole_row, std::forward<Coverage>(coverage));
}

// The columns of a row at height py whose pixel centres may lie within
// `reach` of the segment: the part of the segment within `reach` of the row
// spans some x range, and no point farther than `reach` from that range across
// can be within `reach` of the segment. Widened by a thousandth of a pixel
// beyond any rounding; empty (first > last) when no part is that near.
std::pair<std::int64_t, std::int64_t> segment_row_span(double py, double x0, double y0, double x1, double y1,
                                                       double reach) {
  constexpr double kSlack = 1e-3;
  const double r = reach + kSlack;
  double t0 = 0.0, t1 = 1.0;
  const double dy = y1 - y0;
  if (std::abs(dy) > 1e-12) {
    const double a = (py - r - y0) / dy, b = (py + r - y0) / dy;
    t0 = std::max(0.0, std::min(a, b));
    t1 = std::min(1.0, std::max(a, b));
    if (t0 > t1) return {1, 0};
  } else if (std::abs(py - y0) > r && std::abs(py - y1) > r) {
    return {1, 0};
  }
  const double xa = x0 + t0 * (x1 - x0), xb = x0 + t1 * (x1 - x0);
  const double lo = std::min(xa, xb) - r, hi = std::max(xa, xb) + r;
  // Centres x + 0.5 within [lo, hi].
  return {saturating_cast<std::int64_t>(std::ceil(lo - 0.5)), saturating_cast<std::int64_t>(std::floor(hi - 0.5))};
}

double distance_to_segment(double px, double py, double x0, double y0, double x1, double y1) {
  const double dx = x1 - x0, dy = y1 - y0;
  const double len2 = dx * dx + dy * dy;
  if (len2 <= 1e-12) return std::hypot(px - x0, py - y0);
  const double t = std::clamp((dx * (px - x0) + dy * (py - y0)) / len2, 0.0, 1.0);
  return std::hypot(px - (x0 + t * dx), py - (y0 + t * dy));
}

bool disc_drawable(Rgba color, double cx, double cy, double radius) {
  return color.a != 0 && std::isfinite(cx) && std::isfinite(cy) && std::isfinite(radius) && radius > 0.0;
}

// The squared distance of a point from the segment, from the same
// differences distance_to_segment takes the root of.
double squared_distance_to_segment(double px, double py, double x0, double y0, double x1, double y1) {
  const double dx = x1 - x0, dy = y1 - y0;
  const double len2 = dx * dx + dy * dy;
  double ex = px - x0, ey = py - y0;
  if (len2 > 1e-12) {
    const double t = std::clamp((dx * ex + dy * ey) / len2, 0.0, 1.0);
    ex = px - (x0 + t * dx);
    ey = py - (y0 + t * dy);
  }
  return ex * ex + ey * ey;
}

}  // namespace

void draw_line_aa_width(RgbaImage& c, Rgba color, std::uint32_t width, double x0, double y0, double x1, double y1) {
  if (color.a == 0 || !std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return;
  const double h = double(std::max<std::uint32_t>(width, 1)) / 2.0;
  const double xmin = std::min(x0, x1), ymin = std::min(y0, y1), xmax = std::max(x0, x1), ymax = std::max(y0, y1);
  Box b = reach_box(c, xmin, ymin, xmax, ymax, h + 1.0);
  // Pixels whose centres lie beyond h + 0.5 of the segment's box in x or y are
  // farther than that from the segment and would get no coverage: the box
  // loses its outer ring wherever that holds (1e-6 px spares rounding).
  const double reach = h + 0.5 + 1e-6;
  b.x0 = std::max(b.x0, saturating_cast<std::int32_t>(std::ceil(xmin - reach - 0.5)));
  b.y0 = std::max(b.y0, saturating_cast<std::int32_t>(std::ceil(ymin - reach - 0.5)));
  b.x1 = std::min(b.x1, saturating_cast<std::int32_t>(std::floor(xmax + reach - 0.5)));
  b.y1 = std::min(b.y1, saturating_cast<std::int32_t>(std::floor(ymax + reach - 0.5)));
  // A point plainly farther than h + 0.5 from the segment gets no coverage and
  // one plainly within h - 0.5 gets all of it (h + 0.5 - distance is at least
  // 1): neither needs the distance's root. The margin of 1e-9 is far beyond
  // the rounding of either distance, so only pixels whose coverage is already
  // settled are decided from the squared distance.
  const double outer2 = (h + 0.5) * (h + 0.5) * (1.0 + 1e-9);
  const double inner2 = (h - 0.5) * (h - 0.5) * (1.0 - 1e-9);
  const auto near_segment = [&](double py) { return segment_row_span(py, x0, y0, x1, y1, reach); };
  paint_spans(c, color, b, near_segment, [&](double px, double py) {
    const double d2 = squared_distance_to_segment(px, py, x0, y0, x1, y1);
    if (d2 > outer2) return 0.0;
    if (h > 0.5 && d2 < inner2) return 1.0;
    return h + 0.5 - distance_to_segment(px, py, x0, y0, x1, y1);
  });
}

void draw_polyline_aa(RgbaImage& c, std::span<const std::pair<double, double>> points, Rgba color,
                      std::uint32_t width) {
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    draw_line_aa_width(c, color, width, points[i].first, points[i].second, points[i + 1].first, points[i + 1].second);
  }
}

void draw_circle_fill_aa(RgbaImage& c, Rgba color, double cx, double cy, double radius) {
  if (!disc_drawable(color, cx, cy, radius)) return;
  const Box b = reach_box(c, cx, cy, cx, cy, radius + 1.0);
  paint(c, color, b, [&](double px, double py) { return radius + 0.5 - std::hypot(px - cx, py - cy); });
}

void draw_circle_stroke_aa(RgbaImage& c, Rgba color, std::uint32_t stroke, double cx, double cy, double radius) {
  if (!disc_drawable(color, cx, cy, radius)) return;
  const double h = double(stroke) / 2.0;
  const Box b = reach_box(c, cx, cy, cx, cy, radius + h + 1.0);
  paint(c, color, b,
        [&](double px, double py) { return h + 0.5 - std::abs(std::hypot(px - cx, py - cy) - radius); });
}

}  // namespace ombrix_render::draw
