// Symbols drawn over the field: standard wind barbs sampled on a strided grid,
// and place labels with their marker, square halo and anchor rule.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "ombrix_render/draw.hpp"
#include "ombrix_render/numeric.hpp"
#include "ombrix_render/render/pipeline.hpp"
#include "ombrix_render/text.hpp"

namespace ombrix_render::render {
namespace {

using overlay::BarbOverlay;
using overlay::ProjectedPlaceLabelOverlay;

// Multipliers that shrink and fade a label by its tier. The halo factor scales only the halo's
// alpha; the halo's radius follows width, as the marker outline does. The alpha factor covers the
// text, the marker fill and the marker outline.
struct TierFactors {
  float text_scale, halo, marker, alpha, width, offset;
};

// Tier 0 leaves a label as given, and every tier above 1 shares the last row. A marker radius of 5
// becomes 4 at tier 1 (4.1 rounded) and 3 at tier 2 (3.4 rounded).
TierFactors tier_factors(std::uint8_t tier) {
  switch (tier) {
    case 0: return {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    case 1: return {0.90f, 0.78f, 0.82f, 0.84f, 0.75f, 0.92f};
    default: return {0.82f, 0.62f, 0.68f, 0.72f, 0.5f, 0.85f};
  }
}

// The cap at 255 comes before the narrowing cast, which would otherwise wrap. An alpha of 200 at
// factor 0.84 gives 168.
std::uint8_t scaled_alpha(float factor, std::uint8_t alpha) {
  return static_cast<std::uint8_t>(std::min<std::uint32_t>(round_saturating<std::uint32_t>(factor * float(alpha)), 255));
}

Rgba with_alpha(Rgba c, std::uint8_t a) { return {c.r, c.g, c.b, a}; }

// Station position in map-local pixels, or none when the barb is not drawn there.
std::optional<std::pair<double, double>> barb_station(const LayerContext& ctx, const BarbOverlay& b, std::size_t i,
                                                      std::size_t j) {
  const MapFrame& f = ctx.frame;
  double x, y;
  // With a pixel table the station is looked up by row-major grid index, and a point that is
  // absent or outside the frame gets no barb.
  if (ctx.pixels) {
    const std::size_t k = j * b.nx + i;
    if (k >= ctx.pixels->size()) return std::nullopt;
    const PixelPos& p = (*ctx.pixels)[k];
    if (!p.present() || p.x < 0 || p.x >= f.width || p.y < 0 || p.y >= f.height) return std::nullopt;
    x = p.x;
    y = p.y;
  } else {
    // Without a table the grid is spread evenly over the frame, row 0 at the bottom: with 5 rows
    // in a frame 101 high, j = 0 gives y = 100 and j = 4 gives y = 0. The floor of 1 on the
    // divisor keeps a single row or column from dividing by zero.
    x = double(i) / double(std::max<std::size_t>(b.nx - 1, 1)) * double(f.width - 1);
    y = (1.0 - double(j) / double(std::max<std::size_t>(b.ny - 1, 1))) * double(f.height - 1);
  }
  // The mask is asked in map-local pixels, so the frame's offset must not be added before this;
  // draw_wind_barbs adds it afterwards.
  if (ctx.mask && !mask_contains_local_pixel(*ctx.mask, x, y)) return std::nullopt;
  return std::make_pair(x, y);
}

// Line height of a label's text by the place-label rule.
std::uint32_t label_line_height(std::uint32_t sc, bool bold, float scale) {
  // Both faces grow by 4 per size class: 15, 19, 23 for bold and 12, 16, 20 for regular. The class
  // must be at least 1, as sc - 1 is unsigned; place_label_text raises it beforehand.
  const double base = bold ? (sc == 1 ? 15.0 : sc == 2 ? 19.0 : double(sc - 1) * 4 + 15)
                           : (sc == 1 ? 12.0 : sc == 2 ? 16.0 : double(sc - 1) * 4 + 12);
  const double px = double(scale) * base;
  const auto& fonts = text::fonts();
  const text::Font* font = bold && fonts.bold ? fonts.bold.get() : fonts.regular.get();
  if (!font) {
    // With no font loaded the height is 8 pixels per whole scale step, at least 12: class 3 at
    // scale 0.82 rounds to 2 steps and gives 16.
    const auto k = std::max<std::uint32_t>(round_saturating<std::uint32_t>(scale * float(sc)), 1);
    return std::max<std::uint32_t>(8 * k, 12);
  }
  return text::line_height(*font, px);
}

// The area text may occupy, in canvas pixels with both edges included, hence the + 1 in the sizes.
// Width is held at 1 or more, but height may drop to zero or below, where place_label_text finds
// no room.
struct TextArea {
  std::int64_t left, right, top, bottom;
  std::int64_t width() const { return std::max<std::int64_t>(right - left + 1, 1); }
  std::int64_t height() const { return bottom - top + 1; }
};

// The clip rectangle is relative to the map, so the frame's origin is added to it; without a clip
// the whole frame is used.
TextArea label_area(const MapFrame& f, std::optional<DataRect> clip) {
  if (clip) {
    return {std::int64_t{f.x} + clip->min_x, std::int64_t{f.x} + clip->max_x, std::int64_t{f.y} + clip->min_y,
            std::int64_t{f.y} + clip->max_y};
  }
  return {f.x, std::int64_t{f.x} + f.width - 1, f.y, std::int64_t{f.y} + f.height - 1};
}

// The text shortened with "..." to the area's width.
std::string fit_label_text(const std::string& s, std::int64_t area_w, std::uint32_t sc, bool bold, float scale) {
  const auto width = [&](std::string_view t) { return std::int64_t{text::measure_text(t, sc, bold, scale)}; };
  if (width(s) <= area_w) return s;
  // The dots are returned even when they are wider than the area, so the result can exceed the
  // requested width.
  if (width("...") >= area_w) return "...";
  std::string prefix;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len = 1;  // whole UTF-8 characters
    const auto lead = static_cast<unsigned char>(s[i]);
    if (lead >= 0xf0) len = 4;
    else if (lead >= 0xe0) len = 3;
    else if (lead >= 0xc0) len = 2;
    // A multi-byte character cut off by the end of the string is taken as the bytes that remain.
    len = std::min(len, s.size() - i);
    const std::string trial = prefix + s.substr(i, len);
    // Each trial is measured with the dots attached, so the prefix kept still fits once they are
    // added.
    if (width(trial + "...") > area_w) break;
    prefix = trial;
    i += len;
  }
  return prefix + "...";
}

// Turns the anchor point into the top-left corner of a w x h text box. Codes 1 to 4 put the box
// left, right, above and below the point, 5 to 7 up-left, up-right and down-left, and others
// down-right. A 40 x 12 box at (100, 50) with code 3 starts at (80, 38).
std::pair<std::int64_t, std::int64_t> anchored_corner(std::uint8_t anchor, std::int64_t ax, std::int64_t ay,
                                                      std::int64_t w, std::int64_t h) {
  switch (anchor) {
    case 0: return {ax - w / 2, ay - h / 2};
    case 1: return {ax - w, ay - h / 2};
    case 2: return {ax, ay - h / 2};
    case 3: return {ax - w / 2, ay - h};
    case 4: return {ax - w / 2, ay};
    case 5: return {ax - w, ay - h};
    case 6: return {ax, ay - h};
    case 7: return {ax - w, ay};
    default: return {ax, ay};
  }
}

std::string trimmed(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(b, e - b + 1);
}

// Marker radius and outline width of a label at its tier; 0 where none is drawn.
std::pair<std::uint32_t, std::uint32_t> marker_size(const ProjectedPlaceLabelOverlay& l, const TierFactors& t) {
  // Zero means no marker and stays zero, while a size that was asked for never falls below 1
  // pixel, however small the tier's factor.
  const std::uint32_t r =
      l.marker_radius > 0 ? std::max<std::uint32_t>(round_saturating<std::uint32_t>(t.marker * float(l.marker_radius)), 1) : 0;
  const std::uint32_t w =
      l.marker_outline_width > 0
          ? std::max<std::uint32_t>(round_saturating<std::uint32_t>(t.width * float(l.marker_outline_width)), 1)
          : 0;
  return {r, w};
}

// Shortens the text first and measures it afterwards, so that the anchoring uses the size actually
// drawn. X and Y are the station in canvas pixels; the result holds the text's top-left corner.
std::optional<PlacedLabelText> place_label_text(const ProjectedPlaceLabelOverlay& l, const TierFactors& t,
                                                const TextArea& area, double X, double Y) {
  if (!l.text) return std::nullopt;
  const std::string raw = trimmed(*l.text);
  if (raw.empty()) return std::nullopt;
  const std::uint32_t sc = std::max<std::uint32_t>(l.size_class, 1);
  std::string s = fit_label_text(raw, area.width(), sc, l.bold, t.text_scale);
  const std::int64_t w = text::measure_text(s, sc, l.bold, t.text_scale);
  const std::int64_t h = label_line_height(sc, l.bold, t.text_scale);
  // Text too wide is shortened, but text taller than the area is dropped; the test amounts to h <=
  // area height.
  if (w == 0 || !(h - 1 < area.height())) return std::nullopt;
  const std::int64_t ax = std::int64_t(std::round(X)) + round_saturating<std::int32_t>(t.offset * float(l.offset_x));
  const std::int64_t ay = std::int64_t(std::round(Y)) + round_saturating<std::int32_t>(t.offset * float(l.offset_y));
  auto [x, y] = anchored_corner(l.anchor, ax, ay, w, h);
  // Slides the box back inside the area: with edges 0 and 99 and a width of 40, x ends between 0
  // and 60. The inner max keeps the upper bound from falling below the lower one, which std::clamp
  // requires, when the text is wider than the area.
  x = std::clamp(x, area.left, std::max(area.right - w + 1, area.left));
  y = std::clamp(y, area.top, std::max(area.bottom - h + 1, area.top));
  PlacedLabelText placed;
  placed.text = std::move(s);
  placed.x = static_cast<std::int32_t>(std::clamp<std::int64_t>(x, INT32_MIN, INT32_MAX));
  placed.y = static_cast<std::int32_t>(std::clamp<std::int64_t>(y, INT32_MIN, INT32_MAX));
  placed.width = w;
  placed.height = h;
  if (l.halo_width > 0 && scaled_alpha(t.halo, l.halo_color.a) > 0) {
    placed.halo_radius = std::max<std::int32_t>(round_saturating<std::int32_t>(t.width * float(l.halo_width)), 1);
  }
  return placed;
}

void draw_label_marker(RgbaImage& canvas, const ProjectedPlaceLabelOverlay& l, const TierFactors& t,
                       const PlacedLabel& p) {
  // A label without a marker radius gets no outline either, even if an outline width is set.
  if (p.marker_radius == 0) return;
  draw::draw_circle_fill_aa(canvas, with_alpha(l.marker_fill, scaled_alpha(t.alpha, l.marker_fill.a)), p.x, p.y,
                            p.marker_radius);
  const std::uint8_t outline_alpha = scaled_alpha(t.alpha, l.marker_outline.a);
  if (p.marker_outline > 0 && outline_alpha != 0) {
    draw::draw_circle_stroke_aa(canvas, with_alpha(l.marker_outline, outline_alpha), p.marker_outline, p.x, p.y,
                                p.marker_radius);
  }
}

void draw_label_text(RgbaImage& canvas, const ProjectedPlaceLabelOverlay& l, const TierFactors& t,
                     const PlacedLabelText& p) {
  // Must match the class and scale used in place_label_text, or the drawn text would not have the
  // size it was placed by.
  const std::uint32_t sc = std::max<std::uint32_t>(l.size_class, 1);
  if (p.halo_radius > 0) {
    const std::int32_t hr = p.halo_radius;
    const Rgba halo = with_alpha(l.halo_color, scaled_alpha(t.halo, l.halo_color.a));
    // The halo is the text repeated at every offset in a square, 8 copies for radius 1 and 24 for
    // radius 2, so its cost grows with the square of the radius. The centre is left to the real
    // text, drawn last on top.
    for (std::int32_t dy = -hr; dy <= hr; ++dy) {
      for (std::int32_t dx = -hr; dx <= hr; ++dx) {
        if (dx == 0 && dy == 0) continue;
        text::draw_text_inner(canvas, p.text, p.x + dx, p.y + dy, halo, sc, l.bold, t.text_scale);
      }
    }
  }
  text::draw_text_inner(canvas, p.text, p.x, p.y, with_alpha(l.text_color, scaled_alpha(t.alpha, l.text_color.a)), sc,
                        l.bold, t.text_scale);
}

}  // namespace

namespace {

// One stroke of a barb figure in canvas pixels.
struct BarbStroke {
  double x0, y0, x1, y1;
  std::uint32_t width;
};

// A barb figure: the calm dot, or the staff with its pennants, barbs and half barb.
struct BarbFigure {
  // A calm figure has no strokes and does not store its centre, so drawing and fitting are both
  // given the station again.
  bool calm = false;
  std::vector<BarbStroke> strokes;
};

// Only works out the strokes, so that barb_fits can test the figure before anything is painted. X
// and Y are the station and L the staff length in pixels.
std::optional<BarbFigure> barb_figure(double X, double Y, double u, double v, double L, std::uint32_t width) {
  if (!std::isfinite(u) || !std::isfinite(v)) return std::nullopt;
  const double speed = std::sqrt(u * u + v * v);
  // Speeds no wind reaches are missing-value markers (9.999e20 and the like): drawing them
  // would paint a staff of pennants, and subtracting 50 from such a number changes nothing.
  if (!(speed <= kMaxBarbSpeedKt)) return std::nullopt;
  BarbFigure fig;
  // These speeds would round to 0 below; returning here also keeps a zero speed out of the
  // divisions.
  if (speed < 2.5) {
    fig.calm = true;
    return fig;
  }
  const double dx = -u / speed, dy = v / speed;  // toward where the wind comes from; canvas y grows down
  // A quarter turn from the staff, the side the flags stand on: for wind from the west the staff
  // points left and the flags point up.
  const double nx = -dy, ny = dx;
  const auto line = [&](double x0, double y0, double x1, double y1, std::uint32_t w) {
    fig.strokes.push_back({x0, y0, x1, y1, w});
  };
  line(X + L * dx, Y + L * dy, X, Y, width);
  // Rounds to the nearest 5, halves up: 67 becomes 65, drawn as one pennant, one barb and a half
  // barb. The speed limit above keeps the value small enough for an int.
  const auto rounded = static_cast<int>(std::floor((speed + 2.5) / 5.0)) * 5;
  const int pennants = rounded / 50;
  const int barbs = (rounded % 50) / 10;
  const bool half_barb = rounded % 10 >= 5;
  const double s = std::max(0.16 * L, 2.0);
  // Distance from the station, starting at the tip and moving inward as each flag is placed. With
  // L = 25 the spacing s is 4, so a speed of 65 puts the pennant at 25, the barb at 14.75 and the
  // half barb at 10.75.
  double pos = L;
  for (int p = 0; p < pennants; ++p) {
    const double bx = X + pos * dx, by = Y + pos * dy;
    // The pennant is an outlined triangle whose base takes 0.25 L of the staff, with its point
    // above the middle of that base.
    const double tx = bx + 0.4 * L * nx - 0.125 * L * dx, ty = by + 0.4 * L * ny - 0.125 * L * dy;
    const double ix = bx - 0.25 * L * dx, iy = by - 0.25 * L * dy;
    const std::uint32_t w = sat_add(width, 1);
    line(bx, by, tx, ty, w);
    line(tx, ty, ix, iy, w);
    line(ix, iy, bx, by, w);
    pos -= 0.25 * L + s;
  }
  for (int b = 0; b < barbs; ++b) {
    const double bx = X + pos * dx, by = Y + pos * dy;
    line(bx, by, bx + 0.4 * L * nx + 0.125 * L * dx, by + 0.4 * L * ny + 0.125 * L * dy, width);
    pos -= s;
  }
  if (half_barb) {
    // The position is still at the tip only when nothing larger was drawn. Moving a lone half barb
    // inward, from 25 to 19 for L = 25, keeps it from being taken for a full barb at the end.
    if (std::abs(pos - L) < 1e-6) pos -= 1.5 * s;
    const double bx = X + pos * dx, by = Y + pos * dy;
    line(bx, by, bx + 0.2 * L * nx + 0.0625 * L * dx, by + 0.2 * L * ny + 0.0625 * L * dy, width);
  }
  return fig;
}

constexpr double kCalmRadius = 2.0;

void draw_barb_figure(RgbaImage& canvas, const BarbFigure& fig, double X, double Y, Rgba color) {
  if (fig.calm) {
    draw::draw_circle_fill_aa(canvas, color, X, Y, kCalmRadius);
    return;
  }
  for (const auto& s : fig.strokes) draw::draw_line_aa_width(canvas, color, s.width, s.x0, s.y0, s.x1, s.y1);
}

// Whether every pixel the figure may ink lies in the frame and, with a clip
// mask, on it. A barb cut by the frame would lose flags and misstate the
// speed, so one that does not fit is left out rather than clipped. The mask
// is the data rectangle, so its corners decide.
bool barb_fits(const LayerContext& ctx, const BarbFigure& fig, double X, double Y) {
  // The box starts as the station alone, so a calm dot, which has no strokes, is judged by its
  // radius.
  double x0 = X, x1 = X, y0 = Y, y1 = Y, reach = kCalmRadius;
  for (const auto& s : fig.strokes) {
    x0 = std::min({x0, s.x0, s.x1});
    x1 = std::max({x1, s.x0, s.x1});
    y0 = std::min({y0, s.y0, s.y1});
    y1 = std::max({y1, s.y0, s.y1});
    reach = std::max(reach, double(s.width) / 2.0);
  }
  // Anti-aliased edges spread one pixel beyond half the stroke width.
  reach += 1.0;
  // Grows the box by the reach and makes it map-local in one step: x0 = 105 with reach 3 and a
  // frame at 100 becomes 2.
  x0 -= reach + ctx.frame.x, x1 += reach - ctx.frame.x;
  y0 -= reach + ctx.frame.y, y1 += reach - ctx.frame.y;
  if (!(x0 >= 0 && y0 >= 0 && x1 <= double(ctx.frame.width) - 1 && y1 <= double(ctx.frame.height) - 1)) return false;
  if (!ctx.mask) return true;
  return mask_contains_local_pixel(*ctx.mask, x0, y0) && mask_contains_local_pixel(*ctx.mask, x1, y0) &&
         mask_contains_local_pixel(*ctx.mask, x0, y1) && mask_contains_local_pixel(*ctx.mask, x1, y1);
}

}  // namespace

// Draws at the given canvas position without the barb_fits test that draw_wind_barbs applies.
void draw_wind_barb(RgbaImage& canvas, double X, double Y, double u, double v, double L, Rgba color,
                    std::uint32_t width) {
  if (const auto fig = barb_figure(X, Y, u, v, L, width)) draw_barb_figure(canvas, *fig, X, Y, color);
}

void draw_wind_barbs(RgbaImage& canvas, const LayerContext& ctx, const std::vector<BarbOverlay>& barbs) {
  for (const auto& b : barbs) {
    // A stride of 0 would never advance the loops, so it counts as 1.
    const std::size_t sx = std::max<std::size_t>(b.stride_x, 1), sy = std::max<std::size_t>(b.stride_y, 1);
    for (std::size_t j = 0; j < b.ny; j += sy) {
      for (std::size_t i = 0; i < b.nx; i += sx) {
        const std::size_t k = j * b.nx + i;
        // Grid points beyond the end of either component array are skipped.
        if (k >= b.u.size() || k >= b.v.size()) continue;
        const auto station = barb_station(ctx, b, i, j);
        if (!station) continue;
        const double X = station->first + ctx.frame.x, Y = station->second + ctx.frame.y;
        const auto fig = barb_figure(X, Y, b.u[k], b.v[k], b.length_px, b.width);
        if (fig && barb_fits(ctx, *fig, X, Y)) draw_barb_figure(canvas, *fig, X, Y, b.color);
      }
    }
  }
}

// Works out a label's marker and text without drawing. A point that cannot be placed or lies off
// the mask drops the whole label, whereas text that is missing or does not fit leaves the marker
// in place.
std::optional<PlacedLabel> place_label(const LayerContext& ctx, const Extent& extent,
                                       std::optional<DataRect> data_clip, const ProjectedPlaceLabelOverlay& l) {
  const MapFrame& f = ctx.frame;
  const auto local = projected_local_point(extent, f, l.x, l.y);
  if (!local) return std::nullopt;
  if (ctx.mask && !mask_contains_local_pixel(*ctx.mask, local->first, local->second)) return std::nullopt;
  const TierFactors t = tier_factors(l.tier);
  PlacedLabel placed;
  // Clamped while still map-local, then moved to canvas pixels, so the marker's centre stays
  // within the frame.
  placed.x = std::clamp(local->first, 0.0, double(f.width - 1)) + f.x;
  placed.y = std::clamp(local->second, 0.0, double(f.height - 1)) + f.y;
  std::tie(placed.marker_radius, placed.marker_outline) = marker_size(l, t);
  placed.text = place_label_text(l, t, label_area(f, data_clip), placed.x, placed.y);
  return placed;
}

void draw_place_labels(RgbaImage& canvas, const LayerContext& ctx, const Extent& extent,
                       const std::vector<ProjectedPlaceLabelOverlay>& labels, std::optional<DataRect> data_clip) {
  // Labels are painted in list order with no check for overlap, so later ones cover earlier ones.
  for (const auto& l : labels) {
    const auto placed = place_label(ctx, extent, data_clip, l);
    if (!placed) continue;
    const TierFactors t = tier_factors(l.tier);
    draw_label_marker(canvas, l, t, *placed);
    if (placed->text) draw_label_text(canvas, l, t, *placed->text);
  }
}

}  // namespace ombrix_render::render
