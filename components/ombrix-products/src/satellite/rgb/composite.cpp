// One RGB composite as a map: the recipe's channels read over the map view of
// the reference channel, brought onto its kept points, coloured point by point
// and drawn as an RGBA layer.
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <cmath>

#include "ombrix_products/error.hpp"
#include "ombrix_products/geo_box.hpp"
#include "ombrix_products/satellite/rgb.hpp"
#include "ombrix_products/satellite/scene_reuse.hpp"
#include "ombrix_render/error.hpp"
#include "ombrix_render/render/layout.hpp"
#include "satellite/render/map_request.hpp"
#include "satellite/texts.hpp"

namespace ombrix_products::satellite::rgb {

namespace {

namespace req = ombrix_render::request;
using Style = GoesAbiRgbCompositeStyle;
using render::GoesAbiMapView;

// The reference must also be one of the channels. Its scan supplies the map's grid, and the others
// are resampled where their grids differ.
struct StyleRow {
  std::string_view slug;
  std::string_view title;
  std::vector<std::uint8_t> channels;
  std::uint8_t reference;
};

// The numeric value of the style is the index, so the rows must stay in the order of the enum. A
// value past the last row throws. The table is static, which keeps the slugs, titles and channel
// spans handed out from it valid.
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

// Returns a reference into the request, which must outlive its use.
const std::filesystem::path& channel_path(const GoesAbiRgbCompositeRequest& request, std::uint8_t channel) {
  const auto it = request.channel_paths.find(channel);
  if (it == request.channel_paths.end()) {
    throw ProductsError::other(
        fmt::format(fmt::runtime(text::kMissingChannelPath), channel, product_slug(request.style)));
  }
  return it->second;
}

// The GLM flashes inside the bounds as age-coloured markers on the map's own cone, aged
// against the newest flash of the collection.
void add_glm_flashes(const GoesAbiRgbCompositeRequest& request, double centre_lon, render::SceneReuse& reuse,
                     MapRenderRequest& out) {
  // Named files win over the directory and go through reuse, which can then note an unreadable
  // one. The directory is dereferenced unchecked, so the caller must make sure that one of the two
  // is set.
  const lightning::CollectedGlmFlashes collected =
      request.glm_files.empty() ? lightning::collect_glm_lightning_flashes(*request.glm_data_dir)
                                : reuse.glm_flashes(request.glm_files, request.glm_files.front().parent_path());
  // Only the drawn flashes are limited to the box. Ages still count from collected.last, so a
  // newer flash outside the map makes those inside it look older.
  const std::vector<lightning::GlmFlash> kept = filter_points_in_bounds(collected.flashes, request);
  const auto [west, east, south, north] = request.bounds;
  // The parallels, central longitude and middle latitude must agree with satellite_map_options, or
  // the markers would shift against the picture.
  const auto projection =
      ombrix_render::projection::LambertConformal::create(30.0, 60.0, centre_lon, (south + north) / 2.0);
  out.point_markers = lightning::outlined_markers(
      lightning::lightning_point_overlays(kept, *collected.last, projection, request.glm_max_age_min));
  out.subtitle_right = fmt::format("{} | GLM {} flashes <= {:.0f} min", out.subtitle_right.value_or(""), kept.size(),
                                   request.glm_max_age_min);
}

}  // namespace

std::string_view product_slug(Style style) { return row_of(style).slug; }
std::string_view title(Style style) { return row_of(style).title; }
std::span<const std::uint8_t> required_channels(Style style) { return row_of(style).channels; }
std::uint8_t reference_channel(Style style) { return row_of(style).reference; }

// One interval from 0 to 1 with a fully transparent colour. The map request needs a scalar field
// with a scale, and this keeps that field invisible so that only the RGBA layer shows.
DiscreteColorScale transparent_scale() {
  return DiscreteColorScale{{0.0, 1.0}, {Color{0, 0, 0, 0}}, ombrix_render::request::ExtendMode::Neither, std::nullopt};
}

// Uses the same box type as the map view, so that longitudes are counted alike in both. The order
// of the flashes is kept.
std::vector<lightning::GlmFlash> filter_points_in_bounds(const std::vector<lightning::GlmFlash>& flashes,
                                                         const GoesAbiRgbCompositeRequest& request) {
  const geo::GeoBox box = geo::GeoBox::of(request.bounds);
  std::vector<lightning::GlmFlash> kept;
  for (const auto& f : flashes) {
    if (box.contains(f.lat, f.lon)) kept.push_back(f);
  }
  return kept;
}

// For a single map. Nothing is announced to this private reuse, so each channel is read just for
// the window this view needs.
MapRenderRequest build_goes_abi_rgb_composite_render_request(const GoesAbiRgbCompositeRequest& request) {
  render::SceneReuse reuse(request.bounds, request.width, request.height);
  return build_goes_abi_rgb_composite_render_request(request, reuse);
}

MapRenderRequest build_goes_abi_rgb_composite_render_request(const GoesAbiRgbCompositeRequest& request,
                                                             render::SceneReuse& reuse) {
  // Comes first because every grid, channel and mesh below would otherwise belong to another
  // frame.
  reuse.check_frame(request.bounds, request.width, request.height);
  const StyleRow& style = row_of(request.style);

  // 1-2. The reference channel's scan and the part of it the map shows.
  const std::filesystem::path& reference_path = channel_path(request, style.reference);
  // The grid belongs to reuse, so g and view are valid only as long as reuse lives.
  const render::SceneReuse::Grid& g = reuse.grid(reference_path, render::MapFrame::Composite);
  const GoesAbiMapView& view = g.view;
  const std::size_t n = view.nx() * view.ny();

  // 3-4. The channel table on the view's points; channels of other grids are brought onto it.
  ChannelTable table;
  // The reference channel goes through the same grid as the rest, and the loop below then skips
  // it.
  table[style.reference] = reuse.values({reference_path, render::MapFrame::Composite, reference_path, "CMI"});
  for (std::uint8_t channel : style.channels) {
    if (table.contains(channel)) continue;
    // A channel with no path throws here, before any colour is computed. All entries come back
    // with n values, whatever the channel's own resolution.
    table[channel] = reuse.values({reference_path, render::MapFrame::Composite, channel_path(request, channel), "CMI"});
  }

  // 5. The recipe at every point.
  std::vector<Color> rgba = composite_rgba(request.style, table, n);
  // The channel values are spent once the colours exist. Dropping them before the mesh is built
  // keeps both from being in memory together.
  table.clear();

  // 6-11. Grid, layers, frame and the request.
  const render::SceneReuse::Mesh& mesh = reuse.mesh(reference_path, render::MapFrame::Composite);
  req::LatLonGrid grid = req::LatLonGrid::create(view.nx(), view.ny(), mesh.lat, mesh.lon);
  // The layer takes the grid before base moves it away, so these two lines cannot change places.
  // Both then describe the same points.
  req::RgbaGridField layer = req::RgbaGridField::create(grid, std::move(rgba));
  // The zeros only carry the grid and fall in the transparent interval of the scale.
  req::Field2D base = req::Field2D::create(std::string(style.slug), "rgba", std::move(grid), std::vector<float>(n, 0.0f));

  MapRenderRequest out = render::satellite_map_request(
      std::move(base), req::ColorScale::discrete(transparent_scale()),
      render::satellite_map_texts(std::string(style.title), request.domain_label, *g.scene), request.width,
      request.height, false);
  // The projected mesh comes from reuse, so composites on the same reference share it until finish
  // releases it.
  out.apply_projected_map(mesh.map);
  out.set_rgba_grid(std::move(layer));
  // Left to the end because it extends the right-hand subtitle already held by out.
  if (request.glm_data_dir || !request.glm_files.empty()) add_glm_flashes(request, g.centre_lon, reuse, out);
  return out;
}

}  // namespace ombrix_products::satellite::rgb
