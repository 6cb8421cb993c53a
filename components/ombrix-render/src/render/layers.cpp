// The variable layers of a map: overlay fills, the data raster (projected
// triangles or bilinear resampling), its blit through the clip mask, line
// overlays, markers, contours, barbs, place labels and the outside-frame clear.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "image/pixel_pool.hpp"
#include "image/row_bands.hpp"
#include "ombrix_render/draw.hpp"
#include "ombrix_render/numeric.hpp"
#include "ombrix_render/rasterize.hpp"
#include "ombrix_render/render/pipeline.hpp"
#include "rasterize/colour_bins.hpp"
#include "render/banded_triangles.hpp"
#include "render/centre_test.hpp"
#include "render/overlay_clip.hpp"
#include "render/pixel_coverage.hpp"

namespace ombrix_render::render {
namespace {

// Grid coordinates of raster pixel (col, row) for bilinear resampling.
struct BilinearTap {
  // Column indices i0, i1 and row indices j0, j1 of the four surrounding grid points. All are
  // clamped into the grid, so the two of a pair are equal at its last column or row.
  std::size_t i0, i1, j0, j1;
  // Weights of the i1 and j1 side, from 0 up to but not including 1.
  double tx, ty;
};

// Stretches the grid so that its corner points land on the frame's corner pixels. In a frame 101
// pixels wide over 11 columns, col 25 gives gx = 25 / 100 * 10 = 2.5, so i0 = 2, i1 = 3 and tx =
// 0.5. Neither nx nor ny may be zero, as nx - 1 would wrap; both resamplers return before calling
// in that case.
BilinearTap bilinear_tap(std::uint32_t col, std::uint32_t row, const MapFrame& f, std::size_t nx, std::size_t ny) {
  const double gx = double(col) / double(std::max<std::uint32_t>(f.width - 1, 1)) * double(std::max<std::size_t>(nx - 1, 1));
  // Raster rows count downwards and grid rows upwards, so the bottom raster row takes grid row 0.
  // The lower limits of 1 keep a frame one pixel high from dividing by zero.
  const double gy = double(f.height - 1 - row) / double(std::max<std::uint32_t>(f.height - 1, 1)) *
                    double(std::max<std::size_t>(ny - 1, 1));
  BilinearTap t;
  // With a single column gx still runs from 0 to 1, so its floor can reach 1; the clamp brings it
  // back to column 0.
  t.i0 = std::min(static_cast<std::size_t>(std::floor(gx)), nx - 1);
  t.i1 = std::min(t.i0 + 1, nx - 1);
  t.j0 = std::min(static_cast<std::size_t>(std::floor(gy)), ny - 1);
  t.j1 = std::min(t.j0 + 1, ny - 1);
  t.tx = gx - std::floor(gx);
  t.ty = gy - std::floor(gy);
  return t;
}

// A single-row or single-column field has nothing to interpolate across; the
// taps are clamped into the grid, so such a field fills the frame with its values.
double bilinear_value(std::span<const double> v, std::size_t nx, const BilinearTap& t) {
  const double z00 = v[t.j0 * nx + t.i0], z01 = v[t.j0 * nx + t.i1];
  const double z10 = v[t.j1 * nx + t.i0], z11 = v[t.j1 * nx + t.i1];
  // One missing corner would turn the whole weighted sum into NaN, so blending needs all four to
  // be finite.
  if (std::isfinite(z00) && std::isfinite(z01) && std::isfinite(z10) && std::isfinite(z11)) {
    return (1 - t.ty) * ((1 - t.tx) * z00 + t.tx * z01) + t.ty * ((1 - t.tx) * z10 + t.tx * z11);
  }
  // Beside missing data the first finite corner stands for the whole cell, in this fixed order and
  // not by nearness. With z00 missing and z01 = 7, every pixel of the cell gets 7; only a cell
  // with no finite corner stays NaN.
  for (double z : {z00, z01, z10, z11}) {
    if (std::isfinite(z)) return z;
  }
  return std::numeric_limits<double>::quiet_NaN();
}

// Rounds to the nearest level, halves upwards: from 10 to 20 at t = 0.25 gives 12.5 and so 13. The
// clamp comes before the cast because a double outside the range of the byte type has no defined
// conversion.
std::uint8_t lerp_channel(double a, double b, double t) {
  const double v = std::round(a + (b - a) * t);
  return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

// Mixes the four channels independently, alpha like the colours, first along the two grid rows and
// then between them. Upper alphas of 255 and lower ones of 0 at ty = 0.5 give 127.5, rounded to
// 128, so the edge of a clear area fades over one cell.
Rgba bilinear_rgba(const std::vector<Rgba>& px, std::size_t nx, const BilinearTap& t) {
  const Rgba c00 = px[t.j0 * nx + t.i0], c01 = px[t.j0 * nx + t.i1];
  const Rgba c10 = px[t.j1 * nx + t.i0], c11 = px[t.j1 * nx + t.i1];
  if (c00.a == 0 && c01.a == 0 && c10.a == 0 && c11.a == 0) return {0, 0, 0, 0};
  const auto mix = [&](std::uint8_t Rgba::*ch) {
    const std::uint8_t top = lerp_channel(c00.*ch, c01.*ch, t.tx);
    const std::uint8_t bottom = lerp_channel(c10.*ch, c11.*ch, t.tx);
    return lerp_channel(top, bottom, t.ty);
  };
  return {mix(&Rgba::r), mix(&Rgba::g), mix(&Rgba::b), mix(&Rgba::a)};
}

// Triangles need at least one cell of two by two points, and the table must hold one pixel
// position per grid point because both share the index j * nx + i.
bool table_fits(const ProjectedPixelTable* pixels, std::size_t nx, std::size_t ny) {
  return pixels && nx >= 2 && ny >= 2 && pixels->size() == nx * ny;
}

// Colours the field from the cached pixel coverage of this grid and raster size when there is one,
// and otherwise draws it triangle by triangle. Both ways end in the same feathering, which must
// wait until the whole raster is filled because it works on the edges of the finished shape.
void rasterize_projected_values(RgbaImage& raster, std::span<const double> values, std::size_t ny, std::size_t nx,
                                const colormap::LeveledColormap& cmap, const ProjectedPixelTable& px,
                                const SeamCells& seam) {
  if (values.size() < nx * ny) return;
  if (const auto coverage = cached_pixel_coverage(px, seam, ny, nx, raster.width, raster.height)) {
    rasterize_covered_values(raster, *coverage, px, values, nx, cmap);
    rasterize::feather_projected_raster_edges(raster);
    return;
  }
  for_each_grid_triangle_in_bands(
      px, seam, nx, ny, raster.height, [&](std::size_t a, std::size_t b, std::size_t c, rasterize::RowSpan rows) {
        // A cheap test on the corners alone: a triangle that cannot reach a pixel centre would ink
        // nothing, so it is dropped before any colour work.
        if (!may_cover_pixel_centre(px[a].x, px[a].y, px[b].x, px[b].y, px[c].x, px[c].y)) return;
        // Passing rows on keeps the drawing inside the band being worked on.
        rasterize::rasterize_triangle(raster, cmap, {px[a].x, px[a].y, values[a]}, {px[b].x, px[b].y, values[b]},
                                      {px[c].x, px[c].y, values[c]}, rows);
      });
  rasterize::feather_projected_raster_edges(raster);
}

void rasterize_projected_rgba(RgbaImage& raster, const std::vector<Rgba>& colours, std::size_t ny, std::size_t nx,
                              const ProjectedPixelTable& px, const SeamCells& seam) {
  // Colours must match the grid exactly, whereas a value list may be longer than the grid and is
  // refused only when too short.
  if (colours.size() != nx * ny) return;
  for_each_grid_triangle_in_bands(
      px, seam, nx, ny, raster.height, [&](std::size_t a, std::size_t b, std::size_t c, rasterize::RowSpan rows) {
        if (!may_cover_pixel_centre(px[a].x, px[a].y, px[b].x, px[b].y, px[c].x, px[c].y)) return;
        rasterize::rasterize_rgba_triangle(raster, colours[a], colours[b], colours[c], {px[a].x, px[a].y},
                                           {px[b].x, px[b].y}, {px[c].x, px[c].y}, rows);
      });
  rasterize::feather_projected_raster_edges(raster);
}

void resample_values(RgbaImage& raster, std::span<const double> values, std::size_t ny, std::size_t nx,
                     const colormap::LeveledColormap& cmap, const MapFrame& f) {
  if (nx == 0 || ny == 0 || values.size() < nx * ny) return;
  image::for_each_row_band(raster.height, raster.width, [&](std::uint32_t first, std::uint32_t end) {
    // Made inside the band function, so each band looks colours up through an object of its own
    // and shares no state with the others.
    rasterize::ColourBins colour_of(cmap);
    for (std::uint32_t row = first; row < end; ++row) {
      for (std::uint32_t col = 0; col < raster.width; ++col) {
        const Rgba c = colour_of(bilinear_value(values, nx, bilinear_tap(col, row, f, nx, ny)));
        // The raster starts out transparent, so clear colours need no write.
        if (c.a != 0) raster.put(col, row, c);
      }
    }
  });
}

void resample_rgba(RgbaImage& raster, const std::vector<Rgba>& colours, std::size_t ny, std::size_t nx,
                   const MapFrame& f) {
  if (nx == 0 || ny == 0 || colours.size() != nx * ny) return;
  image::for_each_row_band(raster.height, raster.width, [&](std::uint32_t first, std::uint32_t end) {
    for (std::uint32_t row = first; row < end; ++row) {
      for (std::uint32_t col = 0; col < raster.width; ++col) {
        const Rgba c = bilinear_rgba(colours, nx, bilinear_tap(col, row, f, nx, ny));
        if (c.a != 0) raster.put(col, row, c);
      }
    }
  });
}

const SeamCells& seam_of(const RenderOpts& opts) {
  // Static because callers keep the returned reference, and the layer context even its address,
  // beyond this call.
  static const SeamCells kNone;
  return opts.projected_grid ? opts.projected_grid->seam_cells : kNone;
}

// Builds a raster of the frame's size whose pixel (0, 0) is the frame's top left corner, not the
// canvas's. Ready-made colours take precedence over values, and a pixel table selects triangles
// over resampling. A table that does not fit the grid leaves the raster transparent; it does not
// fall back to resampling, which would put the data in the wrong place.
RgbaImage data_raster(std::span<const double> values, std::size_t ny, std::size_t nx, const RenderOpts& opts,
                      const MapFrame& f, const ProjectedPixelTable* pixels) {
  RgbaImage raster = RgbaImage::transparent(f.width, f.height);
  if (opts.rgba_pixels) {
    if (pixels) {
      if (table_fits(pixels, nx, ny)) {
        rasterize_projected_rgba(raster, *opts.rgba_pixels, ny, nx, *pixels, seam_of(opts));
      }
    } else {
      resample_rgba(raster, *opts.rgba_pixels, ny, nx, f);
    }
  } else if (pixels) {
    if (table_fits(pixels, nx, ny)) {
      rasterize_projected_values(raster, values, ny, nx, opts.colormap, *pixels, seam_of(opts));
    }
  } else {
    resample_values(raster, values, ny, nx, opts.colormap, f);
  }
  return raster;
}

// The raster's pixels inside the data rectangle (the clip mask's inked
// pixels) or all of them without one, within the canvas.
void blit_raster(RgbaImage& canvas, const RgbaImage& raster, const MapFrame& f, const std::optional<DataRect>& clip) {
  // Raster rows below the canvas are not drawn.
  const std::uint32_t rows = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(raster.height, canvas.height - std::min<std::uint64_t>(f.y, canvas.height)));
  // Limiting f.x to the canvas width before subtracting keeps the unsigned difference from
  // wrapping; a frame starting beyond the right edge gets 0 columns.
  const std::uint64_t canvas_cols = canvas.width - std::min<std::uint64_t>(f.x, canvas.width);
  std::uint32_t col0 = 0, col_end = static_cast<std::uint32_t>(std::min<std::uint64_t>(raster.width, canvas_cols));
  std::uint32_t row0 = 0, row_end = rows;
  // The rectangle's maxima are inclusive and the loop ends exclusive, hence the + 1. The maximum
  // is cut to the frame first: max_x = 99 in a frame 80 wide gives 79 + 1 = 80.
  if (clip) {
    col0 = clip->min_x;
    col_end = std::min<std::uint32_t>(col_end, std::min(clip->max_x, f.width - 1) + 1);
    row0 = clip->min_y;
    row_end = std::min<std::uint32_t>(row_end, std::min(clip->max_y, f.height - 1) + 1);
  }
  if (col0 >= col_end || row0 >= row_end) return;
  image::for_each_row_band(rows, raster.width, [&](std::uint32_t first, std::uint32_t end) {
    // Bands are dealt out over all drawable rows, so each one is cut here to the rows the clip
    // allows.
    for (std::uint32_t row = std::max(first, row0); row < std::min(end, row_end); ++row) {
      const std::uint8_t* src = raster.at(0, row);
      std::uint8_t* dst = canvas.at(f.x, f.y + row);
      const auto blend = [&](std::uint32_t col) {
        const std::uint8_t* s = src + std::size_t{col} * 4;
        if (s[3] == 0) return;
        color::blend_pixel(dst + std::size_t{col} * 4, {s[0], s[1], s[2], s[3]}, s[3]);
      };
      // Four pixels at a time where all four are opaque (they are copied, as a
      // blend at full weight would) or all four are clear (left as they are).
      constexpr std::uint64_t kAlphas = 0xff000000ff000000u;
      std::uint32_t col = col0;
      // Only in little-endian order do the fourth and eighth bytes, the alphas, land in the top
      // byte of each 32-bit half, where kAlphas looks. Other machines take the single-pixel loop
      // for the whole row, with the same result.
      if constexpr (std::endian::native == std::endian::little) {
        for (; col + 4 <= col_end; col += 4) {
          std::uint64_t a, b;
          std::memcpy(&a, src + std::size_t{col} * 4, 8);
          std::memcpy(&b, src + std::size_t{col} * 4 + 8, 8);
          // The AND keeps an alpha at 255 only if both words have it there, so this holds when all
          // four pixels are opaque.
          if ((a & b & kAlphas) == kAlphas) {
            std::memcpy(dst + std::size_t{col} * 4, src + std::size_t{col} * 4, 16);
          } else if (((a | b) & kAlphas) != 0) {
            // Mixed or partly transparent groups go pixel by pixel. A group with four zero alphas
            // meets neither condition and leaves the canvas untouched.
            for (std::uint32_t k = col; k < col + 4; ++k) blend(k);
          }
        }
      }
      // Takes the columns left over from the groups of four: for columns 5 to 14 the groups are 5
      // to 8 and 9 to 12, and 13 and 14 are blended here.
      for (; col < col_end; ++col) blend(col);
    }
  });
}

// Tests both ends and three points between them, so a segment with both ends outside can still
// count. From x = -40 to 120 against a mask over columns 0 to 99, the point at t = 0.25 lies at x
// = 0 and is inside.
bool mask_touches_segment(const ClipMask& mask, double x0, double y0, double x1, double y1) {
  for (double t : {0.0, 0.25, 0.5, 0.75, 1.0}) {
    if (mask_contains_local_pixel(mask, x0 + (x1 - x0) * t, y0 + (y1 - y0) * t)) return true;
  }
  return false;
}

void draw_run(RgbaImage& canvas, const std::vector<std::pair<double, double>>& run, Rgba c, std::uint32_t w) {
  for (std::size_t i = 1; i < run.size(); ++i) {
    draw::draw_line_aa_width(canvas, c, w, run[i - 1].first, run[i - 1].second, run[i].first, run[i].second);
  }
}

void draw_line_overlay(RgbaImage& canvas, const LayerContext& ctx, const Extent& extent,
                       const overlay::ProjectedPolyline& line, Rgba c, std::uint32_t w) {
  const MapFrame& f = ctx.frame;
  std::vector<std::pair<double, double>> run;
  std::pair<double, double> prev{0.0, 0.0};
  bool has_prev = false;
  const auto flush = [&] {
    // A run of one point has no segment to draw and is dropped.
    if (run.size() >= 2) draw_run(canvas, run, c, w);
    run.clear();
  };
  // Runs hold canvas coordinates, while the mask tests work on frame coordinates; the frame's
  // offset is added only here.
  const auto append = [&](std::pair<double, double> p) { run.emplace_back(p.first + f.x, p.second + f.y); };
  for (const auto& [x, y] : line.points) {
    const auto local = projected_local_point(extent, f, x, y);
    if (!local) {
      // A point too far outside the frame ends the run, and forgetting the previous point keeps a
      // line from being drawn across the gap.
      flush();
      has_prev = false;
      continue;
    }
    if (!ctx.mask) {
      append(*local);
    } else if (has_prev ? mask_touches_segment(*ctx.mask, prev.first, prev.second, local->first, local->second)
                        : mask_contains_local_pixel(*ctx.mask, local->first, local->second)) {
      append(*local);
    } else {
      flush();
    }
    prev = *local;
    has_prev = true;
  }
  flush();
}

void draw_marker(RgbaImage& canvas, const LayerContext& ctx, const Extent& extent, const overlay::ProjectedMarker& m) {
  const MapFrame& f = ctx.frame;
  const auto local = projected_local_point(extent, f, m.x, m.y);
  if (!local) return;
  if (ctx.mask && !mask_contains_local_pixel(*ctx.mask, local->first, local->second)) return;
  // Local points may lie up to a tenth of the frame beyond its edge. Without a mask such a marker
  // is pulled onto the edge: in a frame 101 wide, a local x of 105 becomes 100.
  const double X = std::clamp(local->first, 0.0, double(f.width - 1)) + f.x;
  const double Y = std::clamp(local->second, 0.0, double(f.height - 1)) + f.y;
  const double s = std::max<std::uint32_t>(m.size, 1);
  const std::uint32_t t = std::max<std::uint32_t>(m.width, 1);
  if (m.kind == 0) {
    draw::draw_circle_stroke_aa(canvas, m.color, t, X, Y, s);
  } else if (m.kind == 1) {
    draw::draw_line_aa_width(canvas, m.color, t, X - s, Y, X + s, Y);
    draw::draw_line_aa_width(canvas, m.color, t, X, Y - s, X, Y + s);
  } else {
    // Dividing by the square root of 2 gives the diagonal arms the same length s as the upright
    // ones: s = 10 gives d of about 7.07.
    const double d = s / std::sqrt(2.0);
    draw::draw_line_aa_width(canvas, m.color, t, X - d, Y - d, X + d, Y + d);
    draw::draw_line_aa_width(canvas, m.color, t, X - d, Y + d, X + d, Y - d);
  }
}

// The rectangle the overlays may ink: the data rectangle when there is one
// (the clip mask's), otherwise the map frame; limited to the canvas.
CanvasRect overlay_area(const RgbaImage& canvas, const MapFrame& f, const std::optional<DataRect>& r) {
  // Limits a coordinate to the last canvas pixel, and to 0 on an empty canvas, where size - 1
  // would wrap.
  const auto last = [](std::uint64_t v, std::uint32_t size) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, size == 0 ? 0 : size - 1));
  };
  const std::uint64_t x0 = std::uint64_t{f.x} + (r ? r->min_x : 0), y0 = std::uint64_t{f.y} + (r ? r->min_y : 0);
  // Corners are inclusive, and the sums are made in 64 bits so that a large offset cannot wrap
  // before it is limited. A frame at x = 50 and 200 wide ends at 249, which a canvas 220 wide
  // limits to 219.
  const std::uint64_t x1 = r ? std::uint64_t{f.x} + r->max_x : std::uint64_t{f.x} + std::max<std::uint32_t>(f.width, 1) - 1;
  const std::uint64_t y1 = r ? std::uint64_t{f.y} + r->max_y : std::uint64_t{f.y} + std::max<std::uint32_t>(f.height, 1) - 1;
  return {last(x0, canvas.width), last(y0, canvas.height), last(x1, canvas.width), last(y1, canvas.height)};
}

// Overwrites, without blending, the frame's pixels outside the data rectangle; the canvas around
// the frame is left alone. With a frame over columns 10 to 109 and a rectangle from 5 to 94,
// columns 15 to 104 are kept, and 10 to 14 and 105 to 109 are cleared.
void clear_outside(RgbaImage& canvas, const MapFrame& f, const DataRect& r, Rgba clear) {
  const std::uint64_t x_end = std::min<std::uint64_t>(std::uint64_t{f.x} + f.width, canvas.width);
  const std::uint64_t y_end = std::min<std::uint64_t>(std::uint64_t{f.y} + f.height, canvas.height);
  const std::uint64_t keep_x0 = std::uint64_t{f.x} + r.min_x, keep_x1 = std::uint64_t{f.x} + r.max_x;
  const std::uint64_t keep_y0 = std::uint64_t{f.y} + r.min_y, keep_y1 = std::uint64_t{f.y} + r.max_y;
  // Must come before the subtraction below, which would wrap for a frame starting under the
  // canvas.
  if (y_end <= f.y) return;
  const auto rows = static_cast<std::uint32_t>(y_end - f.y);
  const std::uint8_t bytes[4] = {clear.r, clear.g, clear.b, clear.a};
  std::uint32_t pixel;
  // Copying the bytes keeps the red, green, blue, alpha order in memory whatever the machine's
  // byte order.
  std::memcpy(&pixel, bytes, 4);
  // Pixels x0 .. x1 - 1 of row y, as whole pixels.
  const auto fill = [&](std::uint64_t y, std::uint64_t x0, std::uint64_t x1) {
    std::uint8_t* p = canvas.at(0, static_cast<std::uint32_t>(y));
    for (std::uint64_t x = x0; x < x1; ++x) std::memcpy(p + 4 * x, &pixel, 4);
  };
  image::for_each_row_band(rows, f.width, [&](std::uint32_t first, std::uint32_t end) {
    for (std::uint64_t y = std::uint64_t{f.y} + first; y < std::uint64_t{f.y} + end; ++y) {
      if (y < keep_y0 || y > keep_y1) {
        fill(y, f.x, x_end);
      } else {
        fill(y, f.x, std::min(keep_x0, x_end));
        // When the kept columns reach the frame's end, the start is not below x_end and fill
        // writes nothing.
        fill(y, std::max<std::uint64_t>(keep_x1 + 1, f.x), x_end);
      }
    }
  });
}

}  // namespace

// Judges the nearest whole pixel, with the rectangle's limits inclusive. For a mask and rectangle
// ending at column 99, x = 99.4 is inside, while 99.5 rounds to 100 and is outside.
bool mask_contains_local_pixel(const ClipMask& mask, double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return false;
  const double rx = std::round(x), ry = std::round(y);
  if (rx < 0 || ry < 0 || rx >= mask.width || ry >= mask.height) return false;
  const DataRect& r = mask.rect;
  return rx >= r.min_x && rx <= r.max_x && ry >= r.min_y && ry <= r.max_y;
}

// Guards the divisions by the extent's width and height in projected_local_point. Absolute
// differences let an axis that runs backwards pass.
bool extent_is_degenerate(const std::optional<Extent>& e) {
  return !e || !(std::min(std::abs(e->x_max - e->x_min), std::abs(e->y_max - e->y_min)) >= 1e-12);
}

std::optional<std::pair<double, double>> projected_local_point(const Extent& e, const MapFrame& f, double x, double y) {
  const double u = (x - e.x_min) / (e.x_max - e.x_min);
  const double w = 1.0 - (y - e.y_min) / (e.y_max - e.y_min);
  // Written as a negated range test so that NaN, which fails every comparison, is turned away too.
  if (!(u >= -0.1 && u <= 1.1 && w >= -0.1 && w <= 1.1)) return std::nullopt;
  return std::make_pair(u * double(f.width - 1), w * double(f.height - 1));
}

// Draws from the bottom up: polygon fills, data raster, lines and markers, contours, barbs, place
// labels. Ink outside the overlay area is then undone and, if asked for, the frame outside the
// data rectangle cleared. The order decides what covers what.
LayerDrawReport draw_variable_layers(RgbaImage& canvas, std::span<const double> values, std::size_t ny,
                                     std::size_t nx, const RenderOpts& opts, const MapFrame& frame,
                                     const ProjectedPixelTable* pixels, std::optional<DataRect> data_rect,
                                     ClipRect polygon_clip, Rgba clear_color) {
  LayerDrawReport report;
  const auto mode = static_cast<std::uint8_t>(opts.presentation.mode);
  if (opts.projected_extent) {
    draw_projected_polygons(canvas, frame, *opts.projected_extent, opts.overlay_polygons, mode, polygon_clip);
  }

  std::uint64_t t = monotonic_ns();
  RgbaImage raster = data_raster(values, ny, nx, opts, frame, pixels);
  report.rasterize_ms = elapsed_ms(t);

  // Has to outlive ctx, which holds a pointer to it.
  std::optional<ClipMask> mask;
  if (data_rect) mask = ClipMask{frame.width, frame.height, *data_rect};
  report.data_clip = data_rect;
  const LayerContext ctx{frame, pixels, mask ? &*mask : nullptr, &seam_of(opts)};

  t = monotonic_ns();
  blit_raster(canvas, raster, frame, data_rect);
  // Hands the pixel buffer back for reuse; the raster must not be read after this.
  image::recycle(std::move(raster));
  report.raster_blit_ms = elapsed_ms(t);

  const bool projected = !extent_is_degenerate(opts.projected_extent);
  t = monotonic_ns();
  // Taken after the fills and the raster but before the first overlay, so that restoring it
  // removes overlay ink alone.
  const OutsideSnapshot outside(canvas, overlay_area(canvas, frame, data_rect));
  if (projected) {
    for (const auto& line : opts.line_overlays) {
      const auto style = opts.presentation.linework_style(line.style, line.color, line.width);
      if (style) draw_line_overlay(canvas, ctx, *opts.projected_extent, line, style->first, style->second);
    }
    for (const auto& m : opts.point_markers) draw_marker(canvas, ctx, *opts.projected_extent, m);
  }
  report.linework_ms = elapsed_ms(t);

  t = monotonic_ns();
  // Contours and barbs take no extent, so they are drawn even when the projected one is missing or
  // degenerate.
  draw_contour_overlays(canvas, ctx, opts.contour_overlays);
  report.contour_ms = elapsed_ms(t);

  t = monotonic_ns();
  draw_wind_barbs(canvas, ctx, opts.barb_overlays);
  report.barb_ms = elapsed_ms(t);

  t = monotonic_ns();
  if (projected) draw_place_labels(canvas, ctx, *opts.projected_extent, opts.place_labels, data_rect);
  // Label time is added to the linework figure, since the report gets no separate one here.
  report.linework_ms = sat_add_ms(report.linework_ms, elapsed_ms(t));

  t = monotonic_ns();
  // Restoring comes before clearing; the other way round, the saved pixels could be put back over
  // the cleared ones.
  outside.restore(canvas);
  if (data_rect && opts.domain_frame && opts.domain_frame->clear_outside) {
    clear_outside(canvas, frame, *data_rect, clear_color);
  }
  report.outside_frame_clear_ms = elapsed_ms(t);
  return report;
}

}  // namespace ombrix_render::render
