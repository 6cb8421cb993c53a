// Supersampling: the options of an enlarged render, the separable Lanczos-3
// resampling back to the requested size and the 3 x 3 sharpening after it.
#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define OMBRIX_AVX2_RESAMPLE 1
#endif

#include "image/pixel_loops.hpp"
#include "image/row_bands.hpp"
#include "ombrix_render/numeric.hpp"
#include "ombrix_render/render/pipeline.hpp"

namespace ombrix_render::render {
namespace {

std::int32_t sat_mul_i32(std::int32_t a, std::uint32_t f) {
  const std::int64_t p = std::int64_t{a} * std::int64_t{f};
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(p, INT32_MIN, INT32_MAX));
}
std::uint32_t scaled_min1(std::uint32_t v, std::uint32_t f) { return sat_mul(std::max<std::uint32_t>(v, 1), f); }

float lanczos3(float x) {
  constexpr float pi = 3.1415927f;
  const auto sinc = [](float v) { return v == 0.0f ? 1.0f : std::sin(pi * v) / (pi * v); };
  if (!(std::abs(x) < 3.0f)) return 0.0f;
  return sinc(x) * sinc(x / 3.0f);
}

// Source taps of one output index: first index and normalised weights.
struct Taps {
  std::size_t first = 0;
  std::vector<float> weights;
};

std::vector<Taps> lanczos_taps(std::uint32_t source, std::uint32_t target) {
  std::vector<Taps> taps(target);
  const float r = float(source) / float(target);
  const float s = std::max(r, 1.0f);
  const float support = 3.0f * s;
  for (std::uint32_t o = 0; o < target; ++o) {
    const float m = r * (float(o) + 0.5f);
    const auto lo = static_cast<std::int64_t>(std::floor(m - support));
    const std::size_t first = static_cast<std::size_t>(std::clamp<std::int64_t>(lo, 0, std::int64_t{source} - 1));
    const std::size_t end = std::max<std::size_t>(
        std::min<std::size_t>(static_cast<std::size_t>(std::max(0.0f, std::ceil(m + support))), source), first + 1);
    Taps& t = taps[o];
    t.first = first;
    float sum = 0.0f;
    for (std::size_t i = first; i < end; ++i) {
      const float w = lanczos3((float(i) - (m - 0.5f)) / s);
      t.weights.push_back(w);
      sum += w;
    }
    if (sum != 0.0f) {
      for (float& w : t.weights) w /= sum;
    }
  }
  return taps;
}

// One row of the column pass: out[i] is the sum over the taps, in their order
// from zero, of weight x source byte i of the tap's row.
OMBRIX_PIXEL_LOOP void resample_down_columns_any(const RgbaImage& src, const Taps& t, float* out, std::size_t n) {
  std::fill(out, out + n, 0.0f);
  for (std::size_t k = 0; k < t.weights.size(); ++k) {
    const float w = t.weights[k];
    const std::uint8_t* row = src.at(0, static_cast<std::uint32_t>(t.first + k));
    for (std::size_t i = 0; i < n; ++i) out[i] += w * float(row[i]);
  }
}

#if OMBRIX_AVX2_RESAMPLE
// Eight source bytes as eight floats.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256 widened(const std::uint8_t* p) {
  return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

// The same sums with AVX2: 32 bytes of the row at a time, summed over all the
// taps in four registers before they are stored. Each value is the same
// products added in the same order from zero, so the floats are the same; the
// loop above goes over the whole output row once per tap instead.
[[gnu::target("avx2")]] void resample_down_columns_avx2(const RgbaImage& src, const Taps& t, float* out,
                                                       std::size_t n) {
  const std::size_t taps = t.weights.size();
  const std::size_t stride = std::size_t{src.width} * 4;
  const std::uint8_t* first_row = src.at(0, static_cast<std::uint32_t>(t.first));
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    const std::uint8_t* p = first_row + i;
    for (std::size_t k = 0; k < taps; ++k, p += stride) {
      const __m256 w = _mm256_set1_ps(t.weights[k]);
      a0 = _mm256_add_ps(a0, _mm256_mul_ps(w, widened(p)));
      a1 = _mm256_add_ps(a1, _mm256_mul_ps(w, widened(p + 8)));
      a2 = _mm256_add_ps(a2, _mm256_mul_ps(w, widened(p + 16)));
      a3 = _mm256_add_ps(a3, _mm256_mul_ps(w, widened(p + 24)));
    }
    _mm256_storeu_ps(out + i, a0);
    _mm256_storeu_ps(out + i + 8, a1);
    _mm256_storeu_ps(out + i + 16, a2);
    _mm256_storeu_ps(out + i + 24, a3);
  }
  for (; i < n; ++i) {
    float sum = 0.0f;
    const std::uint8_t* p = first_row + i;
    for (std::size_t k = 0; k < taps; ++k, p += stride) sum += t.weights[k] * float(*p);
    out[i] = sum;
  }
}
#endif

void resample_down_columns(const RgbaImage& src, const Taps& t, float* out, std::size_t n) {
#if OMBRIX_AVX2_RESAMPLE
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return resample_down_columns_avx2(src, t, out, n);
#endif
  resample_down_columns_any(src, t, out, n);
}

// The taps of one output pixel summed into its four channels, in tap order.
inline void sum_taps(const float* row, const Taps& t, float c[4]) {
  const float* p = row + t.first * 4;
  for (std::size_t k = 0; k < t.weights.size(); ++k, p += 4) {
    for (int ch = 0; ch < 4; ++ch) c[ch] += t.weights[k] * p[ch];
  }
}

// std::round of four resampled channels clamped to 0..255 (NaN to 0), without
// the library call or branches: a float plus one half is exact in double, so
// its floor rounds halves away from zero as std::round does.
inline void round_channels(const float c[4], std::uint8_t* out) {
  for (int ch = 0; ch < 4; ++ch) {
    const float clamped = std::min(std::max(0.0f, c[ch]), 255.0f);
    out[ch] = static_cast<std::uint8_t>(static_cast<std::int32_t>(static_cast<double>(clamped) + 0.5));
  }
}

// One pixel of the row pass on its own: its taps summed, then rounded.
inline void resample_pixel(const float* row, const Taps& t, std::uint8_t* out) {
  float c[4] = {0, 0, 0, 0};
  sum_taps(row, t, c);
  round_channels(c, out);
}

// One row of the row pass, from the column pass's row of float channels.
// Neighbouring pixels with as many taps are summed side by side: each
// channel's sum is its own, in the same order, but the two sums keep the
// processor busy while either waits on its previous step.
OMBRIX_PIXEL_LOOP void resample_along_row_any(const float* row, const std::vector<Taps>& htaps, std::uint8_t* out) {
  std::size_t x = 0;
  for (; x + 1 < htaps.size(); x += 2) {
    const Taps& a = htaps[x];
    const Taps& b = htaps[x + 1];
    if (a.weights.size() != b.weights.size()) {
      resample_pixel(row, a, out + x * 4);
      resample_pixel(row, b, out + x * 4 + 4);
      continue;
    }
    float ca[4] = {0, 0, 0, 0}, cb[4] = {0, 0, 0, 0};
    const float* pa = row + a.first * 4;
    const float* pb = row + b.first * 4;
    for (std::size_t k = 0; k < a.weights.size(); ++k, pa += 4, pb += 4) {
      const float wa = a.weights[k], wb = b.weights[k];
      for (int ch = 0; ch < 4; ++ch) ca[ch] += wa * pa[ch];
      for (int ch = 0; ch < 4; ++ch) cb[ch] += wb * pb[ch];
    }
    round_channels(ca, out + x * 4);
    round_channels(cb, out + x * 4 + 4);
  }
  if (x < htaps.size()) resample_pixel(row, htaps[x], out + x * 4);
}

#if OMBRIX_AVX2_RESAMPLE
// round_channels of two pixels' channels at once: max(c, 0) takes 0 for NaN as
// std::max(0.0f, c) does, and the sum with one half in double is truncated.
[[gnu::target("avx2"), gnu::always_inline]] inline void round_two_pixels(__m256 c, std::uint8_t* out) {
  const __m256 clamped = _mm256_min_ps(_mm256_max_ps(c, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
  const __m256d half = _mm256_set1_pd(0.5);
  const __m128i low = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(clamped)), half));
  const __m128i high = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(clamped, 1)), half));
  const __m128i words = _mm_packus_epi32(low, high);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
}

// The row pass with AVX2: two neighbouring pixels with as many taps in one
// register, each channel summed with its own weights in tap order as above.
[[gnu::target("avx2")]] void resample_along_row_avx2(const float* row, const std::vector<Taps>& htaps,
                                                    std::uint8_t* out) {
  std::size_t x = 0;
  for (; x + 1 < htaps.size(); x += 2) {
    const Taps& a = htaps[x];
    const Taps& b = htaps[x + 1];
    if (a.weights.size() != b.weights.size()) {
      resample_pixel(row, a, out + x * 4);
      resample_pixel(row, b, out + x * 4 + 4);
      continue;
    }
    const float* pa = row + a.first * 4;
    const float* pb = row + b.first * 4;
    __m256 sum = _mm256_setzero_ps();
    for (std::size_t k = 0; k < a.weights.size(); ++k, pa += 4, pb += 4) {
      const __m256 w = _mm256_set_m128(_mm_set1_ps(b.weights[k]), _mm_set1_ps(a.weights[k]));
      sum = _mm256_add_ps(sum, _mm256_mul_ps(w, _mm256_set_m128(_mm_loadu_ps(pb), _mm_loadu_ps(pa))));
    }
    round_two_pixels(sum, out + x * 4);
  }
  if (x < htaps.size()) resample_pixel(row, htaps[x], out + x * 4);
}
#endif

void resample_along_row(const float* row, const std::vector<Taps>& htaps, std::uint8_t* out) {
#if OMBRIX_AVX2_RESAMPLE
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return resample_along_row_avx2(row, htaps, out);
#endif
  resample_along_row_any(row, htaps, out);
}

// One row of the sharpening, its first and last pixel left as they are.
OMBRIX_PIXEL_LOOP void sharpen_row(const std::uint8_t* above, const std::uint8_t* c, const std::uint8_t* below,
                                   std::uint8_t* d, std::size_t stride) {
  for (std::size_t i = 4; i + 4 < stride; ++i) {
    const float v = 1.88f * c[i] - 0.22f * (float(above[i]) + float(c[i - 4]) + float(c[i + 4]) + float(below[i]));
    d[i] = static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
  }
}

}  // namespace

void scale_place_label_for_supersampling(overlay::ProjectedPlaceLabelOverlay& p, std::uint32_t f) {
  p.marker_radius = sat_mul(p.marker_radius, f);
  p.marker_outline_width = sat_mul(p.marker_outline_width, f);
  p.halo_width = sat_mul(p.halo_width, f);
  p.size_class = scaled_min1(p.size_class, f);
  p.offset_x = sat_mul_i32(p.offset_x, f);
  p.offset_y = sat_mul_i32(p.offset_y, f);
}

RenderOpts supersampled_opts(const RenderOpts& opts, std::uint32_t f) {
  RenderOpts o = opts;
  scale_for_supersampling(o, f);
  return o;
}

void scale_for_supersampling(RenderOpts& o, std::uint32_t f) {
  o.width = sat_mul(o.width, f);
  o.height = sat_mul(o.height, f);
  if (o.domain_frame) {
    o.domain_frame->padding_px = sat_mul(o.domain_frame->padding_px, f);
    o.domain_frame->line_width_px = scaled_min1(o.domain_frame->line_width_px, f);
  }
  for (auto& l : o.line_overlays) l.width = scaled_min1(l.width, f);
  for (auto& c : o.contour_overlays) {
    c.width = scaled_min1(c.width, f);
    c.text_scale *= float(f);
  }
  for (auto& m : o.point_markers) {
    m.size = scaled_min1(m.size, f);
    m.width = scaled_min1(m.width, f);
  }
  for (auto& p : o.place_labels) scale_place_label_for_supersampling(p, f);
  for (auto& b : o.barb_overlays) {
    b.width = scaled_min1(b.width, f);
    b.length_px *= double(f);
  }
  if (auto* fixed = std::get_if<request::ChromeScale::Fixed>(&o.chrome_scale.value)) fixed->value *= float(f);
  o.supersample = 1;
}

// Each output row is resampled down the columns into a row of float channels,
// then along that row: the same sums in the same order as one pass over the
// whole image. A band needs one such row, still in cache for the second pass,
// rather than a scratch of all its rows.
RgbaImage lanczos3_resize(const RgbaImage& src, std::uint32_t width, std::uint32_t height) {
  if (src.width == 0 || src.height == 0) return RgbaImage::transparent(width, height);
  if (src.width == width && src.height == height) return src;
  const std::uint32_t sw = src.width;
  const auto vtaps = lanczos_taps(src.height, height);
  const auto htaps = lanczos_taps(sw, width);
  RgbaImage out = RgbaImage::transparent(width, height);
  const std::size_t row_floats = std::size_t{sw} * 4;
  const std::size_t row_pixels = std::max(std::size_t{sw}, std::size_t{width});
  image::for_each_row_band(height, row_pixels, [&](std::uint32_t first, std::uint32_t end) {
    std::vector<float> mid(row_floats);
    for (std::uint32_t y = first; y < end; ++y) {
      resample_down_columns(src, vtaps[y], mid.data(), row_floats);
      resample_along_row(mid.data(), htaps, out.at(0, y));
    }
  });
  return out;
}

// Border pixels stay transparent. One pass along each row over its bytes,
// the four neighbours of a channel one pixel and one row away.
RgbaImage sharpen_image(const RgbaImage& img) {
  RgbaImage out = RgbaImage::transparent(img.width, img.height);
  if (img.width < 3 || img.height < 3) return out;
  const std::size_t stride = std::size_t{img.width} * 4;
  image::for_each_row_band(img.height, img.width, [&](std::uint32_t first, std::uint32_t end) {
    for (std::uint32_t y = std::max(first, 1u), last = std::min(end, img.height - 1); y < last; ++y) {
      sharpen_row(img.at(0, y - 1), img.at(0, y), img.at(0, y + 1), out.at(0, y), stride);
    }
  });
  return out;
}

}  // namespace ombrix_render::render
