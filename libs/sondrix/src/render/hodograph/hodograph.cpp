// The hodograph record and panel.
#include "sondrix/render/hodograph.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "render/draw_util.hpp"
#include "sondrix/winds/winds.hpp"

namespace sondrix::render::hodograph {

namespace {

using canvas::Canvas;
using canvas::Color;
using canvas::rgba;
using I = std::int64_t;
// Positions are computed in 64 bits so that sums of panel offsets cannot overflow, and are
// narrowed with this just as they go to the canvas.
constexpr auto px = clamp_px;

// Direction the motion comes from in [0, 360) and its speed; calm is (0, 0).
std::pair<double, double> from_direction(double u, double v) {
  const double speed = std::sqrt(u * u + v * v);
  // The negated test also sends a NaN speed to the calm result.
  if (!(speed >= 0.01)) return {0.0, 0.0};
  // atan2(u, v) is the bearing the wind blows toward, and 180 turns it into the one it comes from:
  // u = 10, v = 0 gives 90 + 180 = 270, a west wind. A north wind gives 360, which the next line
  // wraps to 0.
  double dir = std::atan2(u, v) * kRadToDeg + 180.0;
  if (dir >= 360.0) dir -= 360.0;
  if (dir < 0.0) dir += 360.0;
  return {dir, speed};
}

// Heights are in metres above ground and a limit belongs to the band above it, so 1000 is already
// orange. The legend in draw_hodograph repeats these colours and must be changed with them.
Color trace_color(double height) {
  if (height < 1000.0) return rgba(255, 30, 30);
  if (height < 3000.0) return rgba(255, 165, 0);
  if (height < 6000.0) return rgba(255, 255, 0);
  if (height < 9000.0) return rgba(0, 230, 0);
  if (height < 12000.0) return rgba(50, 130, 255);
  return rgba(200, 80, 255);
}

}  // namespace

std::string motion_label(double u, double v) {
  const auto [dir, speed] = from_direction(u, v);
  return fmt::format("{:03.0f}/{:.0f}", dir, speed);
}

// Gathers what draw_hodograph needs. A failed Bunkers or Corfidi motion, or a failed mean wind,
// ends it with that error. Other gaps are tolerated: missing points and layers are left out, and a
// missing critical angle becomes 0.
Result<HodographData, winds::WindError> hodograph_data_from_profile(const profile::Profile& pr) {
  HodographData d{};
  const double h0 = pr.hght[pr.sfc];
  // Samples the wind every 100 m from the ground to 14 km, at most 141 points. Heights without a
  // pressure or wind are dropped, so neighbouring points can lie more than 100 m apart.
  for (int k = 0; k <= 14000; k += 100) {
    const double p = pr.pres_at_height(h0 + k);
    if (!std::isfinite(p)) continue;
    const double u = pr.interp_by_pressure(pr.u, p), v = pr.interp_by_pressure(pr.v, p);
    if (std::isfinite(u) && std::isfinite(v)) d.points.push_back({double(k), u, v});
  }
  const auto bunkers = winds::non_parcel_bunkers_motion(pr);
  if (!bunkers) return bunkers.error();
  std::tie(d.rm_u, d.rm_v) = bunkers.value().first;
  std::tie(d.lm_u, d.lm_v) = bunkers.value().second;
  d.rm_label = motion_label(d.rm_u, d.rm_v) + " RM";
  d.lm_label = motion_label(d.lm_u, d.lm_v) + " LM";
  const auto corfidi = winds::corfidi_mcs_motion(pr);
  if (!corfidi) return corfidi.error();
  std::tie(d.corfidi_up_u, d.corfidi_up_v) = corfidi.value().first;
  std::tie(d.corfidi_down_u, d.corfidi_down_v) = corfidi.value().second;
  d.corfidi_up_label = "UP=" + motion_label(d.corfidi_up_u, d.corfidi_up_v);
  d.corfidi_down_label = "DN=" + motion_label(d.corfidi_down_u, d.corfidi_down_v);
  // Stays at zero when the sounding does not reach 6 km; the marker then sits at the origin with
  // the label "MW=000/0".
  d.mean_wind_u = d.mean_wind_v = 0.0;
  const double p6 = pr.pres_at_height(h0 + 6000.0);
  if (std::isfinite(p6)) {
    const auto mw = winds::mean_wind_npw(pr, pr.pres[pr.sfc], p6, -1.0, 0.0, 0.0);
    if (!mw) return mw.error();
    std::tie(d.mean_wind_u, d.mean_wind_v) = mw.value();
  }
  d.mean_wind_label = "MW=" + motion_label(d.mean_wind_u, d.mean_wind_v);
  const auto angle = winds::critical_angle(pr, d.rm_u, d.rm_v);
  d.critical_angle = angle ? angle.value() : 0.0;

  d.turning_0_3km = 0.0;
  // These point into d.points, which must not grow while they are in use. low is the first point
  // under 100 m, which with this sampling can only be the one at 0. high is the last one within
  // 200 m of 3000, so 3100 when that sample exists.
  const HodographPoint* low = nullptr;
  const HodographPoint* high = nullptr;
  for (const auto& p : d.points) {
    if (low == nullptr && p.height_agl < 100.0) low = &p;
    if (std::fabs(p.height_agl - 3000.0) < 200.0) high = &p;
  }
  if (low != nullptr && high != nullptr) {
    double turn = from_direction(high->u, high->v).first - from_direction(low->u, low->v).first;
    // Takes the shorter way round: from 350 to 20 degrees the raw difference is -330, which
    // becomes 30. Positive means the wind turns clockwise with height. Without both points the
    // turning stays 0.
    if (turn > 180.0) turn -= 360.0;
    if (turn < -180.0) turn += 360.0;
    d.turning_0_3km = turn;
  }

  const struct {
    const char* label;
    double bottom, top;
  } layers[] = {{"0-2 KM SR", 0.0, 2000.0}, {"4-6 KM SR", 4000.0, 6000.0}, {"8-10 KM SR", 8000.0, 10000.0}};
  for (const auto& layer : layers) {
    const double pb = pr.pres_at_height(h0 + layer.bottom), pt = pr.pres_at_height(h0 + layer.top);
    // A layer the sounding does not reach is skipped, so sr_layers can hold fewer than three
    // entries.
    if (!std::isfinite(pb) || !std::isfinite(pt)) continue;
    const auto sr = winds::mean_wind_npw(pr, pb, pt, -1.0, d.rm_u, d.rm_v);
    if (sr) d.sr_layers.push_back({layer.label, sr.value().first, sr.value().second});
  }
  return d;
}

// Draws a label over a translucent box that reaches 2 px past the text on the left and right.
void draw_text_with_bg(Canvas& c, std::string_view text, std::int32_t x, std::int32_t y, Color color) {
  const I tw = Canvas::text_width_scaled(text, 1);
  // The box covers the columns x - 2 to x + tw + 1. It is filled if at least one of them lies on
  // the canvas; the text call is made in either case.
  if (std::min<I>(I{c.width()} - 1, I{x} + tw + 1) >= std::max<I>(I{x} - 2, 0)) {
    c.fill_rect(px(I{x} - 2), px(I{y} - 2), px(tw + 4), 18, rgba(10, 10, 22, 180));
  }
  c.draw_text_scaled(text, x, y, color, 1);
}

void draw_hodograph(Canvas& c, const HodographData& d, std::int32_t x32, std::int32_t y32, std::int32_t w32,
                    std::int32_t h32) {
  const I x = x32, y = y32, w = w32, h = h32;
  c.fill_rect(x32, y32, w32, h32, rgba(18, 18, 32));
  c.draw_rect(x32, y32, w32, h32, rgba(50, 50, 70));
  const std::string title = "Hodograph (kts)";
  c.draw_text_scaled(title, px(x + (w - Canvas::text_width_scaled(title, 2)) / 2), px(y + 3), rgba(100, 190, 255), 2);

  // a is the side of the square plot area, and k the pixels per knot that put the 80 kt ring 8 px
  // inside it. For a 720 x 600 panel at 0, 0: a = 562, the centre is (360, 313) and k = (281 - 8)
  // / 80 = 3.4125. The lower limits keep k positive on tiny panels.
  const I a = std::max<I>(h - 38, 90);
  const I cx = x + w / 2, cy = y + a / 2 + 32;
  const double k = double(std::max<I>(std::min<I>(a, w - 16) / 2, 38) - 8) / 80.0;
  auto sx = [&](double u) { return double(cx) + k * u; };
  // Subtracts because pixel rows grow downward while v grows to the north.
  auto sy = [&](double v) { return double(cy) - k * v; };
  // bottom is kept at or below top on the screen because std::clamp requires its upper limit not
  // to be less than its lower one. The next two lines guard their limits in the same way, so a
  // label wider than the panel lands at left.
  const I left = x + 12, right = x + w - 12, top = y + 44, bottom = std::max<I>(y + a + 6, y + 44);
  const I yr = std::clamp<I>(y + a / 2 + 22, y + 44, std::max<I>(y + 44, y + a - 2));
  auto clamp_x = [&](I v, I width) { return std::clamp<I>(v, left, std::max<I>(right - width, left)); };

  for (int speed : {20, 40, 60, 80}) {
    // The 20 kt ring gets a radius of 68 px when k is 3.4125. Its label goes just outside the
    // ring, pulled back if it would leave the panel.
    const I r = to_px(k * speed);
    c.draw_circle(px(cx), px(cy), px(r), rgba(40, 40, 52));
    const std::string label = fmt::format("{}", speed);
    const I lw = Canvas::text_width_scaled(label, 2);
    const I lx = clamp_x(cx + 4 + r, lw);
    c.fill_rect(px(lx - 3), px(yr - 2), px(lw + 6), 26, rgba(10, 10, 22, 180));
    c.draw_text_scaled(label, px(lx), px(yr), rgba(130, 130, 155), 2);
  }
  const I r80 = to_px(k * 80.0);
  // The axes are left out once they would be longer than 10000 px.
  if (2 * r80 <= 10000) {
    c.draw_line_opaque(px(cx - r80), px(cy), px(cx + r80), px(cy), rgba(55, 55, 70));
    c.draw_line_opaque(px(cx), px(cy - r80), px(cx), px(cy + r80), rgba(55, 55, 70));
  }

  const auto& pts = d.points;
  if (pts.size() >= 2) {
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
      // A segment takes the colour of its second point, so the one from 900 to 1000 m is already
      // orange.
      c.draw_thick_line(sx(pts[i].u), sy(pts[i].v), sx(pts[i + 1].u), sy(pts[i + 1].v), 1,
                        trace_color(pts[i + 1].height_agl));
    }
    // Places a marker at each full kilometre up to the height of the last point.
    const double last = pts.back().height_agl;
    for (int i = 0; last >= 0.0 && i * 1000.0 <= last; ++i) {
      const double z = i * 1000.0;
      bool found = false;
      double u = 0.0, v = 0.0;
      // Stops at the first pair that encloses z. For a sampled height such as 1000 m that is the
      // pair 900-1000, where f below is 1 and gives the sample itself.
      for (std::size_t j = 0; j + 1 < pts.size() && !found; ++j) {
        const auto& p0 = pts[j];
        const auto& p1 = pts[j + 1];
        if (!(std::min(p0.height_agl, p1.height_agl) <= z && z <= std::max(p0.height_agl, p1.height_agl))) continue;
        found = true;
        const double dz = p1.height_agl - p0.height_agl;
        // Points less than 1 m apart would make the division unstable, so the lower one's wind is
        // used.
        if (std::fabs(dz) < 1.0) {
          const auto& lower = p0.height_agl <= p1.height_agl ? p0 : p1;
          u = lower.u;
          v = lower.v;
        } else {
          const double f = (z - p0.height_agl) / dz;
          u = p0.u + f * (p1.u - p0.u);
          v = p0.v + f * (p1.v - p0.v);
        }
      }
      // Covers heights that no pair encloses: if the lowest point is at 100 m, the 0 km marker
      // borrows its wind. When the nearest point is 200 m or more away the marker is dropped.
      if (!found) {
        const HodographPoint* nearest = nullptr;
        for (const auto& p : pts) {
          if (nearest == nullptr || std::fabs(p.height_agl - z) < std::fabs(nearest->height_agl - z)) nearest = &p;
        }
        if (nearest == nullptr || !(std::fabs(nearest->height_agl - z) < 200.0)) continue;
        u = nearest->u;
        v = nearest->v;
      }
      const I dx = to_px(sx(u)), dy = to_px(sy(v));
      // These are the heights where the trace colour changes, plus the ground. They get larger
      // discs with the number inside, the others small plain ones.
      const bool major = i == 0 || i == 1 || i == 3 || i == 6 || i == 9 || i == 12;
      const std::int32_t radius = major ? 7 : 4;
      c.fill_circle(px(dx), px(dy), radius, rgba(255, 255, 255));
      c.draw_circle(px(dx), px(dy), radius, trace_color(z));
      if (major) {
        const std::string label = fmt::format("{}", i);
        c.draw_text_scaled(label, px(dx - Canvas::text_width_scaled(label, 1) / 2), px(dy - 7), rgba(10, 10, 22), 1);
      }
    }
  }

  // Puts the text to the right of the marker. With flip set it moves to the left side when it
  // would pass the right edge; without it, it is just pushed back inside the panel.
  auto marker_label = [&](const std::string& text, I mx, I my, I offset, bool flip, Color color) {
    const I tw = Canvas::text_width_scaled(text, 1);
    I lx = mx + offset;
    if (flip && mx + offset + tw > x + w - 14) lx = mx - tw - offset;
    lx = clamp_x(lx, tw);
    draw_text_with_bg(c, text, px(lx), px(std::clamp<I>(my - 7, top, bottom)), color);
  };
  {
    const I mx = to_px(sx(d.rm_u)), my = to_px(sy(d.rm_v));
    c.fill_circle(px(mx), px(my), 6, rgba(255, 50, 50));
    c.draw_circle(px(mx), px(my), 6, rgba(255, 255, 255, 200));
    marker_label(d.rm_label, mx, my, 11, true, rgba(255, 50, 50));
  }
  {
    const I mx = to_px(sx(d.lm_u)), my = to_px(sy(d.lm_v));
    // The tip is at my - 8, so the triangle points up on the screen.
    c.fill_triangle(double(mx), double(my - 8), double(mx - 7), double(my + 7), double(mx + 7), double(my + 7),
                    rgba(60, 130, 255));
    c.draw_circle(px(mx), px(my), 7, rgba(255, 255, 255, 140));
    marker_label(d.lm_label, mx, my, 12, true, rgba(60, 130, 255));
  }
  {
    const I mx = to_px(sx(d.mean_wind_u)), my = to_px(sy(d.mean_wind_v));
    c.draw_circle(px(mx), px(my), 5, rgba(210, 210, 210));
    marker_label(d.mean_wind_label, mx, my, 10, true, rgba(210, 210, 210));
  }
  {
    const I mx = to_px(sx(d.corfidi_up_u)), my = to_px(sy(d.corfidi_up_v));
    const Color color = rgba(255, 180, 60);
    c.draw_line_opaque(px(mx - 5), px(my - 5), px(mx + 5), px(my + 5), color);
    c.draw_line_opaque(px(mx - 5), px(my + 5), px(mx + 5), px(my - 5), color);
    marker_label(d.corfidi_up_label, mx, my, 8, false, color);
  }
  {
    const I mx = to_px(sx(d.corfidi_down_u)), my = to_px(sy(d.corfidi_down_v));
    const Color color = rgba(60, 220, 255);
    c.draw_line_opaque(px(mx - 5), px(my), px(mx + 5), px(my), color);
    c.draw_line_opaque(px(mx), px(my - 5), px(mx), px(my + 5), color);
    marker_label(d.corfidi_down_label, mx, my, 8, false, color);
  }

  for (std::size_t i = 0; i < d.sr_layers.size(); ++i) {
    const auto& layer = d.sr_layers[i];
    const Color color = rgba(180, 255, 180, 200);
    // These arrows start at the centre and show storm-relative wind at 0.6 of the ring scale, so
    // their tips cannot be read against the rings.
    const double tx = double(cx) + 0.6 * k * layer.u, ty = double(cy) - 0.6 * k * layer.v;
    c.draw_thick_line(double(cx), double(cy), tx, ty, 1, color);
    const double s = std::hypot(tx - double(cx), ty - double(cy));
    // Below 2 px the direction is poorly defined, and a zero length would divide by zero, so the
    // head is omitted. Its two strokes run 8 px back from the tip and 4 px to either side.
    if (s >= 2.0) {
      const double ux = (tx - double(cx)) / s, uy = (ty - double(cy)) / s;
      const double nx = -uy, ny = ux;
      c.draw_line_aa(tx, ty, tx - 8 * ux + 4 * nx, ty - 8 * uy + 4 * ny, color);
      c.draw_line_aa(tx, ty, tx - 8 * ux - 4 * nx, ty - 8 * uy - 4 * ny, color);
    }
    std::string label = layer.label;
    // Shortens "0-2 KM SR" to "0-2".
    for (std::size_t at; (at = label.find(" KM SR")) != std::string::npos;) label.erase(at, 6);
    const I tw = Canvas::text_width_scaled(label, 1);
    draw_text_with_bg(c, label, px(clamp_x(I{to_px(tx)} + 4, tw)),
                      px(std::clamp<I>(I{to_px(ty)} - 23 + 16 * I(i), top, bottom)), color);
  }

  const I base = y + h;
  // Angles from 80 to 120 degrees, both included, are highlighted. A missing angle was stored as 0
  // and shows as "0 deg" in the normal colour.
  const bool critical = d.critical_angle >= 80.0 && d.critical_angle <= 120.0;
  c.draw_text_scaled("Critical Angle = " + fixed(d.critical_angle, 0) + " deg", px(x + 6), px(base - 56),
                     critical ? rgba(255, 210, 80) : rgba(240, 240, 240), 2);
  // Clockwise turning is labelled warm and counterclockwise cold, with half a degree either way as
  // neutral. Turning that could not be computed is 0 and reads as neutral too.
  if (d.turning_0_3km > 0.5) {
    c.draw_text_scaled("Temp Adv: WAA (WARM)", px(x + 6), px(base - 30), rgba(255, 210, 80), 2);
  } else if (d.turning_0_3km < -0.5) {
    c.draw_text_scaled("Temp Adv: CAA (COLD)", px(x + 6), px(base - 30), rgba(100, 160, 255), 2);
  } else {
    c.draw_text_scaled("Temp Adv: NEUTRAL", px(x + 6), px(base - 30), rgba(150, 150, 165), 2);
  }

  const struct {
    const char* text;
    Color color;
  } legend[] = {{"0-1 KM", rgba(255, 30, 30)},   {"1-3 KM", rgba(255, 165, 0)},  {"3-6 KM", rgba(255, 255, 0)},
                {"6-9 KM", rgba(0, 230, 0)},     {"9-12 KM", rgba(50, 130, 255)}, {"12+ KM", rgba(200, 80, 255)}};
  // cw is twice the distance between the two legend columns and does not fall below 80. A 720 px
  // panel gives 340, so the second column starts 170 px after the first.
  const I cw = w / 2 < 101 ? 80 : w / 2 - 20;
  for (int i = 0; i < 6; ++i) {
    // Fills down the columns, three entries in each: "9-12 KM", index 4, lands in the second
    // column, second row.
    const I col = i / 3, row = i % 3;
    const I lx = cx + 10 + cw * col / 2, ly = base - 62 + 18 * row;
    for (I r = ly + 3; r <= ly + 12; ++r) {
      // The swatch is 12 px wide and 10 px high; its columns are limited to the canvas before the
      // loop runs.
      for (I q = std::max<I>(lx, 0); q <= std::min<I>(I{c.width()} - 1, lx + 11); ++q) {
        c.put_pixel_blend(px(q), px(r), legend[i].color);
      }
    }
    c.draw_text_scaled(legend[i].text, px(lx + 16), px(ly), rgba(150, 150, 165), 1);
  }
}

}  // namespace sondrix::render::hodograph
