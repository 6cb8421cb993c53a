#include "render/pixel_coverage.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include <oneapi/tbb/task_arena.h>

#include "image/row_bands.hpp"
#include "ombrix_render/rasterize.hpp"
#include "rasterize/colour_bins.hpp"
#include "rasterize/covered_pixels.hpp"
#include "render/banded_triangles.hpp"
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

// Triangles whose squared extent is at most this many times their doubled
// area (all but slivers) weigh their pixels to within about 1e-9 of the exact
// weights, whose sum is one.
constexpr double kPlainShape = 1e6;

bool plain_shape(const rasterize::PlacedTriangle& t) {
  const auto& [p0, p1, p2, inv_d] = t;
  const double extent = std::max({p0.x, p1.x, p2.x}) - std::min({p0.x, p1.x, p2.x}) +
                        std::max({p0.y, p1.y, p2.y}) - std::min({p0.y, p1.y, p2.y}) + 1.0;
  return extent * extent * std::abs(inv_d) <= kPlainShape;
}

std::optional<rasterize::PlacedTriangle> place_grid_triangle(const ProjectedPixelTable& px, std::uint32_t triangle,
                                                             std::size_t nx) {
  const auto [a, b, c] = triangle_corners(triangle, nx);
  return rasterize::place_triangle({px[a].x, px[a].y}, {px[b].x, px[b].y}, {px[c].x, px[c].y});
}

// The shape bits of a cell's two triangles.
std::uint8_t cell_shape(const ProjectedPixelTable& px, std::size_t top_left, std::size_t nx) {
  std::uint8_t bits = 0;
  for (const std::uint32_t half : {0u, 1u}) {
    const auto t = place_grid_triangle(px, std::uint32_t(2 * top_left + half), nx);
    if (!t) continue;
    bits |= PixelCoverage::kPlaced << (2 * half);
    if (plain_shape(*t)) bits |= PixelCoverage::kPlain << (2 * half);
  }
  return bits;
}

}  // namespace

std::optional<PixelCoverage> pixel_coverage(const ProjectedPixelTable& px, const SeamCells& seam, std::size_t ny,
                                            std::size_t nx, std::uint32_t width, std::uint32_t height) {
  constexpr std::size_t kMaxCells = std::size_t{PixelCoverage::kShared} / 2;
  if (nx < 2 || ny < 2 || px.size() != nx * ny || nx * ny > kMaxCells) return std::nullopt;
  const std::size_t pixels = std::size_t{width} * height;
  if (pixels >= kMaxIndex) return std::nullopt;
  PixelCoverage out;
  out.width = width;
  out.height = height;
  out.pixel.assign(pixels, PixelCoverage::kNone);
  // A band's pixels met again by a later triangle, in drawing order: each band
  // touches only its own rows, so the bands fill the pixels side by side and
  // keep their own lists of these.
  const std::size_t bands = (std::size_t{height} + banded_detail::kBandRows - 1) / banded_detail::kBandRows;
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> again(std::max<std::size_t>(bands, 1));
  out.shape.assign(nx * ny, 0);
  // The walk waits for its bands: isolated, this thread takes up none of the
  // pool's other work (another map waiting for this very coverage) meanwhile.
  oneapi::tbb::this_task_arena::isolate([&] {
    oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<std::size_t>(0, ny - 1, 16), [&](const auto& rows) {
      for (std::size_t j = rows.begin(); j != rows.end(); ++j) {
        for (std::size_t i = 0; i + 1 < nx; ++i) out.shape[j * nx + i] = cell_shape(px, j * nx + i, nx);
      }
    });
    for_each_grid_triangle_in_bands(
        px, seam, nx, ny, height, [&](std::size_t a, std::size_t b, std::size_t c, rasterize::RowSpan rows) {
          if (!may_cover_pixel_centre(px[a].x, px[a].y, px[b].x, px[b].y, px[c].x, px[c].y)) return;
          const auto triangle = std::uint32_t(2 * a + (b == a + 1 ? 0 : 1));
          auto& met_again = again[rows.first / banded_detail::kBandRows];
          rasterize::for_each_covered_centre_in_rows(
              width, height, rows, {px[a].x, px[a].y}, {px[b].x, px[b].y}, {px[c].x, px[c].y},
              [&](std::uint32_t col, std::uint32_t row, const rasterize::CentreWeights&) {
                const std::uint32_t p = row * width + col;
                if (out.pixel[p] == PixelCoverage::kNone) {
                  out.pixel[p] = triangle;
                } else {
                  met_again.emplace_back(p, triangle);
                }
              });
        });
  });
  // Each pixel covered more than once gets its list: the first triangle, then
  // the later ones in the order they came.
  for (auto& band : again) {
    std::stable_sort(band.begin(), band.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (std::size_t k = 0; k < band.size();) {
      const std::uint32_t p = band[k].first;
      std::size_t end = k;
      while (end < band.size() && band[end].first == p) ++end;
      const std::size_t o = out.shared.size();
      if (o + (end - k) + 2 >= PixelCoverage::kShared) return std::nullopt;
      out.shared.push_back(std::uint32_t(end - k + 1));
      out.shared.push_back(out.pixel[p]);
      for (; k < end; ++k) out.shared.push_back(band[k].second);
      out.pixel[p] = PixelCoverage::kShared | std::uint32_t(o);
    }
  }
  return out;
}

namespace {

// A triangle of the grid as the fill weighs its pixels: placed once (when its
// corners are finite and it is not degenerate) and its corner values, for the
// pixels after the first it covers.
struct FillTriangle {
  // The band's number on its thread (upper 32 bits) and the triangle's number.
  std::uint64_t key = std::numeric_limits<std::uint64_t>::max();
  bool fills = false;
  // Every pixel the triangle covers takes `colour`: see uniform_colour.
  bool uniform = false;
  color::Rgba colour{};
  rasterize::PlacedTriangle placed;
  double va = 0, vb = 0, vc = 0;
};

// The colour of every pixel a placed triangle of plain shape covers, when its
// corner values lie so far inside one bin of the colour map that no value
// interpolated at a covered pixel can leave it. A covered pixel's weights are
// each at least -1e-6 and, for a triangle of plain shape, sum to one within
// 1e-8, so its value lies within 1e-7 x (|low| + |high|) + 3e-6 x (high - low)
// of the corner values' range [low, high]; the margin taken is ten times that.
// Such a pixel gets the colour the weighed value would give, without weighing it.
std::optional<color::Rgba> uniform_colour(const FillTriangle& t, rasterize::ColourBins& colour_of) {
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
  RecentTriangles(const ProjectedPixelTable& px, std::span<const std::uint8_t> shape, std::span<const double> values,
                  std::size_t nx, rasterize::ColourBins& colour_of)
      : px_(px), shape_(shape), values_(values), nx_(nx), colour_of_(colour_of), slots_(thread_slots()) {
    // Slots filled by an earlier band (of this map or another) carry that
    // band's number, so none is taken for this band's: the slots need no
    // clearing. After 2^32 bands a thread's slots are cleared once.
    std::uint32_t& band = thread_band();
    if (++band == 0) {
      for (FillTriangle& slot : slots_) slot.key = std::numeric_limits<std::uint64_t>::max();
      band = 1;
    }
    band_ = std::uint64_t{band} << 32;
  }

  const FillTriangle& get(std::uint32_t id) {
    FillTriangle& slot = slots_[id % kSlots];
    if (slot.key != (band_ | id)) place(slot, id);
    return slot;
  }

 private:
  static constexpr std::uint32_t kSlots = 4096;

  // A band runs start to end on one thread and starts no other work there, so
  // the thread's slots serve one band at a time.
  static std::span<FillTriangle> thread_slots() {
    thread_local std::vector<FillTriangle> slots(kSlots);
    return slots;
  }
  static std::uint32_t& thread_band() {
    thread_local std::uint32_t band = 0;
    return band;
  }

  void place(FillTriangle& slot, std::uint32_t id) {
    slot.key = band_ | id;
    slot.fills = false;
    slot.uniform = false;
    const auto [a, b, c] = triangle_corners(id, nx_);
    slot.va = values_[a];
    slot.vb = values_[b];
    slot.vc = values_[c];
    if (!std::isfinite(slot.va) || !std::isfinite(slot.vb) || !std::isfinite(slot.vc)) return;
    const unsigned bits = unsigned{shape_[a]} >> (2 * (id & 1u));
    if (!(bits & PixelCoverage::kPlaced)) return;
    slot.fills = true;
    if (bits & PixelCoverage::kPlain) {
      if (const auto colour = uniform_colour(slot, colour_of_)) {
        // Its pixels are not weighed, so the triangle need not be placed.
        slot.uniform = true;
        slot.colour = *colour;
        return;
      }
    }
    slot.placed = *place_grid_triangle(px_, id, nx_);
  }

  const ProjectedPixelTable& px_;
  std::span<const std::uint8_t> shape_;
  std::span<const double> values_;
  std::size_t nx_;
  rasterize::ColourBins& colour_of_;
  std::span<FillTriangle> slots_;
  std::uint64_t band_ = 0;
};

}  // namespace

void rasterize_covered_values(image::RgbaImage& raster, const PixelCoverage& coverage, const ProjectedPixelTable& px,
                              std::span<const double> values, std::size_t nx, const colormap::LeveledColormap& cmap) {
  if (raster.width != coverage.width || raster.height != coverage.height) return;
  image::for_each_row_band(coverage.height, coverage.width, [&](std::uint32_t first, std::uint32_t end) {
    rasterize::ColourBins colour_of(cmap);
    RecentTriangles recent(px, coverage.shape, values, nx, colour_of);
    // The colour a triangle gives pixel (col, row), transparent when it fills nothing.
    const auto colour_at = [&](const FillTriangle& t, std::uint32_t col, std::uint32_t row) {
      if (!t.fills) return color::Rgba{};
      if (t.uniform) return t.colour;
      return colour_of(
          rasterize::interpolated_value(rasterize::centre_weights(t.placed, col, row), t.va, t.vb, t.vc));
    };
    for (std::uint32_t row = first; row < end; ++row) {
      // Runs of pixels under one triangle look it up once: its slot stays as
      // it is until another triangle is looked up.
      std::uint32_t last = PixelCoverage::kNone;
      const FillTriangle* last_triangle = nullptr;
      const std::size_t row_start = std::size_t{row} * coverage.width;
      for (std::uint32_t col = 0; col < coverage.width; ++col) {
        const std::uint32_t v = coverage.pixel[row_start + col];
        if (v == PixelCoverage::kNone) continue;
        if (v < PixelCoverage::kShared) {
          if (v != last) {
            last_triangle = &recent.get(v);
            last = v;
          }
          const color::Rgba colour = colour_at(*last_triangle, col, row);
          if (colour.a != 0) rasterize::put_pixel(raster.at(col, row), colour);
          continue;
        }
        // The last triangle that would have painted the pixel is the one whose paint is left.
        last = PixelCoverage::kNone;
        const auto triangles = coverage.triangles_of(row_start + col);
        for (std::size_t e = triangles.size(); e-- > 0;) {
          const color::Rgba colour = colour_at(recent.get(triangles[e]), col, row);
          if (colour.a == 0) continue;
          rasterize::put_pixel(raster.at(col, row), colour);
          break;
        }
      }
    }
  });
}

}  // namespace ombrix_render::render
