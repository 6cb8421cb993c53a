#pragma once
// A quick rejection of grid triangles that cannot cover a pixel centre, so the
// dense-grid rasterisation skips the many sub-pixel triangles that cover none.
#include <algorithm>
#include <cstdint>

namespace ombrix_render::render {

// False only when no pixel centre (column + 0.5, row + 0.5) lies within the
// triangle's bounding box grown by 3e-6 of its size plus 1e-9 px. The
// rasteriser accepts a centre when each barycentric weight is at least -1e-6,
// and such a point lies at most 3e-6 of the box size outside the box, so a
// rejected triangle would have drawn nothing. Non-finite corners pass through
// (the rasteriser rejects them itself).
inline bool may_cover_pixel_centre(double x0, double y0, double x1, double y1, double x2, double y2) {
  // Floors through an offset integer conversion: exact to about 4e-9 px for
  // |v| < 2^23, far inside the 1e-6 px added to the margin for it.
  constexpr double kOffset = 16777216.0;  // 2^24
  constexpr double kLimit = 8388608.0;    // 2^23
  const auto spans_centre = [](double a, double b, double c) {
    const double lo = std::min(a, std::min(b, c)), hi = std::max(a, std::max(b, c));
    if (!(lo > -kLimit && hi < kLimit)) return true;  // also NaN: left to the rasteriser
    const double grow = 3e-6 * (hi - lo) + 1e-6;
    // Is there a centre k + 0.5 with lo - grow <= k + 0.5 <= hi + grow?
    // floor(hi + grow - 0.5) >= ceil(lo - grow - 0.5), with ceil(v) = -floor(-v).
    const auto last = static_cast<std::int64_t>(hi + grow - 0.5 + kOffset);     // floor + offset
    const auto neg_first = static_cast<std::int64_t>(0.5 + grow - lo + kOffset);  // -ceil + offset
    return last + neg_first >= 2 * static_cast<std::int64_t>(kOffset);
  };
  return spans_centre(x0, x1, x2) && spans_centre(y0, y1, y2);
}

}  // namespace ombrix_render::render
