#include "render/pixel_coverage.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "image/row_bands.hpp"
#include "ombrix_render/rasterize.hpp"
#include "rasterize/colour_bins.hpp"
#include "rasterize/covered_pixels.hpp"
#include "render/centre_test.hpp"

namespace ombrix_render::render {
namespace {

constexpr std::size_t kMaxIndex = std::numeric_limits<std::uint32_t>::max();

struct Corners {
  std::size_t a, b, c;
};

Corners triangle_corners(std::uint32_t triangle, std::size_t nx) {
  const std::size_t a = triangle >> 1;
  if (triangle & 1u) return {a, a + nx + 1, a + nx};
  return {a, a + 1, a + nx + 1};
}

}  // namespace

std::optional<PixelCoverage> pixel_coverage(const ProjectedPixelTable& px, const SeamCells& seam, std::size_t ny,
                                            std::size_t nx, std::uint32_t width, std::uint32_t height) {
  if (nx < 2 || ny < 2 || px.size() != nx * ny || nx * ny > kMaxIndex / 2) return std::nullopt;
  const std::size_t pixels = std::size_t{width} * height;
  if (pixels >= kMaxIndex) return std::nullopt;
  // (pixel, triangle) in drawing order, then grouped by pixel keeping that order.
  // Grid triangles seldom overlap, so about one per covered pixel: room for one
  // per pixel spares the list its growing copies.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> hits;
  hits.reserve(pixels);
  bool overflow = false;
  rasterize::for_each_grid_triangle(
      nx, ny, [&](std::size_t k) { return px[k].present(); }, [&](std::size_t k) { return crosses_seam(seam, k); },
      [&](std::size_t a, std::size_t b, std::size_t c) {
        if (!may_cover_pixel_centre(px[a].x, px[a].y, px[b].x, px[b].y, px[c].x, px[c].y)) return;
        const auto triangle = std::uint32_t(2 * a + (b == a + 1 ? 0 : 1));
        rasterize::for_each_covered_centre(
            width, height, {px[a].x, px[a].y}, {px[b].x, px[b].y}, {px[c].x, px[c].y},
            [&](std::uint32_t col, std::uint32_t row, const rasterize::CentreWeights&) {
              hits.emplace_back(row * width + col, triangle);
            });
        overflow = overflow || hits.size() >= kMaxIndex;
      });
  if (overflow) return std::nullopt;
  PixelCoverage out;
  out.width = width;
  out.height = height;
  out.start.assign(pixels + 1, 0);
  for (const auto& h : hits) ++out.start[h.first + 1];
  for (std::size_t p = 0; p < pixels; ++p) out.start[p + 1] += out.start[p];
  // start[p + 1] is where pixel p's triangles end. Placed from the last hit
  // back, each pixel's triangles keep their order and start[p + 1] ends at
  // where they begin, which is start[p] once shifted down by one.
  out.triangles.resize(hits.size());
  for (auto h = hits.rbegin(); h != hits.rend(); ++h) out.triangles[--out.start[h->first + 1]] = h->second;
  std::copy(out.start.begin() + 1, out.start.end(), out.start.begin());
  out.start[pixels] = std::uint32_t(hits.size());
  return out;
}

namespace {

// A triangle of the grid as the fill weighs its pixels: placed once (when its
// corners are finite and it is not degenerate) and its corner values, for the
// pixels after the first it covers.
struct FillTriangle {
  std::uint32_t id = std::numeric_limits<std::uint32_t>::max();
  bool fills = false;
  // Every pixel the triangle covers takes `colour`: see uniform_colour.
  bool uniform = false;
  color::Rgba colour{};
  rasterize::PlacedTriangle placed;
  double va = 0, vb = 0, vc = 0;
};

// Triangles whose squared extent is at most this many times their doubled
// area (all but slivers) weigh their pixels to within about 1e-9 of the exact
// weights, whose sum is one.
constexpr double kPlainShape = 1e6;

// The colour of every pixel a placed triangle covers, when its corner values
// lie so far inside one bin of the colour map that no value interpolated at a
// covered pixel can leave it. A covered pixel's weights are each at least
// -1e-6 and, for a triangle of plain shape, sum to one within 1e-8, so its
// value lies within 1e-7 x (|low| + |high|) + 3e-6 x (high - low) of the corner
// values' range [low, high]; the margin taken is ten times that. Such a pixel
// gets the colour the weighed value would give, without weighing it.
std::optional<color::Rgba> uniform_colour(const FillTriangle& t, rasterize::ColourBins& colour_of) {
  const auto& [p0, p1, p2, inv_d] = t.placed;
  const double extent = std::max({p0.x, p1.x, p2.x}) - std::min({p0.x, p1.x, p2.x}) +
                        std::max({p0.y, p1.y, p2.y}) - std::min({p0.y, p1.y, p2.y}) + 1.0;
  if (!(extent * extent * std::abs(inv_d) <= kPlainShape)) return std::nullopt;
  const double low = std::min({t.va, t.vb, t.vc});
  const double high = std::max({t.va, t.vb, t.vc});
  const double margin = 1e-6 * (std::abs(low) + std::abs(high)) + 3e-5 * (high - low);
  return colour_of.colour_across(low - margin, high + margin);
}

// The triangles met lately along a band's rows, one slot per triangle number
// modulo the slot count. Neighbouring pixels mostly share a triangle or the
// other half of its cell, and a zoomed-in map's triangle covers several rows
// of pixels: with room for about a row of pixels' triangles, each grid triangle
// is placed about once per band rather than once per pixel row it covers.
class RecentTriangles {
 public:
  RecentTriangles(const ProjectedPixelTable& px, std::span<const double> values, std::size_t nx,
                  rasterize::ColourBins& colour_of)
      : px_(px), values_(values), nx_(nx), colour_of_(colour_of), slots_(thread_slots()) {
    for (FillTriangle& slot : slots_) slot.id = kNone;
  }

  const FillTriangle& get(std::uint32_t id) {
    FillTriangle& slot = slots_[id % kSlots];
    if (slot.id != id) place(slot, id);
    return slot;
  }

 private:
  static constexpr std::uint32_t kSlots = 4096;
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

  // A band runs start to end on one thread and starts no other work there, so
  // the thread's slots serve one band at a time.
  static std::span<FillTriangle> thread_slots() {
    thread_local std::vector<FillTriangle> slots(kSlots);
    return slots;
  }

  void place(FillTriangle& slot, std::uint32_t id) {
    slot.id = id;
    slot.fills = false;
    slot.uniform = false;
    const auto [a, b, c] = triangle_corners(id, nx_);
    slot.va = values_[a];
    slot.vb = values_[b];
    slot.vc = values_[c];
    if (!std::isfinite(slot.va) || !std::isfinite(slot.vb) || !std::isfinite(slot.vc)) return;
    const auto t = rasterize::place_triangle({px_[a].x, px_[a].y}, {px_[b].x, px_[b].y}, {px_[c].x, px_[c].y});
    if (!t) return;
    slot.placed = *t;
    slot.fills = true;
    if (const auto colour = uniform_colour(slot, colour_of_)) {
      slot.uniform = true;
      slot.colour = *colour;
    }
  }

  const ProjectedPixelTable& px_;
  std::span<const double> values_;
  std::size_t nx_;
  rasterize::ColourBins& colour_of_;
  std::span<FillTriangle> slots_;
};

}  // namespace

void rasterize_covered_values(image::RgbaImage& raster, const PixelCoverage& coverage, const ProjectedPixelTable& px,
                              std::span<const double> values, std::size_t nx, const colormap::LeveledColormap& cmap) {
  if (raster.width != coverage.width || raster.height != coverage.height) return;
  image::for_each_row_band(coverage.height, coverage.width, [&](std::uint32_t first, std::uint32_t end) {
    rasterize::ColourBins colour_of(cmap);
    RecentTriangles recent(px, values, nx, colour_of);
    for (std::uint32_t row = first; row < end; ++row) {
      for (std::uint32_t col = 0; col < coverage.width; ++col) {
        const std::size_t p = std::size_t{row} * coverage.width + col;
        // The last triangle that would have painted the pixel is the one whose paint is left.
        for (std::uint32_t e = coverage.start[p + 1]; e-- > coverage.start[p];) {
          const FillTriangle& t = recent.get(coverage.triangles[e]);
          if (!t.fills) continue;
          const color::Rgba colour =
              t.uniform ? t.colour
                        : colour_of(rasterize::interpolated_value(rasterize::centre_weights(t.placed, col, row), t.va,
                                                                  t.vb, t.vc));
          if (colour.a == 0) continue;
          rasterize::put_pixel(raster.at(col, row), colour);
          break;
        }
      }
    }
  });
}

}  // namespace ombrix_render::render
