// Place labels on a map render request: projected like the map's grid,
// anchored towards the domain's centre, styled by plan kind and place class,
// then given a style tier from the requested density.
#include <algorithm>
#include <cmath>

#include "ombrix_core/text.hpp"
#include "ombrix_products/custom_poi.hpp"
#include "ombrix_products/places.hpp"
#include "places/place_class.hpp"

namespace ombrix_products::places {
namespace {

using ombrix_render::request::Color;
using ombrix_render::request::PlaceLabelAnchor;
using ombrix_render::request::ProjectedPlaceLabel;

struct LabelStyle {
  std::uint32_t marker_radius_px;
  Color marker_fill;
  Color marker_stroke;
  std::uint32_t marker_stroke_px;
  Color text_color;
  Color halo_color;
  std::uint32_t halo_px;
  std::int32_t offset_x_px, offset_y_px;
};

// Rows by plan kind, then the place's class (major, auxiliary, minor).
constexpr LabelStyle kNational[3] = {
    {2, {255, 255, 255, 220}, {38, 48, 60, 220}, 1, {28, 34, 42, 245}, {255, 255, 255, 220}, 2, 6, -2},
    {1, {255, 255, 255, 185}, {40, 49, 61, 185}, 1, {58, 67, 77, 215}, {255, 255, 255, 190}, 1, 4, -1},
    {0, {0, 0, 0, 0}, {0, 0, 0, 0}, 0, {82, 92, 103, 180}, {255, 255, 255, 170}, 1, 2, 0},
};
constexpr LabelStyle kRegional[3] = {
    {3, {255, 255, 255, 230}, {28, 34, 42, 235}, 1, {24, 31, 39, 250}, {255, 255, 255, 230}, 2, 6, -2},
    {2, {255, 255, 255, 200}, {35, 42, 51, 200}, 1, {50, 59, 69, 225}, {255, 255, 255, 205}, 1, 5, -1},
    {1, {255, 255, 255, 165}, {0, 0, 0, 0}, 0, {74, 83, 94, 200}, {255, 255, 255, 170}, 1, 4, 0},
};
constexpr LabelStyle kMetroCity = {
    4, {255, 255, 255, 240}, {23, 29, 37, 255}, 2, {23, 29, 37, 255}, {255, 255, 255, 240}, 2, 8, -4};
constexpr LabelStyle kMetroOther[3] = {
    {3, {255, 255, 255, 230}, {35, 44, 55, 235}, 1, {28, 34, 42, 255}, {255, 255, 255, 230}, 2, 7, -3},
    {2, {255, 255, 255, 205}, {44, 54, 66, 205}, 1, {42, 50, 61, 230}, {255, 255, 255, 210}, 2, 5, -2},
    {1, {255, 255, 255, 180}, {0, 0, 0, 0}, 0, {66, 74, 84, 205}, {255, 255, 255, 185}, 1, 4, -1},
};

std::string label_text(const SelectedPlace& place, PlaceLabelPlanKind kind) {
  if (kind == PlaceLabelPlanKind::National) return place.label;
  const auto comma = place.label.find(',');
  if (comma == std::string::npos) return place.label;
  return std::string(ombrix_core::trim_unicode_whitespace(std::string_view(place.label).substr(0, comma)));
}

// The text box sits on the side of the point that faces the domain's centre.
PlaceLabelAnchor anchor_towards_centre(const SelectedPlace& place, const geo::GeoBox& bounds) {
  const bool north_of_centre = place.lat > bounds.centre_lat();
  const bool east_of_centre = bounds.lon_in_frame(place.lon) > bounds.lon_in_frame(bounds.centre_lon());
  if (north_of_centre) return east_of_centre ? PlaceLabelAnchor::BelowLeft : PlaceLabelAnchor::BelowRight;
  return east_of_centre ? PlaceLabelAnchor::AboveLeft : PlaceLabelAnchor::AboveRight;
}

ProjectedPlaceLabel place_label(const SelectedPlace& place, const PlaceLabelPlan& plan, const geo::GeoBox& bounds,
                                std::pair<double, double> xy) {
  const bool is_city = plan.kind == PlaceLabelPlanKind::Metro && plan.city_slug && place.slug == *plan.city_slug;
  const auto cls = static_cast<std::size_t>(place_class(place.slug));
  const LabelStyle& s = is_city                                   ? kMetroCity
                        : plan.kind == PlaceLabelPlanKind::National ? kNational[cls]
                        : plan.kind == PlaceLabelPlanKind::Regional ? kRegional[cls]
                                                                    : kMetroOther[cls];
  ProjectedPlaceLabel label;
  label.text = label_text(place, plan.kind);
  label.x = xy.first;
  label.y = xy.second;
  label.marker_radius_px = s.marker_radius_px;
  label.marker_fill = s.marker_fill;
  label.marker_stroke = s.marker_stroke;
  label.marker_stroke_px = s.marker_stroke_px;
  label.text_color = s.text_color;
  label.halo_color = s.halo_color;
  label.halo_px = s.halo_px;
  label.size_class = is_city ? 2 : 1;
  label.offset_x_px = s.offset_x_px;
  label.offset_y_px = s.offset_y_px;
  label.anchor = anchor_towards_centre(place, bounds);
  label.bold = is_city;
  label.style_tier = 0;
  return label;
}

geo::GeoBox domain_box(const DomainSpec& domain) {
  return geo::GeoBox{domain.bounds[0], domain.bounds[1], domain.bounds[2], domain.bounds[3]};
}

bool is_major(const SelectedPlace& p) { return in_table(major_metro_places(), p.slug); }

std::uint8_t style_tier(PlaceLabelDensity density, bool major, std::size_t non_major_rank, std::size_t k) {
  switch (density) {
    case PlaceLabelDensity::None:
    case PlaceLabelDensity::Major: return 0;
    case PlaceLabelDensity::MajorAndAux: return major ? 0 : 1;
    case PlaceLabelDensity::Dense: return major ? 0 : (non_major_rank < k ? 1 : 2);
  }
  return 0;
}

// How many non-major places a dense map draws at tier 1, of the m chosen: all
// of up to two, else half of them (rounded up) and at most four.
std::size_t tier_one_count(std::size_t m) { return m < 3 ? m : std::min<std::size_t>((m + 1) / 2, 4); }

// The tiers a place's label may be drawn at while places are still being
// picked, with `rank` non-major places before it. Unstyled labels stay at
// tier 0. A dense map's tiers follow how many non-major places are chosen in
// all, not known yet: at least rank + 1, and beyond eight it changes nothing.
std::vector<std::uint8_t> tiers_while_picking(bool styled, PlaceLabelDensity density, bool major, std::size_t rank) {
  if (!styled) return {0};
  std::vector<std::uint8_t> tiers;
  for (std::size_t m = rank + 1; m <= std::max<std::size_t>(rank + 1, 8); ++m) {
    const std::uint8_t tier = style_tier(density, major, rank, tier_one_count(m));
    if (std::find(tiers.begin(), tiers.end(), tier) == tiers.end()) tiers.push_back(tier);
  }
  return tiers;
}

// The places of a domain chosen for the request's canvas, with the position of each.
struct PlacedSelection {
  std::vector<SelectedPlace> selected;
  std::vector<std::pair<double, double>> xy;  // projected, one per selected place
};

// Every place the pool may pick is projected at once (the projector scans the
// grid), so that its label can be tried on the canvas while places are picked.
PlacedSelection placed_selection(const MapRenderRequest& request, const PlaceLabelPlan& plan,
                                 const PlaceLabelOverlay& overlay, const DomainSpec& domain,
                                 std::span<const float> grid_lat, std::span<const float> grid_lon,
                                 const std::optional<ProjectionSpec>& projection, bool styled) {
  const geo::GeoBox bounds = domain_box(domain);
  const auto pool = place_label_pool(overlay);
  std::vector<custom_poi::LatLon> points;
  points.reserve(pool.size());
  for (const auto& p : pool) points.emplace_back(p.lat, p.lon);
  const auto pool_xy = custom_poi::project_geographic_points(points, grid_lat, grid_lon, projection, bounds);
  const auto xy_of = [&](const SelectedPlace& place) -> std::optional<std::pair<double, double>> {
    for (std::size_t i = 0; i < std::min(pool.size(), pool_xy.size()); ++i) {
      if (pool[i].slug == place.slug) return pool_xy[i];
    }
    return std::nullopt;
  };

  const ombrix_render::PlaceLabelLayout layout(request);
  const LabelInk ink = [&](const SelectedPlace& place, std::span<const SelectedPlace> before) {
    std::vector<ombrix_render::PixelBox> boxes;
    const auto xy = xy_of(place);
    if (!xy) return boxes;
    auto label = place_label(place, plan, bounds, *xy);
    const auto rank = static_cast<std::size_t>(
        std::count_if(before.begin(), before.end(), [](const SelectedPlace& p) { return !is_major(p); }));
    for (const std::uint8_t tier : tiers_while_picking(styled, overlay.density, is_major(place), rank)) {
      label.style_tier = tier;
      const auto drawn = layout.ink(label);
      boxes.insert(boxes.end(), drawn.begin(), drawn.end());
    }
    return boxes;
  };
  PlacedSelection out;
  for (auto& place : select_places_for_label_plan(plan, domain, overlay, ink)) {
    const auto xy = xy_of(place);
    if (!xy) break;
    out.selected.push_back(std::move(place));
    out.xy.push_back(*xy);
  }
  return out;
}

// Appends the labels of the domain's plan, to be given their style tiers when
// `styled`; the places labelled, in order.
std::vector<SelectedPlace> append_place_labels(MapRenderRequest& request, const PlaceLabelOverlay& overlay,
                                               const DomainSpec& domain, std::span<const float> grid_lat,
                                               std::span<const float> grid_lon,
                                               const std::optional<ProjectionSpec>& projection, bool styled) {
  if (!request.projected_domain) return {};
  const auto plan = place_label_plan_for_domain(domain.slug);
  if (!plan || overlay.density == PlaceLabelDensity::None) return {};
  auto placed = placed_selection(request, *plan, overlay, domain, grid_lat, grid_lon, projection, styled);
  const geo::GeoBox bounds = domain_box(domain);
  for (std::size_t i = 0; i < placed.selected.size(); ++i) {
    request.place_labels.push_back(place_label(placed.selected[i], *plan, bounds, placed.xy[i]));
  }
  return std::move(placed.selected);
}

}  // namespace

void apply_place_label_overlay(MapRenderRequest& request, const PlaceLabelOverlay& overlay, const DomainSpec& domain,
                               std::span<const float> grid_lat, std::span<const float> grid_lon,
                               const std::optional<ProjectionSpec>& projection) {
  append_place_labels(request, overlay, domain, grid_lat, grid_lon, projection, false);
}

}  // namespace ombrix_products::places

namespace ombrix_products {

void apply_place_label_overlay_with_density_styling(places::MapRenderRequest& request,
                                                    const places::PlaceLabelOverlay& overlay,
                                                    const places::DomainSpec& domain,
                                                    std::span<const float> grid_lat,
                                                    std::span<const float> grid_lon,
                                                    const std::optional<places::ProjectionSpec>& projection) {
  using namespace places;
  const std::size_t before = request.place_labels.size();
  const auto selected = append_place_labels(request, overlay, domain, grid_lat, grid_lon, projection, true);

  const auto m = static_cast<std::size_t>(std::count_if(selected.begin(), selected.end(),
                                                        [&](const auto& p) { return !is_major(p); }));
  const std::size_t k = tier_one_count(m);
  std::size_t non_major_rank = 0;
  for (std::size_t i = 0; i < selected.size(); ++i) {
    const bool major = is_major(selected[i]);
    request.place_labels[before + i].style_tier = style_tier(overlay.density, major, non_major_rank, k);
    if (!major) ++non_major_rank;
  }
}

}  // namespace ombrix_products
