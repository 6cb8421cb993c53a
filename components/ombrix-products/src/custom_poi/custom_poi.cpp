// Points of interest and clusters drawn as crosses, heading arrows, outlines
// and stars on a projected map.
#include "ombrix_products/custom_poi.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "ombrix_render/projected_map.hpp"

namespace ombrix_products::custom_poi {
namespace {

namespace rp = ombrix_render::projection;
using ombrix_render::request::LineRole;

// The limit counts bytes of UTF-8, not characters: a label made of two-byte letters holds nine of
// them.
constexpr std::size_t kShortLabelBytes = 18;
constexpr double kArrowHalfAngle = 0.4537856055185257;  // 26 degrees either side of the reverse heading
constexpr double kPi = 3.14159265358979323846;
constexpr Color kClusterOutline{255, 111, 0, 255};
constexpr std::uint32_t kClusterOutlineWidth = 3;

// In UTF-8 the bytes after the first of a multi-byte character have the top bits 10. For the pair
// C3 A9, A9 & C0 gives 80 and counts as a continuation, while C3 & C0 gives C0 and starts a
// character.
bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// In list order: of two zeros the first one met stays, as std::min and std::max keep it.
std::optional<std::pair<double, double>> finite_latitude_extremes_in_order(std::span<const float> lat) {
  std::optional<std::pair<double, double>> range;
  for (const float l : lat) {
    // NaN and infinities are passed over, so a list without a finite latitude ends with no range
    // at all.
    if (!std::isfinite(l)) continue;
    if (!range) {
      range = std::make_pair(double(l), double(l));
    } else {
      range->first = std::min(range->first, double(l));
      range->second = std::max(range->second, double(l));
    }
  }
  return range;
}

// Every map of a grid asks this of the whole grid. Eight running extremes side by side make
// the scan a matter of throughput rather than one long chain of comparisons; a latitude that
// is not finite stands in as the infinity that never wins. Lanes could only pick another of
// two zeros than the scan in order would, so an extreme of zero is found again in order.
std::optional<std::pair<double, double>> finite_latitude_extremes(std::span<const float> lat) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  constexpr std::size_t kLanes = 8;
  std::array<float, kLanes> lo, hi;
  // The start values lose to whatever finite value arrives, so a lane that met none has no say in
  // the final minimum and maximum.
  lo.fill(inf);
  hi.fill(-inf);
  const auto take = [&](std::size_t lane, float l) {
    const bool finite = std::isfinite(l);
    lo[lane] = std::min(lo[lane], finite ? l : inf);
    hi[lane] = std::max(hi[lane], finite ? l : -inf);
  };
  std::size_t i = 0;
  for (; i + kLanes <= lat.size(); i += kLanes) {
    for (std::size_t k = 0; k < kLanes; ++k) take(k, lat[i + k]);
  }
  // Fewer than eight values are left here, so k stays inside the lanes. With 19 latitudes the
  // blocks cover 0 to 15, and lanes 0, 1 and 2 take the last three.
  for (std::size_t k = 0; i < lat.size(); ++i, ++k) take(k, lat[i]);
  const float low = *std::min_element(lo.begin(), lo.end());
  const float high = *std::max_element(hi.begin(), hi.end());
  // This holds when no finite latitude was met, the empty span included: low is still +infinity
  // and high still -infinity.
  if (low > high) return std::nullopt;
  // The comparison is true for -0.0 as well as 0.0, which is what makes the ordered scan settle
  // the sign.
  if (low == 0.0f || high == 0.0f) return finite_latitude_extremes_in_order(lat);
  return std::make_pair(double(low), double(high));
}

ProjectedLineOverlay line(XY from, XY to, Color color, std::uint32_t width) {
  return ProjectedLineOverlay{{from, to}, color, width, static_cast<std::uint8_t>(LineRole::Generic)};
}

// The centre of a cluster carries its name and count, such as "north (12)". Setting star makes
// annotation_line_overlays add two diagonals to the cross; no heading is set here.
ProjectedPointAnnotation cluster_centre_annotation(const PoiCluster& cluster, XY at) {
  ProjectedPointAnnotation a;
  a.label = fmt::format("{} ({})", cluster.name, cluster.count);
  a.x = at.first;
  a.y = at.second;
  a.marker_arm_px = 4.0;
  a.heading_length_px = 0.0;
  a.star = true;
  return a;
}

// Bounds match when each edge differs by no more than a millionth of a degree, which absorbs
// rounding. An edge that is NaN fails its comparison and so makes the bounds differ.
bool same_bounds(const Bounds& a, const Bounds& b) {
  return std::abs(a.west - b.west) <= 1e-6 && std::abs(a.east - b.east) <= 1e-6 &&
         std::abs(a.south - b.south) <= 1e-6 && std::abs(a.north - b.north) <= 1e-6;
}

// The lines come in by value, so their points can be moved out whether the caller hands over a
// temporary or a vector it has moved.
void append(std::vector<ProjectedLineOverlay>& to, std::vector<ProjectedLineOverlay> lines) {
  to.insert(to.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
}

}  // namespace

// An absent or empty short name falls back to the full name. Underscores turn into spaces before
// the cut, which keeps the byte count the same.
std::string CustomPoi::short_label() const {
  std::string label = short_name && !short_name->empty() ? *short_name : name;
  std::replace(label.begin(), label.end(), '_', ' ');
  // The size test also makes label[18] a valid index. If a two-byte character fills bytes 17 and
  // 18, the cut goes back to 17 and the character is dropped whole instead of leaving half of it.
  if (label.size() > kShortLabelBytes) {
    // Step back to the start of the character that byte 18 falls in.
    std::size_t cut = kShortLabelBytes;
    while (cut > 0 && is_continuation_byte(label[cut])) --cut;
    label.resize(cut);
  }
  return label;
}

// Returns a new catalog under the same name and leaves this one untouched. Points with a
// coordinate that is not finite are dropped before the bounds are asked.
CustomPoiCatalog CustomPoiCatalog::filtered_to_bounds(const Bounds& bounds) const {
  CustomPoiCatalog out{name, {}};
  for (const auto& poi : pois) {
    if (std::isfinite(poi.lat) && std::isfinite(poi.lon) && bounds.contains(poi.lat, poi.lon)) out.pois.push_back(poi);
  }
  // The stable sort makes the drawing order follow the ids, and points that share an id keep their
  // order from the catalog.
  std::stable_sort(out.pois.begin(), out.pois.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return out;
}

// Gives back one projected pair per input point in the input order. The callers rely on that to
// match results with their points of interest and clusters by index.
std::vector<XY> project_geographic_points(const std::vector<LatLon>& points, std::span<const float> grid_lat,
                                          std::span<const float> grid_lon,
                                          const std::optional<ProjectionSpec>& projection,
                                          const std::optional<Bounds>& map_bounds) {
  if (points.empty()) return {};
  std::vector<float> lat, lon;
  lat.reserve(points.size());
  lon.reserve(points.size());
  // The pairs hold latitude first, while the projector further down takes longitude first. Both
  // are narrowed to float for the projector.
  for (const auto& [la, lo] : points) {
    lat.push_back(static_cast<float>(la));
    lon.push_back(static_cast<float>(lo));
  }
  // The grid decides the projection and its reference latitude; a grid with
  // no definite projection leaves the choice to the points themselves.
  ombrix_render::projected_map::ProjectedMapOptions options;
  options.projection = projection ? *projection : ProjectionSpec::infer_from_latlon_grid(grid_lat, grid_lon);
  // The reference is the middle of the grid's latitudes: a grid from 20 to 50 gives 35. Without a
  // finite latitude the option keeps its default.
  if (const auto range = finite_latitude_extremes(grid_lat)) options.reference_lat = (range->first + range->second) / 2.0;
  // South and north are put in ascending order, while west and east are passed on as given.
  if (map_bounds) {
    options.bounds = ombrix_render::projected_map::Bounds{map_bounds->west, map_bounds->east,
                                                          std::min(map_bounds->south, map_bounds->north),
                                                          std::max(map_bounds->south, map_bounds->north)};
  }
  const auto projector = rp::resolved_projector(lat, lon, options);
  std::vector<XY> out;
  out.reserve(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) out.push_back(projector.project(lon[i], lat[i]));
  return out;
}

// Points are projected in one call and then joined with their source by index, so nothing may be
// dropped or reordered between the two loops.
std::vector<ProjectedPointAnnotation> build_projected_camera_annotations(
    const std::vector<CustomPoi>& pois, std::span<const float> grid_lat, std::span<const float> grid_lon,
    const std::optional<ProjectionSpec>& projection, const std::optional<Bounds>& map_bounds) {
  std::vector<LatLon> points;
  points.reserve(pois.size());
  for (const auto& p : pois) points.emplace_back(p.lat, p.lon);
  const auto projected = project_geographic_points(points, grid_lat, grid_lon, projection, map_bounds);
  std::vector<ProjectedPointAnnotation> out;
  for (std::size_t i = 0; i < std::min(projected.size(), pois.size()); ++i) {
    ProjectedPointAnnotation a;
    a.heading_deg = pois[i].heading_deg;
    a.label = pois[i].short_label();
    a.x = projected[i].first;
    a.y = projected[i].second;
    // Category 0 gets a grey arrow and every other category a dark red one. The colour of the
    // cross is left at its default.
    a.heading_color = pois[i].category == 0 ? Color{90, 90, 90, 255} : Color{102, 17, 0, 255};
    out.push_back(std::move(a));
  }
  return out;
}

// Corners and centres are projected in two separate calls, both in cluster order. Cluster i
// therefore owns ring points 5i to 5i+4 and centre i.
std::pair<std::vector<ProjectedLineOverlay>, std::vector<ProjectedPointAnnotation>>
build_projected_cluster_overview_geometry(const std::vector<PoiCluster>& clusters, std::span<const float> grid_lat,
                                          std::span<const float> grid_lon,
                                          const std::optional<ProjectionSpec>& projection,
                                          const std::optional<Bounds>& map_bounds) {
  std::vector<LatLon> rings, centres;
  for (const auto& c : clusters) {
    const auto& b = c.bounds;
    // The ring runs north-west, north-east, south-east, south-west and back to north-west. The
    // repeated corner closes the outline, and the stride of five below depends on it.
    for (const LatLon& p : {LatLon{b.north, b.west}, LatLon{b.north, b.east}, LatLon{b.south, b.east},
                           LatLon{b.south, b.west}, LatLon{b.north, b.west}}) {
      rings.push_back(p);
    }
    centres.push_back(c.center);
  }
  const auto ring_xy = project_geographic_points(rings, grid_lat, grid_lon, projection, map_bounds);
  const auto centre_xy = project_geographic_points(centres, grid_lat, grid_lon, projection, map_bounds);
  std::vector<ProjectedLineOverlay> outlines;
  // Three clusters give 15 points, so i takes 0, 5 and 10. The first test keeps the slice inside
  // the projected points, the second keeps i / 5 a valid cluster.
  for (std::size_t i = 0; i + 5 <= ring_xy.size() && i / 5 < clusters.size(); i += 5) {
    outlines.push_back(ProjectedLineOverlay{{ring_xy.begin() + static_cast<std::ptrdiff_t>(i),
                                             ring_xy.begin() + static_cast<std::ptrdiff_t>(i + 5)},
                                            kClusterOutline, kClusterOutlineWidth,
                                            static_cast<std::uint8_t>(LineRole::Generic)});
  }
  std::vector<ProjectedPointAnnotation> stars;
  for (std::size_t i = 0; i < std::min(centre_xy.size(), clusters.size()); ++i) {
    stars.push_back(cluster_centre_annotation(clusters[i], centre_xy[i]));
  }
  return {std::move(outlines), std::move(stars)};
}

// Turns a marker given in pixels into lines in map units, where u is the number of map units per
// pixel. The label is not turned into lines.
std::vector<ProjectedLineOverlay> annotation_line_overlays(const ProjectedPointAnnotation& a, double u) {
  const double x = a.x, y = a.y;
  // The arm is at least two pixels long. With u = 1000 and an arm of 4 pixels it reaches 4000
  // units to each side.
  const double arm = std::max(u * a.marker_arm_px, 2.0 * u);
  const Color marker = a.star ? a.star_color : a.cross_color;
  std::vector<ProjectedLineOverlay> out;
  out.push_back(line({x - arm, y}, {x + arm, y}, marker, a.marker_line_px));
  out.push_back(line({x, y - arm}, {x, y + arm}, marker, a.marker_line_px));
  // The diagonals run a full arm along both axes, so they reach farther from the centre than the
  // upright cross.
  if (a.star) {
    out.push_back(line({x - arm, y - arm}, {x + arm, y + arm}, marker, a.marker_line_px));
    out.push_back(line({x - arm, y + arm}, {x + arm, y - arm}, marker, a.marker_line_px));
  }
  // A heading that is absent or not finite leaves just the marker; otherwise its NaN would spread
  // into the arrow's coordinates.
  if (a.heading_deg && std::isfinite(*a.heading_deg)) {
    const double h = *a.heading_deg * geo::kDegToRad;
    // The shaft stays at least 1.8 arms long so that it shows beyond the marker. With an arm of
    // 4000 and a heading length of zero it is 7200 units.
    const double length = std::max(u * a.heading_length_px, 1.8 * arm);
    // Heading 0 points along growing y and turns towards growing x, hence sine for x and cosine
    // for y. Heading 90 puts the tip at x + length.
    const XY tip{x + std::sin(h) * length, y + std::cos(h) * length};
    // For a shaft of 7200 and an arm of 4000 this compares 2016 with 3800 and takes 3800, so a
    // short arrow still gets a visible head.
    const double head = std::max(0.28 * length, 0.95 * arm);
    out.push_back(line({x, y}, tip, a.heading_color, a.heading_line_px));
    // Both barbs start at the tip and point back along the shaft. For heading 90 the reverse is
    // 270, which puts them at 244 and 296 degrees.
    for (const double side : {-kArrowHalfAngle, kArrowHalfAngle}) {
      const double angle = h + kPi + side;
      out.push_back(line(tip, {tip.first + std::sin(angle) * head, tip.second + std::cos(angle) * head},
                         a.heading_color, a.heading_line_px));
    }
  }
  return out;
}

// Adds points of interest first and clusters after them to the request's line overlays. Without a
// projected domain there is no scale to size the markers by, so the request is left as it is.
void apply_custom_poi_overlay(MapRenderRequest& request, const CustomPoiOverlay& overlay, const Bounds& map_bounds,
                              std::span<const float> grid_lat, std::span<const float> grid_lon,
                              const std::optional<ProjectionSpec>& projection) {
  if (!request.projected_domain) return;
  const auto& d = *request.projected_domain;
  // The coarser axis sets the scale: 4,000,000 units over 1000 pixels and 2,400,000 over 800 give
  // 4000 and 3000, so u is 4000. A size of zero counts as one pixel, and the floor keeps u
  // positive for a domain without extent.
  const double u = std::max({std::abs(d.x_max - d.x_min) / std::max<double>(request.width, 1.0),
                             std::abs(d.y_max - d.y_min) / std::max<double>(request.height, 1.0), 1e-9});

  const auto filtered = overlay.catalog.filtered_to_bounds(map_bounds);
  if (!filtered.pois.empty()) {
    for (const auto& a : build_projected_camera_annotations(filtered.pois, grid_lat, grid_lon, projection, map_bounds)) {
      append(request.line_overlays, annotation_line_overlays(a, u));
    }
  }

  // Clusters are drawn just on the map whose bounds the overlay was made for. The points of
  // interest above are already in the request when this returns.
  if (!overlay.bounds || !same_bounds(*overlay.bounds, map_bounds) || overlay.clusters.empty()) return;
  std::vector<PoiCluster> selected;
  for (const auto& c : overlay.clusters) {
    if (c.bounds.intersects(map_bounds)) selected.push_back(c);
  }
  if (selected.empty()) return;
  auto [outlines, stars] = build_projected_cluster_overview_geometry(selected, grid_lat, grid_lon, projection, map_bounds);
  // The outlines go into the list ahead of the stars, so the stars follow them in overlay order.
  append(request.line_overlays, std::move(outlines));
  for (const auto& a : stars) append(request.line_overlays, annotation_line_overlays(a, u));
}

}  // namespace ombrix_products::custom_poi
