// The overlay pass's canvas treatment: its white background removed, then the
// rest laid over the base map with straight-alpha source-over.
#include <algorithm>
#include <cmath>

#include "ombrix_python/wrf_render/render.hpp"

namespace ombrix_python::wrf_render::render {

namespace {

// Cleans an overlay canvas and blends it into the base image in place, working on four bytes per
// pixel. Background removal has to come first: it zeroes near-white pixels, and the blend then
// skips them because their alpha is 0. The blend covers only the area from (0, 0) that both images
// share, so base pixels beyond a smaller overlay keep their values.
std::uint8_t to_byte(float v) {
  return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
}

}  // namespace

void strip_overlay_background(ombrix_render::image::RgbaImage& image) {
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    std::uint8_t* p = image.pixels.data() + i;
    // Alpha plays no part in the test: 253, 253, 253 sums to 6 and is cleared, while 252, 253, 253
    // sums to 7 and stays.
    const int distance = (255 - p[0]) + (255 - p[1]) + (255 - p[2]);
    if (distance < 7) p[0] = p[1] = p[2] = p[3] = 0;
  }
}

void alpha_composite(ombrix_render::image::RgbaImage& base, const ombrix_render::image::RgbaImage& overlay) {
  const std::uint32_t w = std::min(base.width, overlay.width);
  const std::uint32_t h = std::min(base.height, overlay.height);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* s = overlay.at(x, y);
      std::uint8_t* d = base.at(x, y);
      const float as = static_cast<float>(s[3]) / 255.0f;
      if (as <= 0.0f) continue;
      const float ad = static_cast<float>(d[3]) / 255.0f;
      const float ao = as + ad * (1.0f - as);
      if (ao <= 0.0f) {
        d[0] = d[1] = d[2] = d[3] = 0;
        continue;
      }
      for (int c = 0; c < 3; ++c) {
        // Dividing by ao undoes the alpha weighting: 200 at alpha 128 over an opaque 100 gives
        // about 150.
        const float mixed = (static_cast<float>(s[c]) / 255.0f * as + static_cast<float>(d[c]) / 255.0f * ad * (1.0f - as)) / ao;
        d[c] = to_byte(mixed * 255.0f);
      }
      d[3] = to_byte(ao * 255.0f);
    }
  }
}

}  // namespace ombrix_python::wrf_render::render
