#pragma once
// Which pixel centres a triangle covers, and their barycentric weights.
//
// A pixel is sampled at its centre and covered when none of its barycentric
// weights is below -1e-6, so both triangles of a shared edge draw the pixels on
// it (the later one wins) and neighbouring cells leave no gaps. The weights of
// a centre are one expression wherever they are needed, so a fill drawn from
// remembered coverage gives the same bytes as the triangle drawn afresh.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "ombrix_render/numeric.hpp"
#include "ombrix_render/rasterize.hpp"

namespace ombrix_render::rasterize {

inline constexpr double kCoverageSlack = -1e-6;
inline constexpr double kDegenerateArea = 1e-9;

// A triangle ready for weighing centres: finite corners, not degenerate.
struct PlacedTriangle {
  Vertex p0, p1, p2;
  double inv_d = 0.0;
};

// None for a triangle with a non-finite corner (its weights would be NaN,
// which no comparison rejects) or a degenerate one: such a triangle covers nothing.
inline std::optional<PlacedTriangle> place_triangle(Vertex p0, Vertex p1, Vertex p2) {
  for (const Vertex& p : {p0, p1, p2}) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
  }
  const double d = (p1.y - p0.y) * (p2.x - p0.x) - (p1.x - p0.x) * (p2.y - p0.y);
  if (!(std::abs(d) >= kDegenerateArea) || !std::isfinite(d)) return std::nullopt;
  return PlacedTriangle{p0, p1, p2, 1.0 / d};
}

struct CentreWeights {
  double w0, w1, w2;
  bool covered() const { return !(w0 < kCoverageSlack || w1 < kCoverageSlack || w2 < kCoverageSlack); }
};

// The field value at a covered centre.
inline double interpolated_value(const CentreWeights& w, double v0, double v1, double v2) {
  return w.w0 * v0 + w.w1 * v1 + w.w2 * v2;
}

inline void put_pixel(std::uint8_t* pixel, color::Rgba c) {
  pixel[0] = c.r;
  pixel[1] = c.g;
  pixel[2] = c.b;
  pixel[3] = c.a;
}

inline CentreWeights centre_weights(const PlacedTriangle& t, std::uint32_t col, std::uint32_t row) {
  const Vertex &p0 = t.p0, &p1 = t.p1, &p2 = t.p2;
  const double py = row + 0.5;
  const double row2 = (p1.x - p0.x) * (py - p0.y);
  const double row0 = (p2.x - p1.x) * (py - p1.y);
  const double row1 = (p0.x - p2.x) * (py - p2.y);
  const double px = col + 0.5;
  return {((p2.y - p1.y) * (px - p1.x) - row0) * t.inv_d, ((p0.y - p2.y) * (px - p2.x) - row1) * t.inv_d,
          ((p1.y - p0.y) * (px - p0.x) - row2) * t.inv_d};
}

// Calls visit(col, row, weights) for every covered centre of a width x height
// canvas in rows [rows.first, rows.last], rows outer, within the triangle's
// bounding box clamped to the canvas. A band of rows sees exactly the centres
// the whole canvas would in those rows, with the same weights.
template <class Visit>
void for_each_covered_centre_in_rows(std::uint32_t width, std::uint32_t height, RowSpan rows, Vertex p0, Vertex p1,
                                     Vertex p2, Visit&& visit) {
  if (width == 0 || height == 0 || rows.first > rows.last) return;
  const auto t = place_triangle(p0, p1, p2);
  if (!t) return;
  const auto lo = [](double v) { return std::max<std::int64_t>(saturating_cast<std::int64_t>(std::floor(v)), 0); };
  const auto hi = [](double v, std::uint32_t size) {
    return std::min<std::int64_t>(saturating_cast<std::int64_t>(std::ceil(v)), std::int64_t{size} - 1);
  };
  const std::int64_t col_lo = lo(std::min({p0.x, p1.x, p2.x}));
  const std::int64_t col_hi = hi(std::max({p0.x, p1.x, p2.x}), width);
  const std::int64_t row_lo = std::max<std::int64_t>(lo(std::min({p0.y, p1.y, p2.y})), rows.first);
  const std::int64_t row_hi = std::min<std::int64_t>(hi(std::max({p0.y, p1.y, p2.y}), height), rows.last);
  for (std::int64_t row = row_lo; row <= row_hi; ++row) {
    for (std::int64_t col = col_lo; col <= col_hi; ++col) {
      const CentreWeights w = centre_weights(*t, std::uint32_t(col), std::uint32_t(row));
      if (w.covered()) visit(std::uint32_t(col), std::uint32_t(row), w);
    }
  }
}

// Every covered centre of the canvas.
template <class Visit>
void for_each_covered_centre(std::uint32_t width, std::uint32_t height, Vertex p0, Vertex p1, Vertex p2,
                             Visit&& visit) {
  if (height == 0) return;
  for_each_covered_centre_in_rows(width, height, RowSpan{0, height - 1}, p0, p1, p2, visit);
}

// The same over a canvas's rows, handing paint(pixel, w0, w1, w2) the pixel's bytes.
template <class Paint>
void for_each_covered_pixel(image::RgbaImage& canvas, RowSpan rows, Vertex p0, Vertex p1, Vertex p2, Paint&& paint) {
  if (canvas.pixels.size() / 4 < std::size_t{canvas.width} * canvas.height) return;
  for_each_covered_centre_in_rows(canvas.width, canvas.height, rows, p0, p1, p2,
                                  [&](std::uint32_t col, std::uint32_t row, const CentreWeights& w) {
                                    paint(canvas.at(col, row), w.w0, w.w1, w.w2);
                                  });
}

}  // namespace ombrix_render::rasterize
