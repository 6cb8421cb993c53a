// Projected contour geometry: runs the contour engine over a field's projected
// grid and converts its bands and isolines into drawable overlay records.
#include "ombrix_render/contour_fill.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "ombrix_contour/engine.hpp"
#include "ombrix_contour/error.hpp"
#include "ombrix_render/error.hpp"
#include "ombrix_render/rasterize.hpp"

namespace ombrix_render::contour_fill {
namespace {

namespace oc = ombrix_contour;
using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kFillRole = static_cast<std::uint8_t>(request::PolygonRole::Generic);  // 3
constexpr std::uint8_t kLineRole = static_cast<std::uint8_t>(request::LineRole::Generic);     // 5
constexpr request::Color kTransparent{0, 0, 0, 0};

std::uint64_t elapsed_ms(Clock::time_point since) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

oc::ExtendMode contour_extend(request::ExtendMode extend) {
  switch (extend) {
    case request::ExtendMode::Neither: return oc::ExtendMode::Neither;
    case request::ExtendMode::Min: return oc::ExtendMode::Min;
    case request::ExtendMode::Max: return oc::ExtendMode::Max;
    case request::ExtendMode::Both: return oc::ExtendMode::Both;
  }
  return oc::ExtendMode::Neither;
}

// nx * ny, saturated so that an absurd shape reads as a mismatch, not a wrap-around.
std::size_t point_count(const request::LatLonGrid& grid) {
  if (grid.ny != 0 && grid.nx > SIZE_MAX / grid.ny) return SIZE_MAX;
  return grid.nx * grid.ny;
}

void check_domain_shape(const request::ProjectedDomain& domain, std::size_t n) {
  if (domain.x.size() != n) throw OmbrixRenderError::layer_shape_mismatch("projected_contour_fill_x", n, domain.x.size());
  if (domain.y.size() != n) throw OmbrixRenderError::layer_shape_mismatch("projected_contour_fill_y", n, domain.y.size());
}

oc::ProjectedGrid build_grid(const request::Field2D& field, const request::ProjectedDomain& domain) {
  const std::size_t nx = field.grid.nx;
  const std::size_t ny = field.grid.ny;
  // The shape is checked before the points are gathered.
  if (nx < 2 || ny < 2) throw oc::ContourError(oc::error::GridTooSmall{nx, ny});
  std::vector<oc::Point2> points(domain.x.size());
  for (std::size_t i = 0; i < points.size(); ++i) points[i] = {domain.x[i], domain.y[i]};
  return oc::ProjectedGrid::create(std::move(points), nx, ny);
}

oc::ScalarField2D build_field(oc::ProjectedGrid grid, const std::vector<float>& values) {
  return oc::ScalarField2D::create(std::move(grid), std::vector<double>(values.begin(), values.end()));
}

// The field the bands are traced over. A scale without an open end above draws
// a value past its last level in its top bin, as the raster does, so such
// values are held at that level here: a trace of rounding or packing noise
// above a bound (cloud cover at 100.004 %) leaves no hole in the top band.
// None when no value needs holding.
std::optional<oc::ScalarField2D> held_at_closed_top(const oc::ScalarField2D& field, const oc::LevelBins& bins) {
  if (bins.bins.empty() || !bins.bins.back().upper) return std::nullopt;
  const double top = *bins.bins.back().upper;
  // Cells with a value that is not finite are not drawn at all, so those stay as they are.
  const auto above = [top](double v) { return v > top && std::isfinite(v); };
  if (std::none_of(field.values.begin(), field.values.end(), above)) return std::nullopt;
  oc::ScalarField2D held = field;
  for (double& v : held.values) v = above(v) ? top : v;
  return held;
}

// Colour of a bin: its middle value for a closed bin, the open-end colour
// (falling back to the nearest bin colour) for an open one.
request::Color bin_colour(const oc::LevelBin& bin, const colormap::LeveledColormap& colormap) {
  if (bin.lower && bin.upper) {
    const double v = *bin.upper > *bin.lower ? (*bin.lower + *bin.upper) / 2.0 : *bin.lower;
    return rasterize::colormap_color(colormap, v);
  }
  if (!bin.lower && bin.upper) {
    if (colormap.under) return *colormap.under;
    return colormap.colors.empty() ? kTransparent : colormap.colors.front();
  }
  if (colormap.over) return *colormap.over;
  return colormap.colors.empty() ? kTransparent : colormap.colors.back();
}

std::vector<request::ProjectedPolygonFill> collect_fills(const oc::topology::FillTopology& topology,
                                                         const request::DiscreteColorScale& scale,
                                                         const colormap::LeveledColormap& colormap) {
  std::vector<request::ProjectedPolygonFill> fills;
  fills.reserve(topology.polygons.size());
  for (const auto& band : topology.polygons) {
    if (auto fill = contour_ring_points(band, topology.bins, scale, colormap)) fills.push_back(std::move(*fill));
  }
  return fills;
}

std::vector<request::ProjectedLineOverlay> collect_lines(const std::vector<oc::topology::ContourLayer>& layers,
                                                         request::Color colour, std::uint32_t width) {
  std::vector<request::ProjectedLineOverlay> lines;
  for (const auto& layer : layers) {
    for (const auto& s : layer.segments) {
      lines.push_back({{{s.start.x, s.start.y}, {s.end.x, s.end.y}}, colour, std::max<std::uint32_t>(width, 1), kLineRole});
    }
  }
  return lines;
}

}  // namespace

std::vector<request::XY> ring_to_points(const oc::Ring& ring) {
  std::vector<request::XY> points;
  points.reserve(ring.size());
  for (const oc::Point2& p : ring) {
    if (std::isfinite(p.x) && std::isfinite(p.y)) points.emplace_back(p.x, p.y);
  }
  return points;
}

std::optional<request::ProjectedPolygonFill> contour_ring_points(const oc::topology::BandPolygon& band,
                                                                 const std::vector<oc::LevelBin>& bins,
                                                                 const request::DiscreteColorScale& scale,
                                                                 const colormap::LeveledColormap& colormap) {
  if (band.bin_index >= bins.size()) return std::nullopt;
  const oc::LevelBin& bin = bins[band.bin_index];
  if (scale.mask_below && bin.upper && *scale.mask_below >= *bin.upper) return std::nullopt;
  request::ProjectedPolygonFill fill{{}, bin_colour(bin, colormap), kFillRole};
  auto keep = [&](const oc::Ring& ring) {
    auto points = ring_to_points(ring);
    if (points.size() > 2) fill.rings.push_back(std::move(points));
  };
  keep(band.polygon.exterior);
  for (const oc::Ring& hole : band.polygon.holes) keep(hole);
  if (fill.rings.empty()) return std::nullopt;
  return fill;
}

std::pair<ProjectedContourGeometry, ContourGeometryProfile> build_projected_contour_geometry_profile(
    const request::Field2D& field, const request::ProjectedDomain& domain, const request::ColorScale& scale,
    const std::vector<double>& contour_levels, request::Color line_color, std::uint32_t line_width) {
  const auto start = Clock::now();
  ContourGeometryProfile profile;
  ProjectedContourGeometry geometry;
  check_domain_shape(domain, point_count(field.grid));
  try {
    auto stage = Clock::now();
    oc::ProjectedGrid grid = build_grid(field, domain);
    profile.grid_ms = elapsed_ms(stage);

    stage = Clock::now();
    const oc::ScalarField2D contour_field = build_field(std::move(grid), field.values);
    profile.field_ms = elapsed_ms(stage);

    const request::DiscreteColorScale discrete = scale.resolved_discrete();
    const auto colormap = colormap::LeveledColormap::from_palette_with_options(
        discrete.colors, discrete.levels, discrete.extend, discrete.mask_below, colormap::ColormapOptions{});
    const auto bins = oc::LevelBins::with_extend(discrete.levels, contour_extend(discrete.extend));

    const oc::ContourEngine engine;
    stage = Clock::now();
    const auto held = held_at_closed_top(contour_field, bins);
    const oc::topology::FillTopology topology = engine.extract_filled_bands(held ? *held : contour_field, bins);
    profile.fill_ms = elapsed_ms(stage);

    stage = Clock::now();
    geometry.fills = collect_fills(topology, discrete, colormap);
    profile.polygon_ms = elapsed_ms(stage);

    if (!contour_levels.empty()) {
      stage = Clock::now();
      const auto levels = oc::ContourLevels::create(contour_levels);
      const auto layers = engine.extract_isolines(contour_field, levels.levels);
      profile.isoline_ms = elapsed_ms(stage);

      stage = Clock::now();
      geometry.lines = collect_lines(layers, line_color, line_width);
      profile.line_ms = elapsed_ms(stage);
    }
  } catch (const oc::ContourError& e) {
    throw OmbrixRenderError::contour_topology(e.message());
  }
  profile.total_ms = elapsed_ms(start);
  return {std::move(geometry), profile};
}

}  // namespace ombrix_render::contour_fill
