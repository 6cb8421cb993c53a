// Inverse navigation of the geostationary fixed grid on an ellipsoid. The
// sines and cosines of each column's and each row's angle are taken once, so
// a point costs one square root, one hypot and two arc tangents.
#include <cmath>
#include <limits>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "ombrix_products/satellite/geostationary.hpp"

namespace ombrix_products::satellite::geostationary {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;

struct SinCos {
  double s = NAN;
  double c = NAN;
  bool finite = false;
};

std::vector<SinCos> sin_cos(std::span<const double> angles) {
  std::vector<SinCos> out(angles.size());
  for (std::size_t i = 0; i < angles.size(); ++i) {
    if (std::isfinite(angles[i])) out[i] = {std::sin(angles[i]), std::cos(angles[i]), true};
  }
  return out;
}

// Longitude into (-180, 180].
double wrap_longitude(double longitude) {
  double t = std::fmod(longitude + 180.0, 360.0);
  if (t < 0) t += 360.0;
  t -= 180.0;
  return t == -180.0 ? 180.0 : t;
}

struct Constants {
  double H, r, k_b, k_c, lon0;
  SweepAngleAxis sweep;
};

// One pixel: x's sine and cosine (A), y's (B).
std::pair<float, float> navigate(const Constants& k, const SinCos& a, const SinCos& b) {
  if (!a.finite || !b.finite) return {kNaN, kNaN};
  double qa, sy, sz;
  if (k.sweep == SweepAngleAxis::X) {
    // Line of sight (cos x cos y, -sin x, cos x sin y): y is measured in the
    // plane already turned by x.
    qa = a.s * a.s + a.c * a.c * (b.c * b.c + b.s * (k.r * b.s));
  } else {
    // Line of sight (cos x cos y, -sin x cos y, sin y): x is measured in the
    // plane already turned by y.
    qa = b.c * b.c * (a.s * a.s + a.c * a.c) + b.s * (k.r * b.s);
  }
  const double qb = b.c * (k.k_b * a.c);
  const double d = qb * qb + k.k_c * (qa * -4.0);
  if (d < 0) return {kNaN, kNaN};
  const double rs = (-qb - std::sqrt(d)) / (qa + qa);
  if (!std::isfinite(rs) || !(rs > 0)) return {kNaN, kNaN};
  const double sx = b.c * (a.c * rs);
  if (k.sweep == SweepAngleAxis::X) {
    sy = -(rs * a.s);
    sz = b.s * (a.c * rs);
  } else {
    sy = -(rs * (a.s * b.c));
    sz = b.s * rs;
  }
  const double lat = std::atan(k.r * (sz / std::hypot(k.H - sx, sy))) * kRadToDeg;
  const double lon = wrap_longitude((k.lon0 - std::atan(sy / (k.H - sx))) * kRadToDeg);
  if (!std::isfinite(lat) || !std::isfinite(lon)) return {kNaN, kNaN};
  return {static_cast<float>(lat), static_cast<float>(lon)};
}

}  // namespace

SweepAngleAxis parse_sweep_angle_axis(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text == "y" || text == "Y" ? SweepAngleAxis::Y : SweepAngleAxis::X;
}

std::pair<std::vector<float>, std::vector<float>> fixed_grid_lat_lon(const FixedGridProjection& p,
                                                                     std::span<const double> x,
                                                                     std::span<const double> y) {
  const std::size_t nx = x.size(), ny = y.size();
  std::pair<std::vector<float>, std::vector<float>> out;
  std::vector<float>& lat = out.first;
  std::vector<float>& lon = out.second;
  const double h = p.perspective_point_height, a = p.semi_major_axis, b = p.semi_minor_axis;
  const double H = h + a;
  const bool usable = std::isfinite(h) && std::isfinite(a) && std::isfinite(b) &&
                      std::isfinite(p.longitude_of_projection_origin) && std::min({a, b, H}) > 0;
  if (!usable) {
    lat.assign(nx * ny, kNaN);
    lon.assign(nx * ny, kNaN);
    return out;
  }
  const Constants k{H, (a * a) / (b * b), H * -2.0, H * H - a * a, p.longitude_of_projection_origin * kDegToRad,
                    p.sweep_angle_axis};
  lat.resize(nx * ny);
  lon.resize(nx * ny);
  const auto columns = sin_cos(x);
  const auto rows = sin_cos(y);
  oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<std::size_t>(0, ny),
                            [&](const oneapi::tbb::blocked_range<std::size_t>& range) {
                              for (std::size_t i = range.begin(); i != range.end(); ++i) {
                                float* lat_row = lat.data() + i * nx;
                                float* lon_row = lon.data() + i * nx;
                                for (std::size_t j = 0; j < nx; ++j) {
                                  std::tie(lat_row[j], lon_row[j]) = navigate(k, columns[j], rows[i]);
                                }
                              }
                            });
  return out;
}

}  // namespace ombrix_products::satellite::geostationary
