/*
 * Fills projected polygons on a canvas by scan lines, without smoothing the edges. For each
 * polygon, draw_projected_polygons picks a colour, polygon_edges turns the rings into sloped edges
 * in canvas coordinates, and fill_polygon blends the pixels between pairs of crossings. The
 * vertical range found with the edges limits the rows walked, and the column and row spans keep
 * each write inside both the canvas and the clip.
 */
#include <algorithm>
#include <array>
#include <cmath>

#include "ombrix_render/numeric.hpp"
#include "ombrix_render/overlay.hpp"

namespace ombrix_render::render {
namespace {

// One non-horizontal side, stored from its smaller y to its larger, so x at any height is x_at_low
// plus the height above y_low times dxdy.
struct Edge {
  double y_low, y_high, x_at_low, dxdy;
};

struct Span {
  std::int64_t lo, hi;  // inclusive, empty when lo > hi
};

// Polygon fill colours by style (ocean, land, lake) and mode row (modes 4 and 5
// share the last); alpha 0 means the polygon is skipped.
constexpr std::array<std::array<color::Rgba, 5>, 3> kStyleColours = {{
    {{{0, 0, 0, 0}, {242, 246, 250, 255}, {247, 250, 253, 255}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
    {{{0, 0, 0, 0}, {232, 228, 217, 255}, {255, 255, 255, 255}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
    {{{242, 247, 250, 255}, {232, 241, 247, 255}, {240, 247, 252, 255}, {241, 246, 250, 255}, {242, 247, 250, 255}}},
}};

std::vector<Edge> polygon_edges(const overlay::ProjectedPolygon& poly, const MapFrame& f, const Extent& e,
                                double& y_min, double& y_max) {
  std::vector<Edge> edges;
  const double w = e.x_max - e.x_min, h = e.y_max - e.y_min;
  // A flat extent would divide by almost nothing. No edges are returned and y_min and y_max stay
  // infinite, which makes fill_polygon return at once.
  if (std::min(std::abs(w), std::abs(h)) < 1e-12) return edges;
  const auto to_canvas = [&](std::pair<double, double> p) {
    // The extent's edges land on the centres of the frame's outer pixels as counted from f.x, and
    // y is flipped so that y_max is at the top. With x from 0 to 10 and a width of 101, x = 5 maps
    // to f.x + 50.
    return std::make_pair((p.first - e.x_min) / w * (double(f.width) - 1.0) + f.x,
                          (1.0 - (p.second - e.y_min) / h) * (double(f.height) - 1.0) + f.y);
  };
  for (const auto& ring : poly.rings) {
    std::vector<std::pair<double, double>> pts;
    pts.reserve(ring.size());
    for (const auto& p : ring) {
      pts.push_back(to_canvas(p));
      if (std::isfinite(pts.back().second)) {
        y_min = std::min(y_min, pts.back().second);
        y_max = std::max(y_max, pts.back().second);
      }
    }
    if (pts.size() < 2) continue;
    for (std::size_t m = 0; m < pts.size(); ++m) {
      // The first point pairs with the last, which closes an open ring. If the ring already
      // repeats its first point, that side has no height and is dropped below.
      const auto& a = pts[m == 0 ? pts.size() - 1 : m - 1];
      const auto& b = pts[m];
      if (!std::isfinite(a.first) || !std::isfinite(a.second) || !std::isfinite(b.first) || !std::isfinite(b.second)) {
        continue;
      }
      // Level sides have no usable slope, and the sides next to them already give the crossings.
      if (std::abs(a.second - b.second) < 1e-9) continue;
      const auto& lo = a.second < b.second ? a : b;
      const auto& hi = a.second < b.second ? b : a;
      // From (2, 0) to (6, 8) the slope is 0.5, so the crossing at y = 4 is x = 4.
      edges.push_back(Edge{lo.second, hi.second, lo.first, (hi.first - lo.first) / (hi.second - lo.second)});
    }
  }
  return edges;
}

void fill_polygon(image::RgbaImage& c, const std::vector<Edge>& edges, double y_min, double y_max, Span cols,
                  Span rows, color::Rgba colour) {
  if (!std::isfinite(y_min) || !std::isfinite(y_max)) return;
  const std::int64_t r0 = std::max(saturating_cast<std::int64_t>(std::floor(y_min)), rows.lo);
  const std::int64_t r1 = std::min(saturating_cast<std::int64_t>(std::ceil(y_max)), rows.hi);
  std::vector<double> xs;
  for (std::int64_t r = r0; r <= r1; ++r) {
    const double yc = double(r) + 0.5;
    xs.clear();
    for (const auto& e : edges) {
      // The lower end counts and the upper does not, so a scan line through a vertex where one
      // side ends and the next begins gets one crossing, not two.
      if (e.y_low <= yc && yc < e.y_high) xs.push_back(e.x_at_low + (yc - e.y_low) * e.dxdy);
    }
    std::stable_sort(xs.begin(), xs.end());
    // Crossings of all rings are sorted together and taken in pairs, which is the even-odd rule:
    // 2, 5, 8 and 12 fill 2 to 5 and 8 to 12 and leave the gap as a hole.
    for (std::size_t i = 0; i + 1 < xs.size(); i += 2) {
      // Limited to the columns before the cast, then rounded inwards: crossings at 2.3 and 5.7
      // paint columns 3 to 5.
      const std::int64_t a = saturating_cast<std::int64_t>(std::ceil(std::max(xs[i], double(cols.lo))));
      const std::int64_t b = saturating_cast<std::int64_t>(std::floor(std::min(xs[i + 1], double(cols.hi))));
      for (std::int64_t x = a; x <= b; ++x) {
        color::blend_pixel(c.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(r)), colour, colour.a);
      }
    }
  }
}

}  // namespace

// Styles above 2 use the polygon's own colour whatever the mode. The others use the table, with
// modes past 4 read as 4; style 1 in mode 1 gives 232, 228, 217, and in mode 0 nothing.
std::optional<color::Rgba> polygon_fill_color(std::uint8_t style, color::Rgba own, std::uint8_t mode) {
  if (style > 2) return own.a == 0 ? std::nullopt : std::optional(own);
  const auto c = kStyleColours[style][std::min<std::size_t>(mode, 4)];
  return c.a == 0 ? std::nullopt : std::optional(c);
}

void draw_projected_polygons(image::RgbaImage& canvas, const MapFrame& frame, const Extent& extent,
                             const std::vector<overlay::ProjectedPolygon>& polygons, std::uint8_t mode,
                             std::optional<ClipRect> clip) {
  if (canvas.width == 0 || canvas.height == 0) return;
  Span cols{0, std::int64_t{canvas.width} - 1}, rows{0, std::int64_t{canvas.height} - 1};
  if (clip) {
    // Clip bounds are inclusive and can only shrink the canvas range, so the later casts to
    // unsigned stay in range.
    cols = {std::max<std::int64_t>(clip->x0, 0), std::min(clip->x1, cols.hi)};
    rows = {std::max<std::int64_t>(clip->y0, 0), std::min(clip->y1, rows.hi)};
  }
  if (cols.lo > cols.hi || rows.lo > rows.hi) return;
  for (const auto& poly : polygons) {
    const auto colour = polygon_fill_color(poly.style, poly.color, mode);
    if (!colour) continue;
    // Starting from opposite infinities lets the first finite vertex set both limits.
    double y_min = INFINITY, y_max = -INFINITY;
    const auto edges = polygon_edges(poly, frame, extent, y_min, y_max);
    fill_polygon(canvas, edges, y_min, y_max, cols, rows, *colour);
  }
}

}  // namespace ombrix_render::render
