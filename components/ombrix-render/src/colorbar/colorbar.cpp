// The horizontal colour bar under the map: bins (or a gradient), separators,
// border, the scale's open ends as triangles beyond the bar's ends, tick marks
// and value labels above it.
#include <algorithm>
#include <cmath>
#include <limits>

#include "ombrix_render/draw.hpp"
#include "ombrix_render/numeric.hpp"
#include "ombrix_render/rasterize.hpp"
#include "ombrix_render/render/pipeline.hpp"
#include "ombrix_render/text.hpp"

namespace ombrix_render::render {
namespace {

// A tick list longer than this means a step too small for the range; the bar
// then falls back to its automatic ticks.
constexpr std::size_t kMaxTicks = 10'000;

bool all_zero(Rgba c) { return c.r == 0 && c.g == 0 && c.b == 0 && c.a == 0; }
Rgba or_fallback(Rgba c, Rgba fallback) { return all_zero(c) ? fallback : c; }

std::uint8_t round_channel(double v) { return static_cast<std::uint8_t>(std::min(std::round(v), 255.0)); }

Rgba continuous_color(const std::vector<Rgba>& colors, double t) {
  const std::size_t k = colors.size();
  const double p = std::min(t, 1.0) * double(k - 1);
  const auto i0 = static_cast<std::size_t>(std::floor(p));
  const auto i1 = static_cast<std::size_t>(std::ceil(p));
  if (i0 != i1 && i1 < k) {
    const Rgba lo = colors[i0], hi = colors[i1];
    const double f = p - double(i0);
    const auto ch = [&](std::uint8_t a, std::uint8_t b) { return round_channel(a + (double(b) - a) * f); };
    return {ch(lo.r, hi.r), ch(lo.g, hi.g), ch(lo.b, hi.b), ch(lo.a, hi.a)};
  }
  return colors[std::min(i0, k - 1)];
}

void draw_bar_body(RgbaImage& canvas, const BarRect& bar, const std::vector<double>& levels,
                   const std::vector<Rgba>& colors, bool continuous, const presentation::RenderPresentation& p) {
  const std::size_t bins = levels.size() - 1;
  const std::uint32_t right = std::min<std::uint64_t>(canvas.width, std::uint64_t{bar.x} + bar.width);
  const std::uint32_t bottom = std::min<std::uint64_t>(canvas.height, std::uint64_t{bar.y} + bar.height);
  if (continuous && colors.empty()) return;
  for (std::uint32_t col = bar.x; col < right; ++col) {
    const double t = double(col - bar.x) / double(std::max<std::uint32_t>(bar.width, 1));
    Rgba c;
    if (continuous) {
      c = continuous_color(colors, t);
    } else {
      const std::size_t i = std::min(static_cast<std::size_t>(std::trunc(t * double(bins))), bins - 1);
      c = i < colors.size() ? colors[i] : Rgba{0, 0, 0, 0};
    }
    for (std::uint32_t row = bar.y; row < bottom; ++row) canvas.put(col, row, c);
  }
  if (!continuous && bins > 1 && bottom >= 2) {
    const Rgba sep = or_fallback(p.colorbar_separator_color, {36, 40, 48, 190});
    const double a = sep.a / 255.0;
    for (std::size_t j = 1; j < bins; ++j) {
      const std::uint64_t cx = bar.x + std::uint64_t{bar.width} * j / bins;
      if (cx >= canvas.width) continue;
      for (std::int64_t r = std::int64_t{bar.y} + 1; r <= std::int64_t{bottom} - 2; ++r) {
        std::uint8_t* px = canvas.at(static_cast<std::uint32_t>(cx), static_cast<std::uint32_t>(r));
        px[0] = round_channel(sep.r * a + px[0] * (1 - a));
        px[1] = round_channel(sep.g * a + px[1] * (1 - a));
        px[2] = round_channel(sep.b * a + px[2] * (1 - a));
        px[3] = 255;
      }
    }
  }
  if (right <= bar.x || bottom <= bar.y) return;
  const Rgba border = or_fallback(p.colorbar_border_color, {90, 96, 108, 255});
  for (std::uint32_t col = bar.x; col < right; ++col) {
    canvas.put(col, bar.y, border);
    canvas.put(col, bottom - 1, border);
  }
  for (std::uint32_t row = bar.y; row < bottom; ++row) {
    canvas.put(bar.x, row, border);
    canvas.put(right - 1, row, border);
  }
}

// One open end: a triangle of the end's colour beyond the bar's end, its base
// the bar's height on the bar's end edge and its tip at mid-height as far out
// as the bar is high (less where the canvas ends), outlined like the bar.
// `outward` is -1 at the left end and +1 at the right.
void draw_open_end(RgbaImage& canvas, std::uint32_t end_edge, int outward, std::uint32_t top, std::uint32_t bottom,
                   Rgba colour, Rgba border) {
  const std::uint32_t room = outward < 0 ? end_edge : sat_sub(canvas.width, end_edge);
  const std::uint32_t length = std::min(bottom - top, room);
  if (length == 0) return;
  const double base = end_edge, tip = base + double(outward) * length;
  const double mid = (double(top) + double(bottom)) / 2.0;
  rasterize::rasterize_rgba_triangle(canvas, colour, colour, colour, {base, double(top)}, {base, double(bottom)},
                                     {tip, mid});
  // The outline runs through the centres of the border's corner pixels and of the tip's pixel.
  const double inward = -0.5 * outward;
  draw::draw_line_aa_width(canvas, border, 1, base + inward, top + 0.5, tip + inward, mid);
  draw::draw_line_aa_width(canvas, border, 1, base + inward, bottom - 0.5, tip + inward, mid);
}

// The open ends a value can reach on the map, so that every colour drawn there is on the bar.
void draw_open_ends(RgbaImage& canvas, const BarRect& bar, const colormap::LeveledColormap& colormap,
                    const presentation::RenderPresentation& p) {
  const std::uint32_t right = std::min<std::uint64_t>(canvas.width, std::uint64_t{bar.x} + bar.width);
  const std::uint32_t bottom = std::min<std::uint64_t>(canvas.height, std::uint64_t{bar.y} + bar.height);
  if (right <= bar.x || bottom <= bar.y) return;
  const Rgba border = or_fallback(p.colorbar_border_color, {90, 96, 108, 255});
  const auto ends = rasterize::drawn_open_ends(colormap);
  if (ends.under) draw_open_end(canvas, bar.x, -1, bar.y, bottom, *ends.under, border);
  if (ends.over) draw_open_end(canvas, right, +1, bar.y, bottom, *ends.over, border);
}

std::vector<double> stepped_ticks(double start, double last, double step) {
  std::vector<double> ticks;
  for (double v = start; v <= last + 0.01 * step; v += step) {
    ticks.push_back(v);
    if (ticks.size() > kMaxTicks) return {};
  }
  return ticks;
}

// A tick: its value and its position along the bar, 0 at the left end and 1 at the right.
struct BarTick {
  double value, u;
};

// Whether the levels step evenly from first to last, so that equal-width bins
// put every value where its share of the range says.
bool evenly_spaced(const std::vector<double>& levels) {
  const std::size_t bins = levels.size() - 1;
  const double first = levels.front(), range = levels.back() - first;
  for (std::size_t i = 1; i < bins; ++i) {
    const double even = first + range * double(i) / double(bins);
    if (!(std::abs(levels[i] - even) <= 1e-6 * range)) return false;
  }
  return true;
}

// Ticks of a bar of equal-width bins. With evenly spaced levels a value's
// share of the range is its place, and the ticks follow the step. Uneven
// levels (0.01, 0.1, 0.25, 0.5, 1, 2 ...) would be misplaced by value and a
// step would name values between the edges, so the ticks are the bar's own
// levels, each at the edge between its two bins.
std::vector<BarTick> bar_ticks(const std::vector<double>& levels, std::optional<double> step) {
  const double first = levels.front(), last = levels.back();
  std::vector<BarTick> ticks;
  if (evenly_spaced(levels)) {
    for (double v : colorbar_ticks(first, last, step)) ticks.push_back({v, (v - first) / (last - first)});
    return ticks;
  }
  for (std::size_t i = 0; i < levels.size(); ++i) ticks.push_back({levels[i], double(i) / double(levels.size() - 1)});
  return ticks;
}

void draw_ticks_and_labels(RgbaImage& canvas, const BarRect& bar, const std::vector<BarTick>& ticks,
                           const presentation::RenderPresentation& p, const RenderLayout& layout) {
  const Rgba tick = or_fallback(p.tick_color, {90, 96, 108, 255});
  if (bar.y > 3) {
    for (const auto& [v, u] : ticks) {
      if (!(u >= 0 && u <= 1)) continue;
      const std::uint64_t cx = bar.x + round_saturating<std::uint64_t>(u * bar.width);
      if (cx >= canvas.width) continue;
      for (std::uint32_t d = 1; d <= 3; ++d) {
        if (bar.y - d < canvas.height) canvas.put(static_cast<std::uint32_t>(cx), bar.y - d, tick);
      }
    }
  }
  const std::uint32_t size_class = layout.text_size_class;
  const auto ly = static_cast<std::int32_t>(std::min<std::uint32_t>(sat_sub(bar.y, layout.colorbar_label_height), INT32_MAX));
  const std::int64_t lo = std::min<std::int64_t>(std::int64_t{canvas.width} - 1, bar.x);
  const std::int64_t hi = std::min<std::int64_t>(canvas.width, std::int64_t{bar.x} + bar.width);
  if (!(lo < hi)) return;
  std::int64_t prev_end = -536870912;
  const std::int64_t gap = 6 * std::int64_t{std::max<std::uint32_t>(size_class, 1)};
  std::vector<double> values;
  for (const auto& t : ticks) values.push_back(t.value);
  const std::vector<std::string> labels = text::level_labels(values);
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    const double u = ticks[i].u;
    // A tick with no place on the bar (an infinite end level) gets no label,
    // as it gets no mark.
    if (!std::isfinite(u)) continue;
    const std::string& label = labels[i];
    const std::int64_t tw = text::measure_text(label, size_class, false, 1.0f);
    if (!(tw < hi - lo)) continue;
    std::int64_t cx = saturating_cast<std::int64_t>(std::trunc(u * bar.width + bar.x)) - tw / 2;
    cx = std::clamp(cx, lo, std::max(hi - tw, lo));
    if (!(prev_end + gap < cx)) continue;
    prev_end = cx + tw;
    text::draw_text_inner(canvas, label, static_cast<std::int32_t>(cx), ly, p.tick_label_color, size_class, false,
                          1.0f);
  }
}

}  // namespace

std::vector<double> colorbar_ticks(double first, double last, std::optional<double> step) {
  if (step && std::isfinite(*step) && *step > 0) {
    auto ticks = stepped_ticks(first, last, *step);
    if (!ticks.empty()) return ticks;
  }
  if (!(last - first > 0)) return {first};
  const double raw = (last - first) / 10.0;
  const double m = std::pow(10.0, std::floor(std::log10(raw)));
  const double q = raw / m;
  const double s = q < 1.5 ? m : q < 3.5 ? 2 * m : q < 7.5 ? 5 * m : 10 * m;
  if (!std::isfinite(s) || !(s > 0)) return {first};
  auto ticks = stepped_ticks(s * std::ceil(first / s), last, s);
  return ticks;
}

void draw_colorbar(RgbaImage& canvas, const BarRect& bar_in, const RenderOpts& opts, const RenderLayout& layout) {
  const auto& cm = opts.colormap;
  const auto& levels = cm.colorbar_levels.size() >= 2 ? cm.colorbar_levels : cm.levels;
  const auto& colors = !cm.colorbar_colors.empty() ? cm.colorbar_colors : cm.colors;
  BarRect bar = bar_in;
  bar.width = std::max<std::uint32_t>(bar.width, 1);
  const std::size_t n = levels.size();
  if (n < 2) return;
  draw_bar_body(canvas, bar, levels, colors, opts.continuous_colorbar, opts.presentation);
  draw_open_ends(canvas, bar, cm, opts.presentation);
  const double first = levels.front(), last = levels.back();
  if (!(last - first > 0)) return;
  draw_ticks_and_labels(canvas, bar, bar_ticks(levels, opts.colorbar_tick_step), opts.presentation, layout);
}

}  // namespace ombrix_render::render
