#pragma once
// City labels on maps of the continental US, its regions and its major
// metros: which places to label on a domain, and how each label looks.

#include <span>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ombrix_products/geo_box.hpp"
#include "ombrix_products/shared_context/shared_context.hpp"
#include "ombrix_render/label_layout.hpp"
#include "ombrix_render/projection.hpp"
#include "ombrix_render/request.hpp"

namespace ombrix_products::places {

using ombrix_products::shared_context::DomainSpec;
using ombrix_render::projection::ProjectionSpec;
using ombrix_render::request::MapRenderRequest;

struct BuiltInPlace {
  std::string slug;
  std::string label;  // "City, ST"
  double lon = 0.0;
  double lat = 0.0;
  double label_half_deg = 1.9;
};

// The major metros (the named-domain metro rows), the auxiliary and the
// minor auxiliary cities, each in table order.
const std::vector<BuiltInPlace>& major_metro_places();
const std::vector<BuiltInPlace>& auxiliary_places();
const std::vector<BuiltInPlace>& minor_auxiliary_places();

enum class PlaceLabelPlanKind : std::uint8_t { National, Regional, Metro };

struct PlaceLabelPlan {
  std::size_t max_labels = 0;
  double min_spacing_km = 0.0;
  double max_overlap_fraction = 0.0;
  std::optional<std::string> city_slug;
  PlaceLabelPlanKind kind = PlaceLabelPlanKind::National;
};

enum class PlaceLabelDensity : std::uint8_t { None, Major, MajorAndAux, Dense };

struct PlaceLabelOverlay {
  std::vector<std::string> include_slugs;
  PlaceLabelDensity density = PlaceLabelDensity::None;
};

enum class PlaceBoundsMode : std::uint8_t { PointInside, LabelBoxIntersects, LabelBoxInside };

struct PlaceSelectionOptions {
  std::optional<std::size_t> max_labels;
  double min_spacing_km = 0.0;
  double max_overlap_fraction = 0.0;
  PlaceBoundsMode bounds_mode = PlaceBoundsMode::PointInside;
};

struct SelectedPlace {
  std::string slug;
  std::string label;
  double lon = 0.0;
  double lat = 0.0;
  geo::GeoBox label_box;
  std::size_t table_index = 0;
  double distance_km = 0.0;
  double edge_distance_km = 0.0;
  double score = 0.0;
};

// The canvas rectangles a place's label would ink on the map it is chosen for
// (see ombrix_render::PlaceLabelLayout), the places before it in label order
// being those given (its style may follow its rank among them); empty when it
// would not be drawn.
using LabelInk = std::function<std::vector<ombrix_render::PixelBox>(const SelectedPlace& place,
                                                                    std::span<const SelectedPlace> before)>;

// The plan of a domain slug (exact match); absent for countries, "global",
// routes and custom domains.
std::optional<PlaceLabelPlan> place_label_plan_for_domain(std::string_view slug);

// The places a density may label, in table order, narrowed to the allow-list.
std::vector<BuiltInPlace> place_label_pool(const PlaceLabelOverlay& overlay);

// The places to label on a domain, in label order; with label_ink, none whose
// label would be drawn over another's (the plan's city first).
std::vector<SelectedPlace> select_places_for_label_plan(const PlaceLabelPlan& plan, const DomainSpec& domain,
                                                        const PlaceLabelOverlay& overlay,
                                                        const LabelInk& label_ink = {});

// Ranks the places of a pool inside the bounds and picks them greedily, in pick order.
// With label_ink, a candidate whose label would ink over a picked place's label is
// turned away too: the spacing and overlap of the options are set for a full-size
// map, and on a smaller canvas the same labels cover more ground.
std::vector<SelectedPlace> select_places_for_bounds(const std::vector<BuiltInPlace>& places, const geo::GeoBox& bounds,
                                                    const PlaceSelectionOptions& options,
                                                    const LabelInk& label_ink = {});

// Appends the labels of the domain's plan to the request (nothing without a
// projected domain, a plan or a selection), chosen for the canvas the request
// is drawn on: none is drawn over another. Throws the projection's
// ombrix_render::projection::ProjectionError, leaving the request unchanged.
void apply_place_label_overlay(MapRenderRequest& request, const PlaceLabelOverlay& overlay, const DomainSpec& domain,
                               std::span<const float> grid_lat, std::span<const float> grid_lon,
                               const std::optional<ProjectionSpec>& projection);

}  // namespace ombrix_products::places

namespace ombrix_products {

// apply_place_label_overlay, then a style tier per added label from the density.
void apply_place_label_overlay_with_density_styling(places::MapRenderRequest& request,
                                                    const places::PlaceLabelOverlay& overlay,
                                                    const places::DomainSpec& domain,
                                                    std::span<const float> grid_lat,
                                                    std::span<const float> grid_lon,
                                                    const std::optional<places::ProjectionSpec>& projection);

}  // namespace ombrix_products
