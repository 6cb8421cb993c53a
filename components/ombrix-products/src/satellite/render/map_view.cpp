// The part of a scan one map shows. A map of a small box over a large scan
// needs only the rows and columns inside its frame, and a window far denser
// than the canvas only every few of them: the window is found on a coarse
// mesh of the scan, then read and navigated alone.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "ombrix_products/error.hpp"
#include "ombrix_products/geo_box.hpp"
#include "ombrix_products/satellite/render.hpp"
#include "ombrix_render/error.hpp"
#include "ombrix_render/projection.hpp"
#include "satellite/texts.hpp"

namespace ombrix_products::satellite::render {

namespace {

namespace pm = ombrix_render::projected_map;

// The coarse mesh has at most this many points along an axis.
constexpr std::size_t kCoarseAxisPoints = 768;
// The frame's extent grown by this fraction on every side before the window is cut.
constexpr double kFrameMargin = 0.04;
constexpr std::uint32_t kSupersample = 2;

// Every stride-th index from 0 and always the last one.
std::vector<std::size_t> coarse_indices(std::size_t n, std::size_t stride) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < n; i += stride) out.push_back(i);
  if (out.back() != n - 1) out.push_back(n - 1);
  return out;
}

std::vector<double> pick(const std::vector<double>& axis, const std::vector<std::size_t>& indices) {
  std::vector<double> out;
  out.reserve(indices.size());
  for (std::size_t i : indices) out.push_back(axis[i]);
  return out;
}

geostationary::FixedGridProjection projection_of(const abi::GoesAbiScene& s) {
  return {s.perspective_point_height, s.semi_major_axis, s.semi_minor_axis, s.longitude_of_projection_origin,
          s.sweep_angle_axis};
}

}  // namespace

pm::ProjectedMapOptions satellite_map_options(const MapBounds& bounds, double target_aspect, double centre_lon) {
  const geo::GeoBox box = geo::GeoBox::of(bounds);
  pm::ProjectedMapOptions o;
  o.reference_lat = box.centre_lat();
  // East unwrapped, so that the frame takes in the box as geo::GeoBox counts it: a box of edges a
  // whole turn apart goes round the globe, not along the one meridian both edges name.
  o.bounds = pm::Bounds{box.west, box.east_unwrapped(), std::min(box.south, box.north), std::max(box.south, box.north)};
  o.projection = ombrix_render::projection::ProjectionSpec::lambert(30.0, 60.0, centre_lon);
  o.target_aspect = target_aspect;
  o.extent_margin = 0.02;
  o.polygon_margin = 0.5;
  o.line_margin = 0.1;
  o.basemap = false;  // the filled coarse basemap
  return o;
}

GoesAbiMapView goes_abi_map_view(const abi::GoesAbiScene& scene, const MapBounds& bounds, std::uint32_t width,
                                 std::uint32_t height, double target_aspect, double centre_lon) {
  const std::size_t nx = scene.x.size(), ny = scene.y.size();
  if (nx == 0 || ny == 0) throw ombrix_render::OmbrixRenderError::invalid_grid_shape(nx, ny);

  // 1. A coarse mesh of the whole scan and the frame the map fits around the bounds.
  const std::size_t stride0 = std::max<std::size_t>(1, (std::max(nx, ny) + kCoarseAxisPoints - 1) / kCoarseAxisPoints);
  const auto ccols = coarse_indices(nx, stride0), crows = coarse_indices(ny, stride0);
  const auto [lat, lon] = geostationary::fixed_grid_lat_lon(projection_of(scene), pick(scene.x, ccols),
                                                            pick(scene.y, crows));
  auto options = satellite_map_options(bounds, target_aspect, centre_lon);
  options.basemap = std::nullopt;
  // South and north put in order, as the frame takes them.
  const pm::Bounds& b = *options.bounds;
  const geo::GeoBox box{b.west, b.east, b.south, b.north};
  bool any_inside = false;
  for (std::size_t i = 0; i < lat.size() && !any_inside; ++i) any_inside = box.contains(lat[i], lon[i]);
  if (!any_inside) {
    throw ProductsError::other(fmt::format(fmt::runtime(text::kBoundsOffScan), scene.path.filename().string(),
                                           bounds[0], bounds[1], bounds[2], bounds[3]));
  }
  const auto projector = ombrix_render::projection::resolved_projector(lat, lon, options);
  const auto frame = pm::project_domain(lat, lon, projector, options.bounds, options.extent_margin, target_aspect);

  // 2. The coarse rows and columns that land inside the grown frame, one coarse step wider.
  const double gx = kFrameMargin * (frame.x_max - frame.x_min), gy = kFrameMargin * (frame.y_max - frame.y_min);
  std::size_t r0 = std::numeric_limits<std::size_t>::max(), r1 = 0, c0 = r0, c1 = 0;
  for (std::size_t r = 0; r < crows.size(); ++r) {
    for (std::size_t c = 0; c < ccols.size(); ++c) {
      const std::size_t k = r * ccols.size() + c;
      const double x = frame.x[k], y = frame.y[k];
      if (!(x >= frame.x_min - gx && x <= frame.x_max + gx && y >= frame.y_min - gy && y <= frame.y_max + gy)) continue;
      r0 = std::min(r0, r);
      r1 = std::max(r1, r);
      c0 = std::min(c0, c);
      c1 = std::max(c1, c);
    }
  }
  GoesAbiMapView view;
  const std::size_t row_first = crows[r0 == 0 ? 0 : r0 - 1], row_last = crows[std::min(r1 + 1, crows.size() - 1)];
  const std::size_t col_first = ccols[c0 == 0 ? 0 : c0 - 1], col_last = ccols[std::min(c1 + 1, ccols.size() - 1)];
  view.window = {row_first, row_last - row_first + 1, col_first, col_last - col_first + 1};
  const std::uint64_t points = std::uint64_t{view.window.rows} * view.window.cols;
  if (points > kMaxMapWindowPoints) {
    throw ProductsError::other(fmt::format(fmt::runtime(text::kWindowTooLarge), view.window.cols, view.window.rows,
                                           kMaxMapWindowPoints));
  }

  // 3. Thinning: about one kept point per supersampled canvas pixel. From one and a half
  // points per pixel on, every second point is kept (still three per output pixel). Each
  // axis is thinned by its own density: a window dense along one axis only would otherwise
  // be kept whole, and a fine channel over a wide box then costs several times the points
  // the canvas can show.
  const double per_px_x = double(view.window.cols) / (double(std::max<std::uint32_t>(width, 1)) * kSupersample);
  const double per_px_y = double(view.window.rows) / (double(std::max<std::uint32_t>(height, 1)) * kSupersample);
  view.col_stride = std::max<std::size_t>(1, static_cast<std::size_t>(std::round(per_px_x)));
  view.row_stride = std::max<std::size_t>(1, static_cast<std::size_t>(std::round(per_px_y)));
  for (std::size_t c = col_first; c <= col_last; c += view.col_stride) view.columns.push_back(c);
  for (std::size_t r = row_first; r <= row_last; r += view.row_stride) view.rows.push_back(r);
  view.x = pick(scene.x, view.columns);
  view.y = pick(scene.y, view.rows);
  return view;
}

std::vector<float> thin_window_values(const GoesAbiMapView& view, std::span<const float> window_values) {
  const std::size_t wcols = view.window.cols;
  if (window_values.size() != wcols * view.window.rows) {
    throw ombrix_render::OmbrixRenderError::invalid_grid_shape(wcols, view.window.rows);
  }
  if (view.nx() == wcols && view.ny() == view.window.rows) {
    return {window_values.begin(), window_values.end()};
  }
  std::vector<float> out(view.nx() * view.ny());
  for (std::size_t r = 0; r < view.ny(); ++r) {
    const float* src = window_values.data() + (view.rows[r] - view.window.row0) * wcols;
    for (std::size_t c = 0; c < view.nx(); ++c) out[r * view.nx() + c] = src[view.columns[c] - view.window.col0];
  }
  return out;
}

std::string scan_time_text(const goes::UtcMillis& time) {
  using namespace std::chrono;
  const auto day = floor<days>(time);
  const year_month_day ymd{day};
  const hh_mm_ss clock{floor<minutes>(time - day)};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}Z", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()),
                     clock.hours().count(), clock.minutes().count());
}

}  // namespace ombrix_products::satellite::render
