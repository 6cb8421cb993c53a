// The right-hand analysis panels of the sounding sheet.
#include "sondrix/render/panels.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ombrix_render/text.hpp"
#include "render/draw_util.hpp"

namespace sondrix::render::panels {

namespace {

using canvas::Canvas;
using canvas::Color;
using canvas::rgba;
using I = std::int64_t;
constexpr auto px = clamp_px;

const Color kGrey = rgba(140, 140, 150);
const Color kLight = rgba(230, 230, 230);
const Color kCyan = rgba(0, 255, 255);

// Background, two-tone border and title; returns the title rule's y.
I frame(Canvas& c, std::string_view title, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
  c.fill_rect(x, y, w, h, rgba(18, 18, 32));
  c.draw_rect(x, y, w, h, rgba(60, 60, 85));
  // The second border sits one pixel inside the first, so it starts 1 further in and is 2 smaller
  // each way: x = 10, w = 100 gives 11 and 98.
  c.draw_rect(px(I{x} + 1), px(I{y} + 1), px(I{w} - 2), px(I{h} - 2), rgba(40, 40, 60));
  return draw_panel_title(c, title, x, y, w);
}

// std::fmin returns the other argument when one is NaN, so a NaN value comes back as the bound b.
double fmin_ignoring_nan(double a, double b) { return std::fmin(a, b); }
// A NaN v comes out as hi, because the inner fmin drops it first: (NaN, 0, 11) gives 11.
// std::clamp would let the NaN through to the pixel conversion.
double clamp_ignoring_nan(double v, double lo, double hi) { return std::fmax(lo, std::fmin(v, hi)); }

}  // namespace

// The views point at string literals, so callers may keep them. The switch has no default:
// NoWatch, and any value outside the enumerators, falls through to the last return. A new hazard
// needs a case here and in hazard_color.
std::string_view hazard_name(WatchType hazard) {
  switch (hazard) {
    case WatchType::PdsTor: return "PDS TOR";
    case WatchType::Tor: return "TOR";
    case WatchType::MrglTor: return "MRGL TOR";
    case WatchType::Svr: return "SVR";
    case WatchType::MrglSvr: return "MRGL SVR";
    case WatchType::FlashFlood: return "FLASH FLOOD";
    case WatchType::Blizzard: return "BLIZZARD";
    case WatchType::ExcessiveHeat: return "EXCESSIVE HEAT";
    case WatchType::NoWatch: break;
  }
  return "NONE";
}

Color hazard_color(WatchType hazard) {
  switch (hazard) {
    case WatchType::PdsTor: return rgba(255, 40, 220);
    case WatchType::Tor: return rgba(220, 40, 40);
    case WatchType::MrglTor: return rgba(230, 120, 40);
    case WatchType::Svr: return rgba(220, 160, 30);
    case WatchType::MrglSvr: return rgba(180, 180, 50);
    case WatchType::FlashFlood: return rgba(60, 100, 255);
    case WatchType::Blizzard: return rgba(0, 255, 255);
    // The same amber as SVR, so the colour alone does not tell these two hazards apart; the panel
    // prints the name as well.
    case WatchType::ExcessiveHeat: return rgba(220, 160, 30);
    case WatchType::NoWatch: break;
  }
  return rgba(60, 180, 60);
}

// Centres the text by its scale-2 width: x = 0, w = 300 and a 100 pixel title start at 100. A
// title wider than w gives a negative offset and starts left of x. The rule lies 30 below y, and
// the panels hang their contents from the returned value.
std::int32_t draw_panel_title(Canvas& c, std::string_view text, std::int32_t x, std::int32_t y, std::int32_t w) {
  const I tw = Canvas::text_width_scaled(text, 2);
  c.draw_text_scaled(text, px(I{x} + (I{w} - tw) / 2), px(I{y} + 5), kCyan, 2);
  const std::int32_t rule = px(I{y} + 30);
  c.draw_line_opaque(px(I{x} + 2), rule, px(I{x} + w - 2), rule, rgba(60, 60, 85));
  return rule;
}

void draw_sars_column(Canvas& c, const SarsColumn& col, std::string_view label, std::int32_t x, std::int32_t y) {
  const I cy = y;
  c.draw_text_scaled(label, x, y, rgba(255, 255, 255), 2);
  c.draw_text_scaled(fmt::format("({} loose matches)", col.loose_count), x, px(cy + 25), kGrey, 1);
  // The count, not the list, decides: with a zero count the matches are not drawn even if the list
  // holds some.
  if (col.quality_count == 0) {
    c.draw_text_scaled("No Quality Matches", x, px(cy + 44), kGrey, 1);
    return;
  }
  c.draw_text_scaled(fmt::format("({} quality matches)", col.quality_count), x, px(cy + 44), kLight, 1);
  I line_y = cy + 59;
  for (const auto& line : col.matches) {
    c.draw_text_scaled(line, x, px(line_y), kCyan, 1);
    // The second copy, one pixel to the right, thickens the strokes into bold; the same trick is
    // used for the angle and STP texts below.
    c.draw_text_scaled(line, px(I{x} + 1), px(line_y), kCyan, 1);
    line_y += 13;
  }
}

void draw_sars_panel(Canvas& c, const SarsData& sars, std::int32_t x, std::int32_t y, std::int32_t w,
                     std::int32_t h) {
  const I ty = frame(c, "SARS - Sounding Analogs", x, y, w, h);
  const I mid = I{x} + w / 2;
  // The divider starts on the title rule and stops short of the bottom border, so it does not cut
  // through either frame line.
  c.draw_line_opaque(px(mid), px(ty), px(mid), px(I{y} + h - 2), rgba(60, 60, 85));
  draw_sars_column(c, sars.supercell, "SUPERCELL", px(I{x} + 6), px(ty + 8));
  draw_sars_column(c, sars.sgfnt_hail, "SGFNT HAIL", px(mid + 6), px(ty + 8));
}

void draw_storm_slinky(Canvas& c, const std::vector<SlinkyPoint>& points, std::optional<double> angle_deg,
                       std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
  const I ty = frame(c, "Storm Slinky", x, y, w, h);
  const I cx = I{x} + w / 2;
  if (points.empty()) {
    c.draw_text_scaled("No Data", px(cx - 24), px(I{y} + h / 2), kGrey, 1);
    return;
  }
  double r = 0.0;
  for (const auto& p : points) {
    const double s = std::hypot(p.u, p.v);
    if (!std::isnan(s)) r = std::max(r, s);
  }
  // The floor of 10 keeps the later division by r finite when every point is calm, and stops weak
  // winds from being blown up to fill the panel.
  r = std::max(r, 10.0);
  // The plot is a square limited by the tighter direction. With h = 200, w = 240 and the rule 30
  // below y, the height leaves 200 - 30 - 38 = 132 and the width 196, so size is 132 and half is
  // 66.
  const I size = std::min<I>(I{y} + h - ty - 38, I{w} - 44);
  const I half = size / 2;
  const I cy = ty + 8 + half;
  c.draw_line_opaque(px(cx - half), px(cy), px(cx + half), px(cy), rgba(45, 45, 65));
  c.draw_line_opaque(px(cx), px(ty + 8), px(cx), px(ty + 8 + size), rgba(45, 45, 65));
  // Pixels per unit of speed. The 8 pixel margin leaves room for the markers of radius 5: with
  // size 132 the fastest point lands 66 - 8 = 58 pixels from the centre.
  const double k = (0.5 * double(size) - 8.0) / r;
  for (double f : {0.33, 0.66}) {
    const I radius = to_px(k * (r * f));
    // The rings are fractions of the largest speed, not fixed speeds. On a small panel they would
    // shrink into the centre, or get a negative radius, and are left out.
    if (radius > 4) c.draw_circle(px(cx), px(cy), px(radius), rgba(40, 40, 60));
  }
  // v is subtracted because rows grow downwards while positive v points up.
  auto at = [&](const SlinkyPoint& p) { return std::pair<I, I>{cx + to_px(k * p.u), cy - to_px(k * p.v)}; };
  // Writing i + 1 < size() rather than i < size() - 1 avoids unsigned wrap-around; a single point
  // simply yields no line.
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    const auto [ax, ay] = at(points[i]);
    const auto [bx, by] = at(points[i + 1]);
    c.draw_line_aa(double(ax), double(ay), double(bx), double(by), rgba(120, 120, 150, 200));
  }
  // The markers go on after all the lines so that they cover the joints.
  for (const auto& p : points) {
    const auto [mx, my] = at(p);
    // A height on a bound belongs to the layer above, so 3000 m is green. A NaN height fails every
    // comparison and takes the last colour. The legend below repeats these four colours and must
    // change with them.
    const Color color = p.height_m < 3000.0   ? rgba(255, 80, 80)
                        : p.height_m < 6000.0 ? rgba(80, 255, 80)
                        : p.height_m < 9000.0 ? rgba(80, 160, 255)
                                              : rgba(200, 100, 255);
    c.fill_circle(px(mx), px(my), 5, color);
    c.draw_circle(px(mx), px(my), 5, rgba(255, 255, 255));
  }
  if (angle_deg) {
    const std::string text = fixed(*angle_deg, 0) + " deg";
    const I tw = Canvas::text_width_scaled(text, 1);
    c.draw_text_scaled(text, px(I{x} + w - tw - 8), px(ty + 10), rgba(255, 255, 255), 1);
    c.draw_text_scaled(text, px(I{x} + w - tw - 7), px(ty + 10), rgba(255, 255, 255), 1);
  }
  const struct {
    const char* text;
    Color color;
    int dy;
  } legend[] = {{"0-3km", rgba(255, 80, 80), 53},
                {"3-6km", rgba(80, 255, 80), 40},
                {"6-9km", rgba(80, 160, 255), 27},
                {"9+km", rgba(200, 100, 255), 14}};
  // dy counts up from the bottom edge, so the largest value, 53, is the top row; the rows are 13
  // pixels apart.
  for (const auto& e : legend) {
    c.fill_circle(px(I{x} + 10), px(I{y} + h - e.dy), 3, e.color);
    c.draw_text_scaled(e.text, px(I{x} + 18), px(I{y} + h - e.dy - 5), kLight, 1);
  }
}

void draw_stp_box_panel(Canvas& c, const StpClimatology& clim, const std::optional<StpProbabilityNote>& note,
                        std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, double stp) {
  const I ty = frame(c, "Effective Layer STP (with CIN)", x, y, w, h);
  const I left = I{x} + 32;
  // With a note, the right third of the panel is kept for its text: x = 0, w = 300 ends the plot
  // at 190 instead of 270.
  const I right = note ? I{x} + w - w / 3 - 10 : I{x} + w - 30;
  const I span = right - left;
  const double ph = double(I{y} + h - ty - 30);
  const I base = I{y} + h - 22;
  // The axis runs from 0 at base to 11 at 8 pixels below the title rule. With y = 0, h = 200 and
  // ty = 30, ph is 140 and base 178, so 5.5 falls on row 108 and 11 on row 38.
  auto row_of = [&](double v) { return base - to_px(v / 11.0 * ph); };
  for (int k = 0; k <= 11; ++k) {
    const I yy = row_of(k);
    c.draw_line_opaque(px(left), px(yy), px(right), px(yy), k % 2 == 0 ? rgba(40, 40, 60) : rgba(30, 30, 45));
    if (k % 2 == 0) {
      const std::string label = fmt::format("{}", k);
      c.draw_text_scaled(label, px(I{x} + 28 - Canvas::text_width_scaled(label, 1)), px(yy - 5), kLight, 1);
    }
  }
  static constexpr const char* kClasses[6] = {"EF4+", "EF3", "EF2", "EF1", "EF0", "NONTOR"};
  // Integer division, so up to 5 pixels are left unused at the right end: a span of 238 gives six
  // slots of 39.
  const I cw = span / 6;
  const I bw = to_px(double(cw) * 0.55);
  const Color whisker = rgba(140, 140, 160);
  for (int i = 0; i < 6; ++i) {
    const auto& q = clim[i];
    const I xc = left + cw / 2 + i * cw;
    // q is read in rising order: 0 and 4 are the whisker ends, 1 and 3 the box edges, 2 the middle
    // line. A NaN upper end puts the whisker at 11, a NaN lower end at 0.
    const I top_w = base - to_px(fmin_ignoring_nan(q[4], 11.0) / 11.0 * ph);
    const I bot_w = base - to_px(std::fmax(q[0], 0.0) / 11.0 * ph);
    c.draw_line_opaque(px(xc), px(top_w), px(xc), px(bot_w), whisker);
    c.draw_line_opaque(px(xc - bw / 3), px(top_w), px(xc + bw / 3), px(top_w), whisker);
    c.draw_line_opaque(px(xc - bw / 3), px(bot_w), px(xc + bw / 3), px(bot_w), whisker);
    const I b2 = to_px(clamp_ignoring_nan(q[1], 0.0, 11.0) / 11.0 * ph);
    const I b4 = to_px(clamp_ignoring_nan(q[3], 0.0, 11.0) / 11.0 * ph);
    const I top = base - b4;
    // At least one row is kept, so a box whose edges coincide still shows.
    const I height = std::max<I>(b4 - b2, 1);
    const I bx = xc - bw / 2;
    // The pixels are written directly into the buffer here, so both loops must be cut to the
    // canvas themselves; without the bounds the index could leave the buffer.
    for (I row = std::max<I>(top, 0); row < std::min<I>(top + height, c.height()); ++row) {
      for (I col = std::max<I>(bx, 0); col < std::min<I>(bx + bw, c.width()); ++col) {
        std::uint8_t* p = c.pixels().data() + (std::size_t(row) * c.width() + std::size_t(col)) * 4;
        const float tint[3] = {37.64706f, 62.745102f, 100.39216f};
        for (int ch = 0; ch < 3; ++ch) {
          // A fixed blend of 160/255 of the colour (60, 100, 160), already multiplied into tint,
          // over 95/255 of what is there. A background value of 18 in red gives 6.7 + 37.6, stored
          // as 44.
          const float v = static_cast<float>(p[ch]) * 0.372549f + tint[ch];
          p[ch] = static_cast<std::uint8_t>(std::min(static_cast<std::uint32_t>(v), 255u));
        }
        p[3] = 255;
      }
    }
    c.draw_rect(px(bx), px(top), px(bw), px(height), rgba(100, 150, 220));
    const I m = base - to_px(clamp_ignoring_nan(q[2], 0.0, 11.0) / 11.0 * ph);
    c.draw_line_opaque(px(bx), px(m), px(bx + bw), px(m), rgba(255, 255, 255));
    c.draw_line_opaque(px(bx), px(m + 1), px(bx + bw), px(m + 1), rgba(255, 255, 255));
    const I tw = Canvas::text_width_scaled(kClasses[i], 1);
    c.draw_text_scaled(kClasses[i], px(xc - tw / 2), px(I{y} + h - 18), rgba(255, 255, 255), 1);
  }
  // NaN, infinite and negative values get no marker.
  if (std::isfinite(stp) && stp >= 0.0) {
    // The line stops at the top of the scale while the text prints the true value: 14.2 is drawn
    // at 11 and labelled 14.2.
    const I yy = base - to_px(std::min(stp, 11.0) / 11.0 * ph);
    const Color red = rgba(255, 60, 60);
    for (I row = yy - 1; row <= yy + 1; ++row) {
      // Dashes of 8 pixels with gaps of 4, on three rows; the last dash is cut at the plot's right
      // edge.
      for (I d = left; d < right; d += 12) c.draw_line_opaque(px(d), px(row), px(std::min(d + 8, right)), px(row), red);
    }
    const std::string text = fixed(stp, 1);
    c.draw_text_scaled(text, px(right + 4), px(yy - 5), red, 1);
    c.draw_text_scaled(text, px(right + 5), px(yy - 5), red, 1);
  }
  if (note) {
    const I tx = right + 12;
    c.draw_text_scaled("Prob EF2+ torn", px(tx), px(ty + 12), kGrey, 1);
    c.draw_text_scaled("with supercell", px(tx), px(ty + 25), kGrey, 1);
    I line_y = ty + 42;
    for (std::size_t i = 0; i < note->size(); ++i) {
      const auto& line = (*note)[i];
      // An absent entry takes up no space. If the first one is absent, the small lines start at ty
      // + 42 instead of ty + 68.
      if (!line) continue;
      if (i == 0) {
        c.draw_text_scaled(*line, px(tx), px(line_y), rgba(255, 255, 255), 2);
        line_y = ty + 68;
      } else {
        c.draw_text_scaled(*line, px(tx), px(line_y), kLight, 1);
        line_y += 13;
      }
    }
  }
}

void draw_hazard_type_panel(Canvas& c, WatchType hazard, std::int32_t x, std::int32_t y, std::int32_t w,
                            std::int32_t h) {
  const I ty = frame(c, "Possible Hazard Type", x, y, w, h);
  const std::string_view name = hazard_name(hazard);
  // The alpha byte is cleared so that each use below can OR in its own opacity; with the original
  // alpha left in, the OR could not lower it.
  const Color color = hazard_color(hazard) & 0x00ffffffu;
  const I n = static_cast<I>(ombrix_render::text::decode_utf8(name).size());
  for (I row = ty + 4; row < I{y} + h - 6 && row < I{c.height()}; ++row) {
    if (row < 0) continue;
    for (I col = std::max<I>(I{x} + 2, 0); col <= std::min<I>(I{c.width()} - 1, I{x} + w - 3); ++col) {
      c.put_pixel_blend(px(col), px(row), color | 0x23000000u);
    }
  }
  // At scale 3 a character takes 24 pixels, less the 3 pixel gap after the last one. "PDS TOR" has
  // 7 characters, so it needs 165 and fits from w = 177; a longer name drops to scale 2 at 16 per
  // character.
  const bool large = n * 24 - 3 <= I{w} - 12;
  const std::int32_t scale = large ? 3 : 2;
  const I estimated = large ? n * 24 - 3 : n * 16 - 2;
  const I tx = I{x} + (I{w} - estimated) / 2;
  // Centres the text in the tinted band, which runs from ty + 4 to y + h - 6; 30 and 20 are the
  // heights allowed for the two scales.
  const I text_y = ty + 4 + (I{y} + h - ty - 10 - (large ? 30 : 20)) / 2;
  // Two faint copies, shifted down-right and up-left, form a soft edge; the opaque text has to
  // come last to stay crisp.
  c.draw_text_scaled(name, px(tx + 1), px(text_y + 1), color | 0x50000000u, scale);
  c.draw_text_scaled(name, px(tx - 1), px(text_y - 1), color | 0x50000000u, scale);
  c.draw_text_scaled(name, px(tx), px(text_y), color | 0xff000000u, scale);
}

}  // namespace sondrix::render::panels
