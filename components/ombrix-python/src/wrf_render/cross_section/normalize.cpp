// Cross-section requests: checks in a fixed order (the first failure is the
// one reported), defaults filled only where nothing was given, and the path's
// great-circle length and initial bearing.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ombrix_core/text.hpp"
#include "ombrix_python/python_error.hpp"
#include "ombrix_python/wrf_render/cross_section.hpp"

namespace ombrix_python::wrf_render::cross_section {

namespace {

// Takes a request by value, checks and completes it in place, then moves it into the answer beside
// metrics computed from its path. normalize_cross_section_request_impl drives the helpers, and a
// failed check leaves through refuse as a Python value error, so a caller gets either a completed
// request or an exception. The coordinate checks run before the trigonometry, which therefore
// works on finite degrees within range.
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kEarthRadiusKm = 6370.0;
constexpr std::uint64_t kDefaultSampleCount = 200;

using spec::CrossSectionVerticalCoordinate;

[[noreturn]] void refuse(std::string message) { throw PythonError::value_error(std::move(message)); }

// Both differences must be below 1e-9 degrees for the points to count as one, so a path along a
// meridian or a parallel, where one difference is zero, still passes.
void check_distinct_end_points(const spec::CrossSectionPathSpec& path) {
  if (std::abs(path.start.lat - path.end.lat) < 1e-9 && std::abs(path.start.lon - path.end.lon) < 1e-9) {
    refuse("path.start and path.end must describe two distinct points");
  }
}

// Each contour is finished, key before levels, before the next is looked at. Indices in the
// messages count from zero: an empty key in the second contour is reported as
// contours[1].product_key.
void check_product_keys(const spec::CrossSectionRequestSpec& request) {
  ensure_non_empty(request.field.product_key, "field.product_key");
  for (std::size_t i = 0; i < request.contours.size(); ++i) {
    ensure_non_empty(request.contours[i].product_key, fmt::format("contours[{}].product_key", i));
    if (request.contours[i].levels.empty()) refuse(fmt::format("contours[{}].levels must not be empty", i));
  }
  if (request.overlay) ensure_non_empty(request.overlay->product_key, "overlay.product_key");
  if (request.wind) {
    ensure_non_empty(request.wind->u_product_key, "wind.u_product_key");
    ensure_non_empty(request.wind->v_product_key, "wind.v_product_key");
  }
}

// Defaults go in before the range checks, so a single given bound is tested against the default of
// the other: a pressure axis given only top = 1000 gets bottom = 1000 and is refused, since 1000 <
// 1000 is false.
void complete_axis(spec::CrossSectionAxisSpec& axis) {
  const bool pressure = axis.coordinate == CrossSectionVerticalCoordinate::Pressure;
  if (!axis.bottom) axis.bottom = pressure ? 1000.0 : 0.0;
  if (!axis.top) axis.top = pressure ? 100.0 : 12000.0;
  if (!axis.units) axis.units = pressure ? "hPa" : "m";
  if (!axis.vertical_scale) axis.vertical_scale = 1.0;
  // Written as a negated comparison so that NaN, which compares false with everything, is refused
  // too; the bound checks below rely on the same form.
  if (!(*axis.vertical_scale > 0.0)) refuse("axis.vertical_scale must be greater than zero");
  if (pressure && !(*axis.top < *axis.bottom)) refuse("pressure cross-sections require axis.top < axis.bottom");
  if (!pressure && !(*axis.top > *axis.bottom)) {
    refuse("height/altitude cross-sections require axis.top > axis.bottom");
  }
}

}  // namespace

void validate_lat_lon_point(std::string_view name, double lat, double lon) {
  // NaN fails the inner comparison and is refused along with out-of-range values; exactly 90 and
  // -90 pass.
  if (!(std::abs(lat) <= 90.0)) refuse(fmt::format("{}.lat must be between -90 and 90 degrees", name));
  if (!(std::abs(lon) <= 180.0)) refuse(fmt::format("{}.lon must be between -180 and 180 degrees", name));
}

void ensure_non_empty(std::string_view value, std::string_view name) {
  if (ombrix_core::trim_unicode_whitespace(value).empty()) refuse(fmt::format("{} must not be empty", name));
}

// Haversine formula on a sphere, inputs in degrees. From (0, 0) to (0, 90) half_dlambda is sin 45°
// = 0.7071, a is 0.5, atan2 gives pi/4, and the result is about 10006 km.
double haversine_distance_km(double lat1, double lon1, double lat2, double lon2) {
  const double phi1 = lat1 * kDegToRad;
  const double phi2 = lat2 * kDegToRad;
  const double half_dphi = std::sin((lat2 - lat1) * kDegToRad / 2.0);
  const double half_dlambda = std::sin((lon2 - lon1) * kDegToRad / 2.0);
  // Rounding can push the term just past 1 for nearly antipodal points, where
  // sqrt(1 - a) would be NaN; the term is a squared half-chord, so it is clamped.
  const double a = std::clamp(half_dphi * half_dphi + std::cos(phi1) * std::cos(phi2) * half_dlambda * half_dlambda,
                              0.0, 1.0);
  return kEarthRadiusKm * 2.0 * std::atan2(std::sqrt(a), std::sqrt(1.0 - a));
}

double initial_bearing_deg(double lat1, double lon1, double lat2, double lon2) {
  const double phi1 = lat1 * kDegToRad;
  const double phi2 = lat2 * kDegToRad;
  const double dlambda = (lon2 - lon1) * kDegToRad;
  const double theta = std::atan2(std::sin(dlambda) * std::cos(phi2),
                                  std::cos(phi1) * std::sin(phi2) - std::sin(phi1) * std::cos(phi2) * std::cos(dlambda));
  // atan2 gives an angle between -180 and 180 and fmod keeps its sign, so negative angles get a
  // full turn added: due west along the equator comes out as -90 and is returned as 270.
  const double bearing = std::fmod(theta * kRadToDeg, 360.0);
  return bearing < 0.0 ? bearing + 360.0 : bearing;
}

spec::CrossSectionRequestMetadata normalize_cross_section_request_impl(spec::CrossSectionRequestSpec request) {
  auto& path = request.path;
  validate_lat_lon_point("path.start", path.start.lat, path.start.lon);
  validate_lat_lon_point("path.end", path.end.lat, path.end.lon);
  check_distinct_end_points(path);
  check_product_keys(request);
  // Only an explicit count can fail the next check, because the default is well above 2; an
  // explicit 0 is refused, not replaced by the default.
  const std::uint64_t samples = path.sample_count.value_or(kDefaultSampleCount);
  if (samples < 2) refuse("path.sample_count must be at least 2");
  path.sample_count = samples;
  complete_axis(request.axis);
  if (!request.render.width) request.render.width = 1400;
  if (!request.render.height) request.render.height = 900;

  spec::CrossSectionRequestMetadata answer;
  // path refers into request, so the metrics must be computed before request is moved into the
  // answer.
  answer.path_metrics = spec::CrossSectionPathMetrics{
      samples, haversine_distance_km(path.start.lat, path.start.lon, path.end.lat, path.end.lon),
      initial_bearing_deg(path.start.lat, path.start.lon, path.end.lat, path.end.lon)};
  answer.request = std::move(request);
  return answer;
}

}  // namespace ombrix_python::wrf_render::cross_section
