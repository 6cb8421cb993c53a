// Contour lines traced cell by cell straight onto the canvas, one value label
// per level, and the "H" and "L" marks of a field's highs and lows.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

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

// A pixel offset of the overlay's text at its scale.
std::int32_t scaled_px(std::int32_t px, float scale) {
  return saturating_cast<std::int32_t>(std::round(double(px) * double(scale)));
}

// The halo that sets text in `ink` off from any fill beneath it: white around
// dark ink, near-black around light ink, never a shade close to the ink's own
// (a dark halo round the dark H and L marks left them unreadable over dark fills).
Rgba halo_for(Rgba ink) {
  const double luma = 0.299 * ink.r + 0.587 * ink.g + 0.114 * ink.b;
  return luma < 128.0 ? Rgba{255, 255, 255, ink.a} : Rgba{16, 20, 28, ink.a};
}

// Text with a one-pixel (at scale 1) halo drawn round it first.
void draw_haloed(RgbaImage& canvas, const std::string& s, std::int32_t x, std::int32_t y, Rgba color,
                 std::uint32_t size_class, float scale) {
  const std::int32_t r = scaled_px(1, scale);
  const Rgba halo = halo_for(color);
  for (std::int32_t dx = -r; dx <= r; ++dx) {
    for (std::int32_t dy = -r; dy <= r; ++dy) {
      text::draw_text_inner(canvas, s, x + dx, y + dy, halo, size_class, false, scale);
    }
  }
  text::draw_text_inner(canvas, s, x, y, color, size_class, false, scale);
}

Point grid_position(const MapFrame& f, std::size_t i, std::size_t j, std::size_t nx, std::size_t ny) {
  const double x = double(i) / double(std::max<std::size_t>(nx - 1, 1)) * double(f.width - 1);
  const double y = (1.0 - double(j) / double(std::max<std::size_t>(ny - 1, 1))) * double(f.height - 1);
  return {x, y};
}

// The two values at each column of grid rows j and j + 1: the smallest and
// largest finite one (+inf and -inf when neither is), how many are finite, and
// whether both points have a pixel. A cell's four corners are the pairs of its
// two columns, so each point is looked at once per row of cells, in loops that
// vectorise, instead of once per corner; and each grid row is read once, its
// figures kept for the next row of cells.
class ColumnPairs {
 public:
  explicit ColumnPairs(std::size_t nx) : low(nx), high(nx), finite(nx), placed(nx), rows_{Row(nx), Row(nx)} {}

  // Rows of cells are read in ascending order.
  void read(const ContourOverlay& o, const ProjectedPixelTable* pixels, std::size_t j) {
    if (j == next_) {
      std::swap(rows_[0], rows_[1]);
    } else {
      rows_[0].read(o, pixels, j);
    }
    rows_[1].read(o, pixels, j + 1);
    next_ = j + 1;
    const Row& a = rows_[0];
    const Row& b = rows_[1];
    double* __restrict lo = low.data();
    double* __restrict hi = high.data();
    double* __restrict count = finite.data();
    double* __restrict both = placed.data();
    for (std::size_t i = 0; i < low.size(); ++i) {
      lo[i] = std::min(a.low[i], b.low[i]);
      hi[i] = std::max(a.high[i], b.high[i]);
      count[i] = a.finite[i] + b.finite[i];
      both[i] = a.placed[i] * b.placed[i];
    }
  }

  // Counts and flags are doubles too: loops that mix widths do not vectorise.
  std::vector<double> low, high, finite, placed;

 private:
  // One grid row's points: the value where finite (+inf and -inf in `low`
  // and `high` where not), whether it is, and whether the point has a pixel.
  struct Row {
    explicit Row(std::size_t nx) : low(nx), high(nx), finite(nx), placed(nx) {}

    void read(const ContourOverlay& o, const ProjectedPixelTable* pixels, std::size_t j) {
      constexpr double kInf = std::numeric_limits<double>::infinity();
      const std::size_t nx = o.nx;
      const double* v = &o.values[j * nx];
      double* __restrict lo = low.data();
      double* __restrict hi = high.data();
      double* __restrict count = finite.data();
      for (std::size_t i = 0; i < nx; ++i) {
        const bool f = v[i] - v[i] == 0.0;  // false for NaN and infinities
        lo[i] = f ? v[i] : kInf;
        hi[i] = f ? v[i] : -kInf;
        count[i] = f ? 1.0 : 0.0;
      }
      if (!pixels) {
        std::fill(placed.begin(), placed.end(), 1.0);
        return;
      }
      const PixelPos* p = &(*pixels)[j * nx];
      double* __restrict has_pixel = placed.data();
      for (std::size_t i = 0; i < nx; ++i) has_pixel[i] = p[i].present() ? 1.0 : 0.0;
    }

    std::vector<double> low, high, finite, placed;
  };

  Row rows_[2];
  std::size_t next_ = std::numeric_limits<std::size_t>::max();
};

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
  // The gap between levels that held the last searched cell's smallest value:
  // a neighbouring cell lying wholly inside that gap crosses no level, found
  // by two comparisons instead of two searches.
  constexpr double kInf = std::numeric_limits<double>::infinity();
  double gap_low = kInf, gap_high = -kInf;
  ColumnPairs pairs(nx);
  for (std::size_t j = 0; j + 1 < o.ny; ++j) {
    pairs.read(o, pixels, j);
    for (std::size_t i = 0; i + 1 < nx; ++i) {
      if (pairs.finite[i] + pairs.finite[i + 1] < 2 || pairs.placed[i] + pairs.placed[i + 1] < 2) continue;
      const double lo = std::min(pairs.low[i], pairs.low[i + 1]);
      const double hi = std::max(pairs.high[i], pairs.high[i + 1]);
      if (gap_low < lo && hi < gap_high) continue;
      const std::size_t k = j * nx + i;
      const auto first = std::lower_bound(lv.begin(), lv.end(), lo);
      gap_low = first == lv.begin() ? -kInf : *(first - 1);
      gap_high = first == lv.end() ? kInf : *first;
      const auto last = std::upper_bound(first, lv.end(), hi);
      for (auto it = first; it != last; ++it) lists[std::size_t(it - lv.begin())].push_back(std::uint32_t(k));
    }
  }
  return lists;
}

struct SegmentPen {
  RgbaImage& canvas;
  const MapFrame& frame;
  const ClipMask* mask;
  const ContourOverlay& overlay;
};

bool touches_mask(const ClipMask& mask, Point a, Point b) {
  for (double t : {0.0, 0.25, 0.5, 0.75, 1.0}) {
    if (mask_contains_local_pixel(mask, a.first + (b.first - a.first) * t, a.second + (b.second - a.second) * t)) {
      return true;
    }
  }
  return false;
}

// A level's label text and its size in pixels.
struct LevelLabel {
  std::string text;
  std::int32_t width = 0, height = 0;
};

LevelLabel level_label(const ContourOverlay& o, std::string label_text) {
  LevelLabel l{std::move(label_text)};
  l.width = std::int32_t(text::measure_text(l.text, 1, false, o.text_scale));
  l.height = saturating_cast<std::int32_t>(std::ceil(text::pixel_size(1, false, o.text_scale)));
  return l;
}

// Top-left corner of the label on segment a-b, in canvas pixels: centred on
// the segment's midpoint, a little above it.
std::pair<std::int32_t, std::int32_t> label_origin(const SegmentPen& pen, Point a, Point b, const LevelLabel& l) {
  const double mid_x = (a.first + b.first) / 2, mid_y = (a.second + b.second) / 2;
  const auto x = saturating_cast<std::int32_t>(std::trunc(mid_x + pen.frame.x)) - l.width / 2;
  const auto y = saturating_cast<std::int32_t>(std::trunc(mid_y + pen.frame.y)) - scaled_px(4, pen.overlay.text_scale);
  return {x, y};
}

// A label placed on its line, drawn once every line of the overlay is down.
struct PlacedLabel {
  std::size_t level = 0;  // index into the overlay's levels
  std::int32_t x = 0, y = 0;
};

// The canvas as it stood before an overlay's lines: a label opens a gap in
// the lines beneath it by putting these pixels back. Kept by each render
// thread from map to map, as a fresh canvas-sized copy costs page faults;
// the copy of a canvas larger than kKeptCanvasBytes is let go after its map,
// so one very large render does not hold its size on every render thread.
image::PixelBytes& canvas_before_lines() {
  thread_local image::PixelBytes pixels;
  return pixels;
}

// Holds a 2400 x 1800 canvas, or a 1200 x 900 one supersampled twice.
constexpr std::size_t kKeptCanvasBytes = std::size_t{32} << 20;

// Draws a label over its own gap: the lines under the text box (and a halo's
// width round it) are taken back to what lay beneath them, and the text goes
// on with a halo, so it reads on any fill and no line runs through it.
void draw_label_in_gap(RgbaImage& canvas, const image::PixelBytes& before, const ContourOverlay& o,
                       const LevelLabel& l, std::int32_t x, std::int32_t y) {
  const std::int32_t pad = scaled_px(2, o.text_scale);
  const std::int64_t x0 = std::max<std::int64_t>(std::int64_t{x} - pad, 0);
  const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{x} + l.width + pad, canvas.width);
  const std::int64_t y0 = std::max<std::int64_t>(std::int64_t{y} - pad / 2, 0);
  const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{y} + l.height + pad / 2, canvas.height);
  if (before.size() == canvas.pixels.size()) {
    for (std::int64_t row = y0; row < y1; ++row) {
      const std::size_t from = (std::size_t(row) * canvas.width + std::size_t(x0)) * 4;
      const std::size_t to = (std::size_t(row) * canvas.width + std::size_t(x1)) * 4;
      if (from < to) std::copy(before.begin() + std::ptrdiff_t(from), before.begin() + std::ptrdiff_t(to),
                               canvas.pixels.begin() + std::ptrdiff_t(from));
    }
  }
  draw_haloed(canvas, l.text, x, y, o.color, 1, o.text_scale);
}

// The text boxes of the labels an overlay has placed so far. Around a deep low or high the
// first stretch of each level's ring lies at the ring's top, one above another, so the labels
// of neighbouring levels would stack into one unreadable column: a level's label goes instead
// on a later stretch of its line whose box keeps clear of every label placed before it.
class PlacedBoxes {
 public:
  bool clear_of(std::int32_t x, std::int32_t y, const LevelLabel& l, std::int32_t gap) const {
    for (const Box& b : boxes_) {
      if (x < b.x1 + gap && b.x0 < x + l.width + gap && y < b.y1 + gap && b.y0 < y + l.height + gap) return false;
    }
    return true;
  }
  void add(std::int32_t x, std::int32_t y, const LevelLabel& l) { boxes_.push_back({x, y, x + l.width, y + l.height}); }

 private:
  struct Box {
    std::int32_t x0, y0, x1, y1;
  };
  std::vector<Box> boxes_;
};

// Whether the label on segment a-b keeps clear of the labels already placed.
bool label_clear(const SegmentPen& pen, Point a, Point b, const LevelLabel& l, const PlacedBoxes& placed) {
  const auto [x, y] = label_origin(pen, a, b, l);
  return placed.clear_of(x, y, l, std::max(l.height / 2, 1));
}

// Whether the label on segment a-b lies wholly in the frame and on the clip mask.
bool label_fits(const SegmentPen& pen, Point a, Point b, const LevelLabel& l) {
  const auto [x, y] = label_origin(pen, a, b, l);
  const double x0 = double(x) - pen.frame.x, y0 = double(y) - pen.frame.y;
  const double x1 = x0 + l.width - 1, y1 = y0 + l.height - 1;
  if (!(x0 >= 0 && y0 >= 0 && x1 < pen.frame.width && y1 < pen.frame.height)) return false;
  if (!pen.mask) return true;
  return mask_contains_local_pixel(*pen.mask, x0, y0) && mask_contains_local_pixel(*pen.mask, x1, y0) &&
         mask_contains_local_pixel(*pen.mask, x0, y1) && mask_contains_local_pixel(*pen.mask, x1, y1);
}

// Where a level's label goes when no single segment is long enough. On a grid
// of a pixel or less per cell every segment is short, so a level would go
// unlabelled however long its line: the drawn length of the level is summed
// per tile of the frame instead, and the first segment that takes a tile past
// the label length carries the label (it lies on the line, in a stretch that
// long), provided the label fits there whole.
class LabelTiles {
 public:
  explicit LabelTiles(const MapFrame& f)
      : columns_(f.width / kTile + 1), rows_(f.height / kTile + 1), drawn_(columns_ * rows_, 0.0) {}

  void start_level() {
    std::fill(drawn_.begin(), drawn_.end(), 0.0);
    found_.reset();
  }

  void add(const SegmentPen& pen, Point a, Point b, const LevelLabel& label, const PlacedBoxes& placed) {
    if (found_ || !std::isfinite(a.first + a.second + b.first + b.second)) return;
    const auto tile_of = [](double v, std::size_t count) {
      return std::min(static_cast<std::size_t>(std::clamp(v / kTile, 0.0, double(count - 1))), count - 1);
    };
    double& drawn = drawn_[tile_of((a.second + b.second) / 2, rows_) * columns_ + tile_of((a.first + b.first) / 2, columns_)];
    drawn += std::abs(b.first - a.first) + std::abs(b.second - a.second);
    if (drawn > kLabelMinManhattan && label_fits(pen, a, b, label) && label_clear(pen, a, b, label, placed)) {
      found_ = std::make_pair(a, b);
    }
  }

  const std::optional<std::pair<Point, Point>>& found() const { return found_; }

 private:
  static constexpr std::uint32_t kTile = 24;
  std::size_t columns_, rows_;
  std::vector<double> drawn_;
  std::optional<std::pair<Point, Point>> found_;
};

// Draws the segments of one cell that touch the mask and places the level's
// label on the first long enough drawn segment clear of the labels placed.
void draw_contour_segments_masked(const SegmentPen& pen, const CellCrossings& cell, const LevelLabel& label,
                                  const PlacedBoxes& placed, std::optional<std::pair<Point, Point>>& labelled,
                                  LabelTiles& tiles) {
  const auto& p = cell.points;
  const std::size_t segments = cell.count == 4 ? 2 : 1;
  for (std::size_t s = 0; s < segments; ++s) {
    const Point a = p[2 * s], b = p[2 * s + 1];
    if (pen.mask && !touches_mask(*pen.mask, a, b)) continue;
    draw::draw_line_aa_width(pen.canvas, pen.overlay.color, pen.overlay.width, a.first + pen.frame.x,
                             a.second + pen.frame.y, b.first + pen.frame.x, b.second + pen.frame.y);
    if (!pen.overlay.labels || labelled) continue;
    if (std::abs(b.first - a.first) + std::abs(b.second - a.second) <= kLabelMinManhattan) {
      tiles.add(pen, a, b, label, placed);
    } else if (label_clear(pen, a, b, label, placed)) {
      labelled = std::make_pair(a, b);
    }
  }
}

// `texts`: the level labels, when the overlay labels its lines.
void draw_overlay_lines(RgbaImage& canvas, const LayerContext& ctx, const ContourOverlay& o,
                        const std::vector<std::string>& texts) {
  const SegmentPen pen{canvas, ctx.frame, ctx.mask, o};
  const auto by_level = cells_by_level(o, ctx.pixels);
  LabelTiles tiles(o.labels ? ctx.frame : MapFrame{});
  std::vector<LevelLabel> labels;
  labels.reserve(o.levels.size());
  std::vector<PlacedLabel> placed;
  PlacedBoxes boxes;
  image::PixelBytes& before = canvas_before_lines();
  if (o.labels) before.assign(canvas.pixels.begin(), canvas.pixels.end());
  for (std::size_t li = 0; li < o.levels.size(); ++li) {
    const double level = o.levels[li];
    std::optional<std::pair<Point, Point>> labelled;
    tiles.start_level();
    labels.push_back(o.labels ? level_label(o, texts[li]) : LevelLabel{});
    const LevelLabel& label = labels.back();
    const auto visit = [&](std::size_t cell) {
      // A cell across the map's cut would draw its segment across the map:
      // the isoline breaks there instead.
      if (ctx.pixels && ctx.seam && crosses_seam(*ctx.seam, cell)) return;
      const auto crossings = contour_cell_intersections(ctx.frame, o, ctx.pixels, cell, level);
      if (crossings) draw_contour_segments_masked(pen, *crossings, label, boxes, labelled, tiles);
    };
    if (by_level) {
      for (std::uint32_t cell : (*by_level)[li]) visit(cell);
    } else {
      for (std::size_t j = 0; j + 1 < o.ny; ++j) {
        for (std::size_t i = 0; i + 1 < o.nx; ++i) visit(j * o.nx + i);
      }
    }
    if (!labelled) labelled = tiles.found();
    if (labelled) {
      const auto [x, y] = label_origin(pen, labelled->first, labelled->second, label);
      placed.push_back({li, x, y});
      boxes.add(x, y, label);
    }
  }
  // Drawn after every line of the overlay, so no later line crosses a label.
  for (const PlacedLabel& p : placed) draw_label_in_gap(canvas, before, o, labels[p.level], p.x, p.y);
  if (before.capacity() > kKeptCanvasBytes) image::PixelBytes().swap(before);
}

// ---- extrema ----

// Sums and counts of the finite values in windows of 11 along one line of
// `n` values (stride apart), for the centres 5 .. n - 6; a running window.
void window_sums(const double* in, std::size_t stride, std::size_t n, double* sum, std::uint32_t* count,
                 std::size_t out_stride) {
  if (n < 11) return;
  double s = 0.0;
  std::uint32_t c = 0;
  for (std::size_t k = 0; k < 11; ++k) {
    const double v = in[k * stride];
    if (std::isfinite(v)) s += v, ++c;
  }
  for (std::size_t centre = 5;; ++centre) {
    sum[centre * out_stride] = s;
    count[centre * out_stride] = c;
    if (centre + 6 >= n) break;
    const double out = in[(centre - 5) * stride], add = in[(centre + 6) * stride];
    if (std::isfinite(out)) s -= out, --c;
    if (std::isfinite(add)) s += add, ++c;
    if (c == 0) s = 0.0;  // an all-missing window restarts the sum exactly
  }
}

// The same running sums over a group of G rows of finite values only (every
// count is 11), the rows advanced together so that their additions overlap:
// each row's sums come from the same additions in the same order, so they are
// the same numbers.
template <std::size_t G>
void finite_window_sums(const double* in, std::size_t nx, double* sum) {
  double s[G];
  for (std::size_t g = 0; g < G; ++g) {
    s[g] = 0.0;
    for (std::size_t k = 0; k < 11; ++k) s[g] += in[g * nx + k];
  }
  for (std::size_t centre = 5;; ++centre) {
    for (std::size_t g = 0; g < G; ++g) sum[g * nx + centre] = s[g];
    if (centre + 6 >= nx) break;
    for (std::size_t g = 0; g < G; ++g) {
      s[g] -= in[g * nx + centre - 5];
      s[g] += in[g * nx + centre + 6];
    }
  }
}

// Buffers of the extrema search: kept by each render thread from map to map,
// since fresh grid-sized ones cost more in page faults than the search spends
// using them.
struct ExtremaScratch {
  std::vector<double> cur, next, sorted;
  std::vector<double> ring_sum;
  std::vector<std::uint32_t> ring_count;
  std::vector<double> col_sum;
  std::vector<std::uint64_t> col_count;
};

ExtremaScratch& extrema_scratch() {
  thread_local ExtremaScratch scratch;
  return scratch;
}

// The row window sums of one smoothing pass, made in order as the column
// window reaches them and kept only while it may still use them: the 11 rows
// it spans and the group of rows made ahead fit in 32, so a pass reads and
// writes a few rows' worth instead of a whole grid of sums. Every row's sums
// are the numbers a whole-grid table would hold.
class RowSumRing {
 public:
  static constexpr std::size_t kRows = 32, kGroup = 8;

  RowSumRing(const double* in, std::size_t nx, std::size_t ny, bool all_finite, ExtremaScratch& scratch)
      : in_(in), nx_(nx), ny_(ny), all_finite_(all_finite), sum_(scratch.ring_sum), count_(scratch.ring_count) {
    sum_.resize(kRows * nx);
    if (!all_finite) count_.resize(kRows * nx);
  }

  const double* sums(std::size_t row) {
    make_through(row);
    return &sum_[(row % kRows) * nx_];
  }
  const std::uint32_t* counts(std::size_t row) {
    make_through(row);
    return &count_[(row % kRows) * nx_];
  }

 private:
  // Groups start at multiples of kGroup, which divides kRows, so a group's
  // rows sit side by side in the ring.
  void make_through(std::size_t row) {
    while (made_ <= row) {
      const std::size_t r = made_;
      if (all_finite_ && r + kGroup <= ny_) {
        finite_window_sums<kGroup>(&in_[r * nx_], nx_, &sum_[(r % kRows) * nx_]);
        made_ += kGroup;
        continue;
      }
      const std::size_t end = std::min(r + kGroup, ny_);
      for (std::size_t k = r; k < end; ++k) {
        double* sum = &sum_[(k % kRows) * nx_];
        if (all_finite_) {
          finite_window_sums<1>(&in_[k * nx_], nx_, sum);
        } else {
          window_sums(&in_[k * nx_], 1, nx_, sum, &count_[(k % kRows) * nx_], 1);
        }
      }
      made_ = end;
    }
  }

  const double* in_;
  std::size_t nx_, ny_;
  bool all_finite_;
  std::vector<double>& sum_;
  std::vector<std::uint32_t>& count_;
  std::size_t made_ = 0;
};

// Whether no value is NaN or infinite: x * 0 is zero for a finite x and NaN
// otherwise, and a sum of zeros stays zero. Eight sums side by side make a
// loop that vectorises; the whole buffer is read, as a field with missing
// values is the rare case.
bool every_value_finite(const double* v, std::size_t n) {
  double sums[8] = {};
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    for (std::size_t l = 0; l < 8; ++l) sums[l] += v[i + l] * 0.0;
  }
  for (; i < n; ++i) sums[0] += v[i] * 0.0;
  double total = 0.0;
  for (const double s : sums) total += s;
  return total == 0.0;
}

// Three passes of the 11 x 11 mean of finite values over the interior points:
// running sums along each row, then running sums of those down the columns,
// kept for all columns at once so the grid is read row by row. A pass over
// finite values alone (the usual field) skips the counting. The result lives
// in the scratch's `cur`.
// The points of rows [5, ny - 5) and columns [5, nx - 5), the ones a pass
// smooths, are written by every pass; the others keep their values.
void copy_border(const double* from, std::vector<double>& to, std::size_t nx, std::size_t ny) {
  to.resize(nx * ny);
  for (std::size_t r = 0; r < ny; ++r) {
    const double* row = from + r * nx;
    double* dst = to.data() + r * nx;
    if (r < 5 || r + 5 >= ny || nx < 10) {
      std::copy(row, row + nx, dst);
    } else {
      std::copy(row, row + 5, dst);
      std::copy(row + nx - 5, row + nx, dst + nx - 5);
    }
  }
}

// One pass of the 11 x 11 box mean over the finite values of `in` into the
// interior of `out`; whether every value of `out` is finite. `all_finite`
// says so of `in`, whose border `out` shares: the interior rows are then
// checked while they are made, instead of reading `out` again.
bool smoothing_pass(const double* in, double* out, std::size_t nx, std::size_t ny, bool all_finite,
                    ExtremaScratch& scratch) {
  std::vector<double>& col_sum = scratch.col_sum;
  std::vector<std::uint64_t>& col_count = scratch.col_count;
  col_sum.assign(nx, 0.0);
  col_count.assign(nx, 0);
  bool out_finite = true;
  RowSumRing rows(in, nx, ny, all_finite, scratch);
  for (std::size_t r = 0; r < std::min<std::size_t>(11, ny); ++r) {
    const double* sum = rows.sums(r);
    for (std::size_t c = 5; c + 5 < nx; ++c) col_sum[c] += sum[c];
    if (all_finite) continue;
    const std::uint32_t* count = rows.counts(r);
    for (std::size_t c = 5; c + 5 < nx; ++c) col_count[c] += count[c];
  }
  for (std::size_t r = 5; r + 5 < ny; ++r) {
    if (all_finite) {  // every count is 121: one divisor, and the loop vectorises
      for (std::size_t c = 5; c + 5 < nx; ++c) out[r * nx + c] = col_sum[c] / 121.0;
      // A sum of 121 finite values can still overflow.
      if (nx > 10) out_finite = out_finite && every_value_finite(&col_sum[5], nx - 10);
    } else {
      for (std::size_t c = 5; c + 5 < nx; ++c) {
        out[r * nx + c] = col_count[c] > 0 ? col_sum[c] / double(col_count[c]) : in[r * nx + c];
      }
    }
    if (r + 6 >= ny) break;
    const double* add = rows.sums(r + 6);
    const double* drop = rows.sums(r - 5);
    for (std::size_t c = 5; c + 5 < nx; ++c) col_sum[c] += add[c] - drop[c];
    if (all_finite) continue;
    const std::uint32_t* add_count = rows.counts(r + 6);
    const std::uint32_t* drop_count = rows.counts(r - 5);
    for (std::size_t c = 5; c + 5 < nx; ++c) {
      col_count[c] += add_count[c];
      col_count[c] -= drop_count[c];
      if (col_count[c] == 0) col_sum[c] = 0.0;
    }
  }
  return all_finite ? out_finite : every_value_finite(out, nx * ny);
}

// Three passes: the first reads the values themselves, the others go back
// and forth between the two buffers, so the field is never copied whole.
const std::vector<double>& smoothed_field(const ContourOverlay& o, ExtremaScratch& scratch) {
  const std::size_t nx = o.nx, ny = o.ny;
  copy_border(o.values.data(), scratch.cur, nx, ny);
  copy_border(o.values.data(), scratch.next, nx, ny);
  bool finite = every_value_finite(o.values.data(), nx * ny);
  finite = smoothing_pass(o.values.data(), scratch.next.data(), nx, ny, finite, scratch);
  finite = smoothing_pass(scratch.next.data(), scratch.cur.data(), nx, ny, finite, scratch);
  smoothing_pass(scratch.cur.data(), scratch.next.data(), nx, ny, finite, scratch);
  return scratch.next;
}

// Window extremes along n positions by the van Herk / Gil-Werman block method:
// prefix and suffix extremes within blocks of w = 2 radius + 1 positions, the
// window [lo, hi] being the suffix from lo and the prefix to hi. Each position
// is a lane of `lanes` values (a row of the grid), so columns are handled as
// lanes of consecutive rows and the grid is read row by row. A non-zero
// kLanes fixes the lane count at compile time (rows are single lanes, and
// the lane loops then fold away).
template <std::size_t kLanes = 0, class Pick>
void block_extremes(const double* __restrict in, std::size_t n, std::size_t lane_count, std::size_t radius,
                    double* __restrict out,
                    std::vector<double>& prefix, std::vector<double>& suffix, Pick pick) {
  const std::size_t lanes = kLanes != 0 ? kLanes : lane_count;
  const std::size_t w = 2 * radius + 1;
  prefix.resize(n * lanes);
  suffix.resize(n * lanes);
  // Positions within their blocks (i % w) are counted, not divided for.
  const auto next = [w](std::size_t phase) { return phase + 1 == w ? 0 : phase + 1; };
  for (std::size_t i = 0, phase = 0; i < n; ++i, phase = next(phase)) {
    const double* v = in + i * lanes;
    double* __restrict p = &prefix[i * lanes];
    if (phase == 0) {
      std::copy(v, v + lanes, p);
    } else {
      const double* __restrict before = p - lanes;
      for (std::size_t l = 0; l < lanes; ++l) p[l] = pick(before[l], v[l]);
    }
  }
  for (std::size_t i = n, phase = n == 0 ? 0 : (n - 1) % w; i-- > 0; phase = phase == 0 ? w - 1 : phase - 1) {
    const double* v = in + i * lanes;
    double* __restrict q = &suffix[i * lanes];
    if (i + 1 == n || phase == w - 1) {
      std::copy(v, v + lanes, q);
    } else {
      const double* __restrict after = q + lanes;
      for (std::size_t l = 0; l < lanes; ++l) q[l] = pick(after[l], v[l]);
    }
  }
  // lo moves one position a step once i passes radius; hi - lo < w, so the
  // window spans two blocks exactly when lo % w + (hi - lo) reaches w.
  for (std::size_t i = 0, lo_phase = 0; i < n; ++i) {
    const std::size_t lo = i >= radius ? i - radius : 0;
    const std::size_t hi = std::min(i + radius, n - 1);
    if (i > radius) lo_phase = next(lo_phase);
    double* d = out + i * lanes;
    const double* q = &suffix[lo * lanes];
    const double* p = &prefix[hi * lanes];
    if (lo_phase + (hi - lo) >= w) {
      for (std::size_t l = 0; l < lanes; ++l) d[l] = pick(q[l], p[l]);
    } else if (lo_phase == 0) {  // inside one block from its start
      std::copy(p, p + lanes, d);
    } else {  // inside the last block, clipped at the end
      std::copy(q, q + lanes, d);
    }
  }
}

}  // namespace

std::vector<double> window_extreme(const std::vector<double>& s, std::size_t nx, std::size_t ny, std::size_t R,
                                   bool maximum) {
  // NaN never wins: it enters as the neutral value, so a window of NaN alone
  // reports -inf (+inf), and the picks below are plain comparisons.
  const double neutral = maximum ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  std::vector<double> src(s.size());
  for (std::size_t k = 0; k < s.size(); ++k) src[k] = s[k] != s[k] ? neutral : s[k];
  if (nx == 0 || ny == 0 || s.size() < nx * ny) return src;
  std::vector<double> rows(s.size()), prefix, suffix;
  const auto run = [&](auto pick) {
    for (std::size_t r = 0; r < ny; ++r) {
      block_extremes<1>(&src[r * nx], nx, 1, R, &rows[r * nx], prefix, suffix, pick);
    }
    block_extremes(rows.data(), ny, nx, R, src.data(), prefix, suffix, pick);
  };
  if (maximum) {
    run([](double a, double b) { return a < b ? b : a; });
  } else {
    run([](double a, double b) { return b < a ? b : a; });
  }
  return src;
}

namespace {

// Whether a point holds the largest (smallest) finite value of the smoothed
// field in the window of `radius` rows and columns around it, clipped at the
// edges: the test window_extreme(...)[k] <= s[k] (>= for lows), answered for
// the few points that are asked. Such a point is no smaller than its eight
// neighbours, and a smoothed field has few of those, so each is checked over
// its window directly, stopping at the first larger value. A field with wide
// flat stretches can have many; once the direct checks have cost about as
// much as the whole-grid sweep, the sweep is made and answers the rest.
class WindowPeakTest {
 public:
  WindowPeakTest(const std::vector<double>& s, std::size_t nx, std::size_t ny, std::size_t radius, bool maximum)
      : s_(s), nx_(nx), ny_(ny), radius_(radius), maximum_(maximum), budget_(4 * nx * ny) {}

  // (row, column) an interior point (at least one point from every edge) with a finite value.
  bool operator()(std::size_t r, std::size_t c) {
    const std::size_t k = r * nx_ + c;
    const double v = s_[k];
    if (!swept_.empty()) return maximum_ ? swept_[k] <= v : swept_[k] >= v;
    for (const std::size_t n : {k - nx_ - 1, k - nx_, k - nx_ + 1, k - 1, k + 1, k + nx_ - 1, k + nx_, k + nx_ + 1}) {
      if (beats(s_[n], v)) return false;
    }
    const std::size_t r0 = r >= radius_ ? r - radius_ : 0, r1 = std::min(r + radius_, ny_ - 1);
    const std::size_t c0 = c >= radius_ ? c - radius_ : 0, c1 = std::min(c + radius_, nx_ - 1);
    const std::size_t cost = (r1 - r0 + 1) * (c1 - c0 + 1);
    if (cost > budget_) {
      swept_ = window_extreme(s_, nx_, ny_, radius_, maximum_);
      return (*this)(r, c);
    }
    budget_ -= cost;
    for (std::size_t rr = r0; rr <= r1; ++rr) {
      const double* row = &s_[rr * nx_];
      for (std::size_t cc = c0; cc <= c1; ++cc) {
        if (beats(row[cc], v)) return false;
      }
    }
    return true;
  }

 private:
  // NaN never beats anything, as in window_extreme.
  bool beats(double other, double v) const { return maximum_ ? other > v : other < v; }

  const std::vector<double>& s_;
  std::size_t nx_, ny_, radius_;
  bool maximum_;
  std::size_t budget_;
  std::vector<double> swept_;
};

struct Thresholds {
  double low, high;
};

// The 20th and 90th percentile positions (n / 5 and 9 n / 10 of the n finite
// values in ascending order), selected in a copy of the finite values.
std::optional<Thresholds> percentile_thresholds(const ContourOverlay& o, ExtremaScratch& scratch) {
  std::vector<double>& finite = scratch.sorted;
  // Every value is written and only the finite ones are kept: no branch to mispredict.
  finite.resize(o.nx * o.ny);
  std::size_t kept = 0;
  for (std::size_t k = 0; k < o.nx * o.ny; ++k) {
    const double v = o.values[k];
    finite[kept] = v;
    kept += std::abs(v) <= std::numeric_limits<double>::max();
  }
  finite.resize(kept);
  if (finite.empty()) return std::nullopt;
  const std::size_t n = finite.size();
  const auto low_at = finite.begin() + std::ptrdiff_t(n / 5);
  std::nth_element(finite.begin(), low_at, finite.end());
  const double low = *low_at;
  // Everything after the low position is at least as large, so the high
  // position is found in that part alone.
  const auto high_at = finite.begin() + std::ptrdiff_t(9 * n / 10);
  std::nth_element(low_at, high_at, finite.end());
  const double high = *high_at;
  return Thresholds{low, high};
}

void draw_extremum(RgbaImage& canvas, const LayerContext& ctx, const ContourOverlay& o, const ExtremumCandidate& e,
                   const std::vector<std::string>& level_texts, bool high) {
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
  const float scale = o.text_scale;
  draw_haloed(canvas, high ? "H" : "L", X, Y - scaled_px(8, scale), color, 2, scale);
  draw_haloed(canvas, text::value_label(e.value, level_texts), X - scaled_px(8, scale), Y + scaled_px(14, scale), color,
              1, scale);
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
    // A corner on the level counts as above it, in every cell that shares it:
    // a cell then has 0, 2 or 4 crossings, and the crossing through such a
    // corner is the corner itself in each cell, so neighbouring cells' segments
    // meet there instead of leaving a gap wherever a level passes exactly
    // through a grid point.
    if ((va >= level) == (vb >= level)) continue;
    Point p;
    if (va == level) {
      p = pos[a];
    } else if (vb == level) {
      p = pos[b];
    } else if (std::abs(vb - va) < 1e-12) {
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
  ExtremaScratch& scratch = extrema_scratch();
  const auto thresholds = percentile_thresholds(o, scratch);
  if (!thresholds) return {};
  const std::vector<double>& s = smoothed_field(o, scratch);
  const std::size_t R = std::clamp<std::size_t>(ny / 10, 10, 30);
  const std::size_t M = std::max<std::size_t>(ny / 15, 8);
  WindowPeakTest is_high(s, nx, ny, R, true), is_low(s, nx, ny, R, false);
  for (std::size_t r = M; r + M < ny; ++r) {
    for (std::size_t c = M; c + M < nx; ++c) {
      const std::size_t k = r * nx + c;
      const double raw = o.values[k];
      // The smoothing passes over an infinite value, so its point can sit on
      // a smoothed peak; a mark there would name no number.
      if (!std::isfinite(s[k]) || !std::isfinite(raw)) continue;
      if (raw > thresholds->high && is_high(r, c)) highs.push_back({r, c, raw});
      if (raw < thresholds->low && is_low(r, c)) lows.push_back({r, c, raw});
    }
  }
  return {thin_extrema(highs, kExtremaSeparation), thin_extrema(lows, kExtremaSeparation)};
}

void draw_contour_overlays(RgbaImage& canvas, const LayerContext& ctx, const std::vector<ContourOverlay>& overlays) {
  for (const auto& o : overlays) {
    if (o.nx < 2 || o.ny < 2 || o.values.size() < o.nx * o.ny) continue;
    if (ctx.pixels && ctx.pixels->size() != o.nx * o.ny) continue;
    // Texts chosen over the whole level list, so levels one decimal cannot tell
    // apart (0.05 and 0.1 of precipitation) are labelled with their own values,
    // and highs and lows read to the same precision (a high of 0.04 is not "0").
    const std::vector<std::string> level_texts =
        o.labels || o.show_extrema ? text::level_labels(o.levels) : std::vector<std::string>{};
    draw_overlay_lines(canvas, ctx, o, level_texts);
    if (!o.show_extrema) continue;
    const auto [highs, lows] = find_extrema(o);
    for (const auto& e : highs) draw_extremum(canvas, ctx, o, e, level_texts, true);
    for (const auto& e : lows) draw_extremum(canvas, ctx, o, e, level_texts, false);
  }
}

}  // namespace ombrix_render::render
