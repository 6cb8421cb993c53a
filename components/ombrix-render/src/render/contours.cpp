// Contour lines traced cell by cell straight onto the canvas, one value label
// per level, and the "H" and "L" marks of a field's highs and lows.
#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

#include "ombrix_render/draw.hpp"
#include "ombrix_render/numeric.hpp"
#include "ombrix_render/render/pipeline.hpp"
#include "ombrix_render/text.hpp"

namespace ombrix_render::render {
namespace {

using overlay::ContourOverlay;
using Point = std::pair<double, double>;

constexpr double kLabelMinManhattan = 18.0;
constexpr double kExtremaSeparation = 20.0;
constexpr Rgba kHighColor{24, 84, 168, 255};
constexpr Rgba kLowColor{176, 46, 42, 255};
constexpr Rgba kExtremaHalo{16, 20, 28, 255};

Point grid_position(const MapFrame& f, std::size_t i, std::size_t j, std::size_t nx, std::size_t ny) {
  const double x = double(i) / double(std::max<std::size_t>(nx - 1, 1)) * double(f.width - 1);
  const double y = (1.0 - double(j) / double(std::max<std::size_t>(ny - 1, 1))) * double(f.height - 1);
  return {x, y};
}

// Cells each level may cross, row-major, for finite non-decreasing levels;
// none when the plain loop over every cell must be used.
std::optional<std::vector<std::vector<std::uint32_t>>> cells_by_level(const ContourOverlay& o,
                                                                      const ProjectedPixelTable* pixels) {
  const auto& lv = o.levels;
  if (!std::all_of(lv.begin(), lv.end(), [](double l) { return std::isfinite(l); })) return std::nullopt;
  if (!std::is_sorted(lv.begin(), lv.end())) return std::nullopt;
  if (o.nx * o.ny > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  std::vector<std::vector<std::uint32_t>> lists(lv.size());
  const std::size_t nx = o.nx;
  for (std::size_t j = 0; j + 1 < o.ny; ++j) {
    for (std::size_t i = 0; i + 1 < nx; ++i) {
      const std::size_t k = j * nx + i;
      const std::size_t corners[4] = {k, k + 1, k + nx + 1, k + nx};
      double lo = std::numeric_limits<double>::infinity(), hi = -lo;
      int finite = 0;
      bool placed = true;
      for (std::size_t c : corners) {
        const double v = o.values[c];
        if (std::isfinite(v)) {
          ++finite;
          lo = std::min(lo, v);
          hi = std::max(hi, v);
        }
        if (pixels && !(*pixels)[c].present()) placed = false;
      }
      if (finite < 2 || !placed) continue;
      const auto first = std::lower_bound(lv.begin(), lv.end(), lo);
      const auto last = std::upper_bound(first, lv.end(), hi);
      for (auto it = first; it != last; ++it) lists[std::size_t(it - lv.begin())].push_back(std::uint32_t(k));
    }
  }
  return lists;
}

struct SegmentPen {
  RgbaImage& canvas;
  const MapFrame& frame;
  const RgbaImage* mask;
  const ContourOverlay& overlay;
};

bool touches_mask(const RgbaImage& mask, Point a, Point b) {
  for (double t : {0.0, 0.25, 0.5, 0.75, 1.0}) {
    if (mask_contains_local_pixel(mask, a.first + (b.first - a.first) * t, a.second + (b.second - a.second) * t)) {
      return true;
    }
  }
  return false;
}

void draw_level_label(const SegmentPen& pen, Point a, Point b, double level) {
  const std::string label = text::format_tick(level);
  const std::uint32_t w = text::measure_text(label, 1, false, 1.0f);
  const double mid_x = (a.first + b.first) / 2, mid_y = (a.second + b.second) / 2;
  const auto x = saturating_cast<std::int32_t>(std::trunc(mid_x + pen.frame.x)) - std::int32_t(w / 2);
  const auto y = saturating_cast<std::int32_t>(std::trunc(mid_y + pen.frame.y)) - 4;
  text::draw_text_inner(pen.canvas, label, x, y, pen.overlay.color, 1, false, 1.0f);
}

// Draws the segments of one cell that touch the mask and places the level's
// label on the first long enough drawn segment.
void draw_contour_segments_masked(const SegmentPen& pen, const CellCrossings& cell, double level, bool& labelled) {
  const auto& p = cell.points;
  const std::size_t segments = cell.count == 4 ? 2 : 1;
  for (std::size_t s = 0; s < segments; ++s) {
    const Point a = p[2 * s], b = p[2 * s + 1];
    if (pen.mask && !touches_mask(*pen.mask, a, b)) continue;
    draw::draw_line_aa_width(pen.canvas, pen.overlay.color, pen.overlay.width, a.first + pen.frame.x,
                             a.second + pen.frame.y, b.first + pen.frame.x, b.second + pen.frame.y);
    if (pen.overlay.labels && !labelled &&
        std::abs(b.first - a.first) + std::abs(b.second - a.second) > kLabelMinManhattan) {
      draw_level_label(pen, a, b, level);
      labelled = true;
    }
  }
}

void draw_overlay_lines(RgbaImage& canvas, const LayerContext& ctx, const ContourOverlay& o) {
  const SegmentPen pen{canvas, ctx.frame, ctx.mask, o};
  const auto by_level = cells_by_level(o, ctx.pixels);
  for (std::size_t li = 0; li < o.levels.size(); ++li) {
    const double level = o.levels[li];
    bool labelled = false;
    const auto visit = [&](std::size_t cell) {
      const auto crossings = contour_cell_intersections(ctx.frame, o, ctx.pixels, cell, level);
      if (crossings) draw_contour_segments_masked(pen, *crossings, level, labelled);
    };
    if (by_level) {
      for (std::uint32_t cell : (*by_level)[li]) visit(cell);
    } else {
      for (std::size_t j = 0; j + 1 < o.ny; ++j) {
        for (std::size_t i = 0; i + 1 < o.nx; ++i) visit(j * o.nx + i);
      }
    }
  }
}

// ---- extrema ----

// Three passes of the 11 x 11 mean of finite values over the interior points.
std::vector<double> smoothed_field(const ContourOverlay& o) {
  const std::size_t nx = o.nx, ny = o.ny;
  std::vector<double> cur(o.values.begin(), o.values.begin() + nx * ny);
  std::vector<double> row_sum(nx * ny), next;
  std::vector<std::uint8_t> row_count(nx * ny);
  for (int pass = 0; pass < 3; ++pass) {
    for (std::size_t r = 0; r < ny; ++r) {
      for (std::size_t c = 5; c + 5 < nx; ++c) {
        double s = 0.0;
        std::uint8_t n = 0;
        for (std::size_t cc = c - 5; cc <= c + 5; ++cc) {
          const double v = cur[r * nx + cc];
          if (std::isfinite(v)) {
            s += v;
            ++n;
          }
        }
        row_sum[r * nx + c] = s;
        row_count[r * nx + c] = n;
      }
    }
    next = cur;
    for (std::size_t r = 5; r + 5 < ny; ++r) {
      for (std::size_t c = 5; c + 5 < nx; ++c) {
        double s = 0.0;
        std::uint32_t n = 0;
        for (std::size_t rr = r - 5; rr <= r + 5; ++rr) {
          s += row_sum[rr * nx + c];
          n += row_count[rr * nx + c];
        }
        if (n > 0) next[r * nx + c] = s / double(n);
      }
    }
    cur.swap(next);
  }
  return cur;
}

// Sliding extreme over a window of `radius` each side, clipped at the ends;
// better(a, b) picks a over b. Non-finite inputs are given as `neutral`.
template <class Better>
void sliding_extreme(const double* in, std::size_t stride, std::size_t n, std::size_t radius, double* out,
                     std::size_t out_stride, Better better) {
  std::deque<std::size_t> q;
  std::size_t next = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t hi = std::min(i + radius, n - 1);
    for (; next <= hi; ++next) {
      while (!q.empty() && !better(in[q.back() * stride], in[next * stride])) q.pop_back();
      q.push_back(next);
    }
    const std::size_t lo = i >= radius ? i - radius : 0;
    while (q.front() < lo) q.pop_front();
    out[i * out_stride] = in[q.front() * stride];
  }
}

// Window maximum (greater) or minimum of the finite smoothed values.
std::vector<double> window_extreme(const std::vector<double>& s, std::size_t nx, std::size_t ny, std::size_t R,
                                   bool maximum) {
  const double neutral = maximum ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  std::vector<double> src(s.size());
  for (std::size_t k = 0; k < s.size(); ++k) src[k] = std::isfinite(s[k]) ? s[k] : neutral;
  std::vector<double> rows(s.size()), out(s.size());
  const auto better = [maximum](double a, double b) { return maximum ? a > b : a < b; };
  for (std::size_t r = 0; r < ny; ++r) sliding_extreme(&src[r * nx], 1, nx, R, &rows[r * nx], 1, better);
  for (std::size_t c = 0; c < nx; ++c) sliding_extreme(&rows[c], nx, ny, R, &out[c], nx, better);
  return out;
}

struct Thresholds {
  double low, high;
};

std::optional<Thresholds> percentile_thresholds(const ContourOverlay& o) {
  std::vector<double> finite;
  finite.reserve(o.nx * o.ny);
  for (std::size_t k = 0; k < o.nx * o.ny; ++k) {
    if (std::isfinite(o.values[k])) finite.push_back(o.values[k]);
  }
  if (finite.empty()) return std::nullopt;
  const std::size_t n = finite.size();
  const auto at = [&](std::size_t pos) {
    std::nth_element(finite.begin(), finite.begin() + std::ptrdiff_t(pos), finite.end());
    return finite[pos];
  };
  const double low = at(n / 5);
  const double high = at(9 * n / 10);
  return Thresholds{low, high};
}

void draw_haloed(RgbaImage& canvas, const std::string& s, std::int32_t x, std::int32_t y, Rgba color,
                 std::uint32_t size_class) {
  for (int dx = -1; dx <= 1; ++dx) {
    for (int dy = -1; dy <= 1; ++dy) {
      text::draw_text_inner(canvas, s, x + dx, y + dy, kExtremaHalo, size_class, false, 1.0f);
    }
  }
  text::draw_text_inner(canvas, s, x, y, color, size_class, false, 1.0f);
}

void draw_extremum(RgbaImage& canvas, const LayerContext& ctx, const ContourOverlay& o, const ExtremumCandidate& e,
                   bool high) {
  const MapFrame& f = ctx.frame;
  std::int32_t X, Y;
  if (ctx.pixels) {
    const PixelPos& p = (*ctx.pixels)[e.row * o.nx + e.column];
    if (!p.present()) return;
    X = saturating_cast<std::int32_t>(std::trunc(p.x)) + std::int32_t(f.x);
    Y = saturating_cast<std::int32_t>(std::trunc(p.y)) + std::int32_t(f.y);
  } else {
    const Point g = grid_position(f, e.column, e.row, o.nx, o.ny);
    X = saturating_cast<std::int32_t>(std::trunc(g.first + f.x));
    Y = saturating_cast<std::int32_t>(std::trunc(g.second + f.y));
  }
  if (ctx.mask && !mask_contains_local_pixel(*ctx.mask, double(X) - f.x, double(Y) - f.y)) return;
  const Rgba color = high ? kHighColor : kLowColor;
  draw_haloed(canvas, high ? "H" : "L", X, Y - 8, color, 2);
  draw_haloed(canvas, text::format_tick(e.value), X - 8, Y + 14, color, 1);
}

}  // namespace

std::optional<CellCrossings> contour_cell_intersections(const MapFrame& f, const ContourOverlay& o,
                                                        const ProjectedPixelTable* pixels, std::size_t k,
                                                        double level) {
  const std::size_t nx = o.nx;
  const std::size_t idx[4] = {k, k + 1, k + nx + 1, k + nx};
  Point pos[4];
  if (pixels) {
    for (int c = 0; c < 4; ++c) {
      const PixelPos& p = (*pixels)[idx[c]];
      if (!p.present()) return std::nullopt;
      pos[c] = {p.x, p.y};
    }
  } else {
    const std::size_t i = k % nx, j = k / nx;
    pos[0] = grid_position(f, i, j, nx, o.ny);
    pos[1] = grid_position(f, i + 1, j, nx, o.ny);
    pos[2] = grid_position(f, i + 1, j + 1, nx, o.ny);
    pos[3] = grid_position(f, i, j + 1, nx, o.ny);
  }
  CellCrossings out;
  for (int e = 0; e < 4; ++e) {
    const int a = e, b = (e + 1) % 4;
    const double va = o.values[idx[a]], vb = o.values[idx[b]];
    if (!std::isfinite(va) || !std::isfinite(vb)) continue;
    if ((va > level && vb > level) || (va < level && vb < level)) continue;
    Point p;
    if (std::abs(vb - va) < 1e-12) {
      p = {(pos[a].first + pos[b].first) / 2, (pos[a].second + pos[b].second) / 2};
    } else {
      const double t = (level - va) / (vb - va);
      p = {pos[a].first + (pos[b].first - pos[a].first) * t, pos[a].second + (pos[b].second - pos[a].second) * t};
    }
    out.points[out.count++] = p;
  }
  if (out.count < 2) return std::nullopt;
  return out;
}

std::vector<ExtremumCandidate> thin_extrema(const std::vector<ExtremumCandidate>& candidates, double separation) {
  std::vector<ExtremumCandidate> kept;
  for (const auto& c : candidates) {
    const bool far = std::all_of(kept.begin(), kept.end(), [&](const ExtremumCandidate& k) {
      const double dr = double(c.row) - double(k.row), dc = double(c.column) - double(k.column);
      return std::sqrt(dr * dr + dc * dc) >= separation;
    });
    if (far) kept.push_back(c);
  }
  return kept;
}

std::pair<std::vector<ExtremumCandidate>, std::vector<ExtremumCandidate>> find_extrema(const ContourOverlay& o) {
  std::vector<ExtremumCandidate> highs, lows;
  const std::size_t nx = o.nx, ny = o.ny;
  if (nx < 20 || ny < 20 || o.values.size() < nx * ny) return {};
  const auto thresholds = percentile_thresholds(o);
  if (!thresholds) return {};
  const std::vector<double> s = smoothed_field(o);
  const std::size_t R = std::clamp<std::size_t>(ny / 10, 10, 30);
  const std::size_t M = std::max<std::size_t>(ny / 15, 8);
  const auto wmax = window_extreme(s, nx, ny, R, true);
  const auto wmin = window_extreme(s, nx, ny, R, false);
  for (std::size_t r = M; r + M < ny; ++r) {
    for (std::size_t c = M; c + M < nx; ++c) {
      const std::size_t k = r * nx + c;
      if (!std::isfinite(s[k])) continue;
      const double raw = o.values[k];
      if (wmax[k] <= s[k] && raw > thresholds->high) highs.push_back({r, c, raw});
      if (wmin[k] >= s[k] && raw < thresholds->low) lows.push_back({r, c, raw});
    }
  }
  return {thin_extrema(highs, kExtremaSeparation), thin_extrema(lows, kExtremaSeparation)};
}

void draw_contour_overlays(RgbaImage& canvas, const LayerContext& ctx, const std::vector<ContourOverlay>& overlays) {
  for (const auto& o : overlays) {
    if (o.nx < 2 || o.ny < 2 || o.values.size() < o.nx * o.ny) continue;
    if (ctx.pixels && ctx.pixels->size() != o.nx * o.ny) continue;
    draw_overlay_lines(canvas, ctx, o);
    if (!o.show_extrema) continue;
    const auto [highs, lows] = find_extrema(o);
    for (const auto& e : highs) draw_extremum(canvas, ctx, o, e, true);
    for (const auto& e : lows) draw_extremum(canvas, ctx, o, e, false);
  }
}

}  // namespace ombrix_render::render
