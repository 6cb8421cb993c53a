#pragma once
// Colours: the four-channel RGBA value, hex parsing and gradients between stops.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace ombrix_render::color {

struct Rgba {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 0;

  // Skips leading '#', reads three two-digit hex pairs; a bad pair reads 0; alpha 255.
  static Rgba from_hex(std::string_view text);

  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// n colours evenly interpolated along the stops (halves away from zero, alpha 255);
// n = 1 or a single stop gives n copies of the first stop, alpha kept.
std::vector<Rgba> lerp_rgba(const std::vector<Rgba>& stops, std::size_t n);
std::vector<Rgba> lerp_hex(const std::vector<std::string_view>& stops, std::size_t n);

// Source over an opaque destination, weight w in 0..255 (rounded, result alpha 255).
// The one blending rule of the renderer's fills, strokes and text.
inline void blend_pixel(std::uint8_t* dst, Rgba src, std::uint32_t weight);

}  // namespace ombrix_render::color

#include <cmath>

namespace ombrix_render::color {
inline void blend_pixel(std::uint8_t* dst, Rgba src, std::uint32_t weight) {
  if (weight >= 255) {
    dst[0] = src.r;
    dst[1] = src.g;
    dst[2] = src.b;
    dst[3] = 255;
    return;
  }
  const double t = weight / 255.0;
  const double u = 1.0 - t;
  // std::round of a value in [0, 256) without the library call: the whole part
  // truncates, and the value less it is exact, so halves round up as there.
  const auto mix = [&](std::uint8_t s, std::uint8_t d) {
    const double v = t * s + u * d;
    const int whole = static_cast<int>(v);
    const int r = whole + (v - whole >= 0.5 ? 1 : 0);
    return static_cast<std::uint8_t>(r > 255 ? 255 : r);
  };
  dst[0] = mix(src.r, dst[0]);
  dst[1] = mix(src.g, dst[1]);
  dst[2] = mix(src.b, dst[2]);
  dst[3] = 255;
}
}  // namespace ombrix_render::color
