// One RGB composite as a map: the recipe's channels read over the map view of
// the reference channel, brought onto its kept points, coloured point by point
// and drawn as an RGBA layer.
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <cmath>

#include "ombrix_products/error.hpp"
#include "ombrix_products/satellite/rgb.hpp"
#include "ombrix_render/error.hpp"
#include "ombrix_render/render/layout.hpp"
#include "satellite/render/map_request.hpp"
#include "satellite/texts.hpp"

namespace ombrix_products::satellite::rgb {

namespace {

namespace req = ombrix_render::request;
using Style = GoesAbiRgbCompositeStyle;
using render::GoesAbiMapView;

struct StyleRow {
  std::string_view slug;
  std::string_view title;
  std::vector<std::uint8_t> channels;
  std::uint8_t reference;
};

const StyleRow& row_of(Style style) {
  static const std::array<StyleRow, 8> rows{{
      {"goes_geocolor", "GeoColor", {1, 2, 3}, 2},
      {"goes_fire_temperature_rgb", "Fire Temperature", {5, 6, 7}, 7},
      {"goes_airmass_rgb", "AirMass RGB", {8, 10, 12, 13}, 8},
      {"goes_dust_rgb", "Dust RGB", {11, 13, 14, 15}, 13},
      {"goes_sandwich_rgb", "Sandwich RGB", {3, 13}, 13},
      {"goes_day_cloud_phase_rgb", "GOES Day Cloud Phase RGB", {2, 5, 13}, 13},
      {"goes_day_night_cloud_micro_combo_rgb", "Day Night Cloud Micro Combo RGB", {2, 5, 7, 13, 15}, 13},
      {"goes_natural_color_rgb", "GeoColor", {1, 2, 3}, 2},
  }};
  return rows.at(static_cast<std::size_t>(style));
}

const std::filesystem::path& channel_path(const GoesAbiRgbCompositeRequest& request, std::uint8_t channel) {
  const auto it = request.channel_paths.find(channel);
  if (it == request.channel_paths.end()) {
    throw ProductsError::other(
        fmt::format(fmt::runtime(text::kMissingChannelPath), channel, product_slug(request.style)));
  }
  return it->second;
}

bool same_axes(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(std::abs(a[i] - b[i]) <= 1e-12)) return false;
  }
  return true;
}

void check_window_size(std::size_t cols, std::size_t rows) {
  if (std::uint64_t{cols} * rows > render::kMaxMapWindowPoints) {
    throw ProductsError::other(fmt::format(fmt::runtime(text::kWindowTooLarge), cols, rows, render::kMaxMapWindowPoints));
  }
}

// The valid samples' span of source indices, and the samples made relative to its start.
std::optional<std::pair<std::size_t, std::size_t>> sample_span(std::vector<AxisSample>& samples) {
  std::size_t first = std::numeric_limits<std::size_t>::max(), last = 0;
  for (const auto& s : samples) {
    if (!s.valid) continue;
    first = std::min(first, s.lower);
    last = std::max(last, s.upper);
  }
  if (first > last) return std::nullopt;
  for (auto& s : samples) {
    if (!s.valid) continue;
    s.lower -= first;
    s.upper -= first;
  }
  return std::pair{first, last - first + 1};
}

// A channel of another grid at the view's kept points: only the part of its
// scan that the view's axes fall within is read.
std::vector<float> channel_on_view(const std::filesystem::path& path, const abi::GoesAbiScene& scene,
                                   const GoesAbiMapView& view) {
  auto columns = build_axis_resample(scene.x, view.x);
  auto rows = build_axis_resample(scene.y, view.y);
  const auto col_span = sample_span(columns);
  const auto row_span = sample_span(rows);
  if (!col_span || !row_span) return std::vector<float>(view.nx() * view.ny(), std::numeric_limits<float>::quiet_NaN());
  check_window_size(col_span->second, row_span->second);
  const netcdf::GridWindow window{row_span->first, row_span->second, col_span->first, col_span->second};
  const abi::GoesAbiField field = abi::read_goes_abi_field_window(path, "CMI", window);
  return resample_channel(field.values, window.cols, columns, rows);
}

}  // namespace

std::string_view product_slug(Style style) { return row_of(style).slug; }
std::string_view title(Style style) { return row_of(style).title; }
std::span<const std::uint8_t> required_channels(Style style) { return row_of(style).channels; }
std::uint8_t reference_channel(Style style) { return row_of(style).reference; }

double bounds_center_lon(double west, double east) {
  const auto reduce = [](double v) {
    const double r = std::fmod(v, 360.0);
    return r < 0.0 ? r + 360.0 : r;
  };
  const double w = reduce(west), e = reduce(east);
  double span = e - w;
  if (e < w) span += 360.0;
  if (span >= 359.0) return 0.0;
  const double c = reduce(w + span / 2.0 + 180.0) - 180.0;
  return c == -180.0 ? 180.0 : c;
}

DiscreteColorScale transparent_scale() {
  return DiscreteColorScale{{0.0, 1.0}, {Color{0, 0, 0, 0}}, ombrix_render::request::ExtendMode::Neither, std::nullopt};
}

MapRenderRequest build_goes_abi_rgb_composite_render_request(const GoesAbiRgbCompositeRequest& request) {
  if (request.glm_data_dir) {
    throw ProductsError::other(fmt::format(fmt::runtime(text::kGlmOverlayUnavailable), request.glm_data_dir->string()));
  }
  const StyleRow& style = row_of(request.style);

  // 1-2. The reference channel's scan and the part of it the map shows.
  const std::filesystem::path& reference_path = channel_path(request, style.reference);
  const abi::GoesAbiScene reference = abi::read_goes_abi_scene(reference_path);
  if (reference.nx == 0 || reference.ny == 0) {
    throw ombrix_render::OmbrixRenderError::invalid_grid_shape(reference.nx, reference.ny);
  }
  const double aspect = ombrix_render::render::map_frame_aspect_ratio_for_mode_with_domain_frame(
      req::ProductVisualMode::OverlayAnalysis, request.width, request.height, false, true, true);
  const double centre = bounds_center_lon(request.bounds[0], request.bounds[1]);
  const GoesAbiMapView view =
      render::goes_abi_map_view(reference, request.bounds, request.width, request.height, aspect, centre);
  const std::size_t n = view.nx() * view.ny();

  // 3-4. The channel table on the view's points.
  ChannelTable table;
  table[style.reference] =
      render::thin_window_values(view, abi::read_goes_abi_field_window(reference_path, "CMI", view.window).values);
  for (std::uint8_t channel : style.channels) {
    if (table.contains(channel)) continue;
    const std::filesystem::path& path = channel_path(request, channel);
    const abi::GoesAbiScene scene = abi::read_goes_abi_scene(path);
    const bool same_grid = scene.nx == reference.nx && scene.ny == reference.ny && same_axes(scene.x, reference.x) &&
                           same_axes(scene.y, reference.y);
    table[channel] = same_grid
                         ? render::thin_window_values(view, abi::read_goes_abi_field_window(path, "CMI", view.window).values)
                         : channel_on_view(path, scene, view);
  }

  // 5. The recipe at every point.
  std::vector<Color> rgba = composite_rgba(request.style, table, n);
  table.clear();

  // 6-11. Grid, layers, frame and the request.
  auto [lat, lon] = render::view_lat_lon(reference, view);
  auto map = ombrix_render::projected_map::build_projected_map_with_options(
      lat, lon, render::satellite_map_options(request.bounds, aspect, centre));
  req::LatLonGrid grid = req::LatLonGrid::create(view.nx(), view.ny(), std::move(lat), std::move(lon));
  req::RgbaGridField layer = req::RgbaGridField::create(grid, std::move(rgba));
  req::Field2D base = req::Field2D::create(std::string(style.slug), "rgba", std::move(grid), std::vector<float>(n, 0.0f));

  MapRenderRequest out = render::satellite_map_request(
      std::move(base), req::ColorScale::discrete(transparent_scale()),
      render::satellite_map_texts(std::string(style.title), request.domain_label, reference), request.width,
      request.height, false);
  out.apply_projected_map(map);
  out.set_rgba_grid(std::move(layer));
  return out;
}

}  // namespace ombrix_products::satellite::rgb
