// Which places a domain labels: the plan of its slug, a score that favours
// places deep inside and near the centre of the bounds, and a greedy pick
// that keeps labels apart, on the ground and, given the map they are drawn
// on, on the canvas.
#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

#include "ombrix_products/places.hpp"
#include "places/place_class.hpp"

namespace ombrix_products::places {
namespace {

using geo::GeoBox;
using geo::kKmPerDegree;

// Width over height of a label box in kilometres, 4 to 3; place_box divides by the longitude scale
// to turn that width back into degrees.
constexpr double kLabelBoxAspect = 1.3333333333333333;
// Upper limits, in degrees of half height, on the footprints of the two lesser classes. They bound
// only the box used for acceptance and overlap, not the label box handed on in SelectedPlace.
constexpr double kAuxiliaryFootprintCap = 1.05;
constexpr double kMinorFootprintCap = 0.58;

// Multiplies without wrapping round: a product too large for size_t becomes the largest size_t, so
// a huge label limit stays huge. k must not be zero, since it divides; the callers pass 2 and 4.
std::size_t saturating_times(std::size_t n, std::size_t k) {
  return n > std::numeric_limits<std::size_t>::max() / k ? std::numeric_limits<std::size_t>::max() : n * k;
}

// The box is widened in degrees as the longitude scale shrinks, so it keeps its shape on the
// ground. With half 0.3 and a scale of 0.8 the half width is 0.3 * 1.3333 / 0.8 = 0.5 degrees. The
// edges are not wrapped, so a point near the date line can give a west below -180 or an east above
// 180.
GeoBox place_box(double lon, double lat, double half) {
  const double half_width = half * kLabelBoxAspect / geo::longitude_scale(lat);
  return GeoBox{lon - half_width, lon + half_width, lat - half, lat + half};
}

// A half height of 0.9 stays 0.9 for an auxiliary place but drops to 0.58 for a minor one, which
// lets minor places sit closer together before they count as overlapping. Major places are not
// capped.
double footprint_half(const BuiltInPlace& p) {
  switch (place_class(p.slug)) {
    case PlaceClass::Auxiliary: return std::min(p.label_half_deg, kAuxiliaryFootprintCap);
    case PlaceClass::Minor: return std::min(p.label_half_deg, kMinorFootprintCap);
    case PlaceClass::Major: break;
  }
  return p.label_half_deg;
}

// Treats the box as flat, with its width scaled at the middle latitude. East must already be
// unwrapped, or a box across the date line would measure as nearly a whole turn wide.
double box_area_km2(double west, double east, double south, double north) {
  return std::abs(north - south) * kKmPerDegree * std::abs(east - west) *
         geo::longitude_scale((south + north) / 2.0) * kKmPerDegree;
}

// The shared part of two footprints as a fraction of the smaller one; the
// other footprint is moved by whole turns so that boxes either side of the
// date line are compared where they meet.
double overlap_fraction(const GeoBox& a, const GeoBox& b) {
  const double a_east = a.east_unwrapped();
  double b_west = b.west, b_east = b.east_unwrapped();
  // With a.west at 179 and b.west at -179.5 the difference is 358.5, which rounds to one turn, so
  // b is moved to start at 180.5 and the two can be compared directly.
  const double shift = 360.0 * std::round((a.west - b_west) / 360.0);
  b_west += shift;
  b_east += shift;
  const double west = std::max(a.west, b_west), east = std::min(a_east, b_east);
  const double south = std::max(a.south, b.south), north = std::min(a.north, b.north);
  // Boxes that merely touch along an edge share nothing.
  if (!(east > west) || !(north > south)) return 0.0;
  const double shared = box_area_km2(west, east, south, north);
  if (!(shared > 0.0)) return 0.0;
  // Dividing by the smaller area means a small footprint lying wholly within a large one scores 1,
  // not a tiny fraction. The floor of 1 square kilometre keeps the division finite for a
  // degenerate box.
  const double smaller = std::min(box_area_km2(a.west, a_east, a.south, a.north),
                                  box_area_km2(b.west, b.east_unwrapped(), b.south, b.north));
  return std::min(shared / std::max(smaller, 1.0), 1.0);
}

bool footprint_inside(const GeoBox& footprint, const GeoBox& bounds) {
  // Only the west edge is brought into the frame of the bounds; the east edge follows by adding
  // the width, so both stay in the same turn. For bounds from 170 to 190, a footprint starting at
  // 175 and 20 wide ends at 195 and is refused.
  const double west = bounds.lon_in_frame(footprint.west);
  const double east = west + geo::eastward_width(footprint.west, footprint.east);
  return bounds.contains_lon(footprint.west) && east <= bounds.east_unwrapped() && footprint.south >= bounds.south &&
         footprint.north <= bounds.north;
}

// PointInside looks at the place alone and ignores its footprint, while the other two modes look
// at the footprint alone. GeoBox::contains takes latitude first, the reverse of place_box.
bool accepted_by_mode(PlaceBoundsMode mode, const BuiltInPlace& p, const GeoBox& footprint, const GeoBox& bounds) {
  switch (mode) {
    case PlaceBoundsMode::PointInside: return bounds.contains(p.lat, p.lon);
    case PlaceBoundsMode::LabelBoxIntersects: return footprint.intersects(bounds);
    case PlaceBoundsMode::LabelBoxInside: return footprint_inside(footprint, bounds);
  }
  return false;
}

// Distance to the nearest of the four edges, with east-west gaps shrunk by the longitude scale at
// the point's own latitude: half a degree of longitude at a scale of 0.8 counts as 0.4 of a degree
// of latitude.
double edge_distance_km(double lon, double lat, const GeoBox& bounds) {
  const double q = geo::longitude_scale(lat);
  const double l = bounds.lon_in_frame(lon);
  return std::min({std::abs(l - bounds.west) * q * kKmPerDegree, std::abs(bounds.east_unwrapped() - l) * q * kKmPerDegree,
                   std::abs(lat - bounds.south) * kKmPerDegree, std::abs(bounds.north - lat) * kKmPerDegree});
}

// A place under consideration with two boxes: the one inside place has the full label size, while
// footprint is capped by class and decides overlap.
struct Candidate {
  SelectedPlace place;
  GeoBox footprint;
};

// Higher score first, then nearer the centre, then earlier in the input list. std::strong_order
// gives doubles a total order, so even a NaN cannot break the sort's requirements, and distinct
// table indexes leave no ties.
bool ranks_before(const SelectedPlace& a, const SelectedPlace& b) {
  if (const auto c = std::strong_order(b.score, a.score); c != 0) return c < 0;
  if (const auto c = std::strong_order(a.distance_km, b.distance_km); c != 0) return c < 0;
  return a.table_index < b.table_index;
}

// Both comparisons are written so that a missing value rejects the candidate.
bool keeps_apart(const Candidate& c, const std::vector<Candidate>& picked, const PlaceSelectionOptions& options) {
  // The limits themselves are allowed: at a spacing of 150 km, a place exactly 150 km away passes.
  // With nothing picked yet the candidate is accepted.
  for (const auto& p : picked) {
    const double d = geo::great_circle_km(c.place.lat, c.place.lon, p.place.lat, p.place.lon);
    if (!(d >= options.min_spacing_km)) return false;
    if (!(overlap_fraction(c.footprint, p.footprint) <= options.max_overlap_fraction)) return false;
  }
  return true;
}

// The places admitted so far, in label order, with the ink of their labels: a
// place is admitted when its label would ink over none of theirs.
class LabelsApart {
 public:
  // Holds a reference, so the callback must outlive this object.
  explicit LabelsApart(const LabelInk& label_ink) : label_ink_(label_ink) {}

  // The ink is computed against the places admitted so far, because a label may be drawn
  // differently by rank. A refused place leaves no trace, so it cannot affect later ones, and the
  // first place offered is admitted.
  bool admit(const SelectedPlace& place) {
    auto ink = label_ink_(place, places_);
    for (const auto& other : inks_) {
      if (ombrix_render::any_box_meets(ink, other)) return false;
    }
    // Both lists grow together, so entry i of each belongs to the same place.
    places_.push_back(place);
    inks_.push_back(std::move(ink));
    return true;
  }

 private:
  const LabelInk& label_ink_;
  std::vector<SelectedPlace> places_;
  std::vector<std::vector<ombrix_render::PixelBox>> inks_;
};

// The places, in label order, whose labels are drawn over none of those before them.
void keep_labels_apart(std::vector<SelectedPlace>& selected, const LabelInk& label_ink) {
  // Starts from an empty record, so every label is inked afresh in the new order. The caller must
  // have checked that label_ink is set. admit stores its own copy, which is why the place can be
  // moved afterwards.
  LabelsApart apart(label_ink);
  std::vector<SelectedPlace> kept;
  for (auto& place : selected) {
    if (apart.admit(place)) kept.push_back(std::move(place));
  }
  selected = std::move(kept);
}

}  // namespace

// Gives the label limit, the spacing in kilometres and the overlap fraction for a domain. Only
// metro plans carry a city slug, which later earns that city the first label. A slug that matches
// nothing, an auxiliary city's included, gets no plan.
std::optional<PlaceLabelPlan> place_label_plan_for_domain(std::string_view slug) {
  if (slug == "conus") return PlaceLabelPlan{16, 360.0, 0.2, std::nullopt, PlaceLabelPlanKind::National};
  for (std::string_view s : {"california", "california_square", "california_southwest"}) {
    if (slug == s) return PlaceLabelPlan{7, 150.0, 0.35, std::nullopt, PlaceLabelPlanKind::Regional};
  }
  if (slug == "reno_square") return PlaceLabelPlan{4, 110.0, 0.35, std::nullopt, PlaceLabelPlanKind::Regional};
  for (std::string_view s : {"midwest", "southeast", "northeast", "great_lakes", "southern_plains", "pacific_northwest",
                             "rockies_high_plains"}) {
    if (slug == s) return PlaceLabelPlan{8, 220.0, 0.35, std::nullopt, PlaceLabelPlanKind::Regional};
  }
  if (in_table(major_metro_places(), slug)) {
    return PlaceLabelPlan{4, 55.0, 0.8, std::string(slug), PlaceLabelPlanKind::Metro};
  }
  return std::nullopt;
}

// Filters by bounds mode, scores, sorts, then picks greedily: a place once picked is never dropped
// for a later one. An absent max_labels means no limit, and an unset label_ink skips the drawing
// test.
std::vector<SelectedPlace> select_places_for_bounds(const std::vector<BuiltInPlace>& places, const GeoBox& bounds,
                                                    const PlaceSelectionOptions& options, const LabelInk& label_ink) {
  if (options.max_labels && *options.max_labels == 0) return {};
  const double lat_c = bounds.centre_lat(), lon_c = bounds.centre_lon();
  // The floors of 1 km here and below keep the divisions finite when the bounds shrink to a point.
  const double diag_km =
      std::max(geo::great_circle_km(bounds.south, bounds.west, bounds.north, bounds.east), 1.0);
  const double half_width_km = std::max(
      std::abs((bounds.east_unwrapped() - bounds.west) * std::cos(lat_c * geo::kDegToRad)) * kKmPerDegree * 0.5, 1.0);
  const double half_height_km = std::max(std::abs(bounds.north - bounds.south) * kKmPerDegree * 0.5, 1.0);
  // Never below 1, so a list of one place does not divide by zero. With five places it is 4, and
  // the third (i = 2) earns 0.1 * (1 - 2/4) = 0.05.
  const double order_denominator = static_cast<double>(std::max<std::size_t>(places.size(), 2) - 1);

  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < places.size(); ++i) {
    const auto& p = places[i];
    const GeoBox footprint = place_box(p.lon, p.lat, footprint_half(p));
    if (!accepted_by_mode(options.bounds_mode, p, footprint, bounds)) continue;
    const double distance = geo::great_circle_km(p.lat, p.lon, lat_c, lon_c);
    const double edge = edge_distance_km(p.lon, p.lat, bounds);
    // Reaches 1 when the nearest edge is as far away as the shorter half side of the bounds.
    const double interior = std::clamp(edge / std::min(half_width_km, half_height_km), 0.0, 1.0);
    const double centrality = std::clamp(1.0 - distance / diag_km, 0.0, 1.0);
    // The weights add up to 1. An interior of 0.5 and a centrality of 0.8 for the first place in
    // the list give 0.275 + 0.28 + 0.1 = 0.655.
    const double score = 0.55 * interior + 0.35 * centrality + 0.1 * (1.0 - static_cast<double>(i) / order_denominator);
    candidates.push_back({SelectedPlace{p.slug, p.label, p.lon, p.lat, place_box(p.lon, p.lat, p.label_half_deg), i,
                                        distance, edge, score},
                          footprint});
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return ranks_before(a.place, b.place); });

  std::vector<Candidate> picked;
  LabelsApart apart(label_ink);
  for (auto& c : candidates) {
    if (options.max_labels && picked.size() >= *options.max_labels) break;
    if (!keeps_apart(c, picked, options)) continue;
    // This test must come last because admit records the place: one admitted here and then refused
    // elsewhere would block later labels without being drawn.
    if (label_ink && !apart.admit(c.place)) continue;
    picked.push_back(std::move(c));
  }
  std::vector<SelectedPlace> out;
  out.reserve(picked.size());
  for (auto& p : picked) out.push_back(std::move(p.place));
  return out;
}

// Tables are joined major first, and that order matters because position feeds the score.
// include_slugs only narrows the tables the density allows; it cannot bring in a place from
// another one, and an empty list lets everything through.
std::vector<BuiltInPlace> place_label_pool(const PlaceLabelOverlay& overlay) {
  std::vector<const std::vector<BuiltInPlace>*> tables;
  switch (overlay.density) {
    case PlaceLabelDensity::None: return {};
    case PlaceLabelDensity::Major: tables = {&major_metro_places()}; break;
    case PlaceLabelDensity::MajorAndAux: tables = {&major_metro_places(), &auxiliary_places()}; break;
    case PlaceLabelDensity::Dense:
      tables = {&major_metro_places(), &auxiliary_places(), &minor_auxiliary_places()};
      break;
  }
  std::vector<BuiltInPlace> pool;
  for (const auto* table : tables) {
    for (const auto& p : *table) {
      const auto& allowed = overlay.include_slugs;
      if (allowed.empty() || std::find(allowed.begin(), allowed.end(), p.slug) != allowed.end()) pool.push_back(p);
    }
  }
  return pool;
}

// Loosens the plan as density rises. The national plan of 16 labels, 360 km and 0.2 becomes 32,
// 252 km and 0.38 with auxiliary places, and 64, 162 km and 0.6 when dense.
std::vector<SelectedPlace> select_places_for_label_plan(const PlaceLabelPlan& plan, const DomainSpec& domain,
                                                        const PlaceLabelOverlay& overlay, const LabelInk& label_ink) {
  std::size_t max_labels = plan.max_labels;
  double spacing = plan.min_spacing_km, overlap = plan.max_overlap_fraction;
  switch (overlay.density) {
    case PlaceLabelDensity::None: return {};
    case PlaceLabelDensity::Major: break;
    case PlaceLabelDensity::MajorAndAux:
      max_labels = saturating_times(max_labels, 2);
      // The floor and the cap stop a tight plan from loosening too far: a metro plan keeps 38.5
      // km, above the floor of 35, but its overlap of 0.98 is cut to 0.9.
      spacing = std::max(spacing * 0.7, 35.0);
      overlap = std::min(overlap + 0.18, 0.9);
      break;
    case PlaceLabelDensity::Dense:
      max_labels = saturating_times(max_labels, 4);
      spacing = std::max(spacing * 0.45, 20.0);
      overlap = std::min(overlap + 0.4, 0.97);
      break;
  }
  // A metro map takes only places whose point lies inside it; other maps also take a place outside
  // whose footprint reaches in.
  const PlaceSelectionOptions options{
      max_labels, std::max(spacing, 0.0), std::clamp(overlap, 0.0, 1.0),
      plan.kind == PlaceLabelPlanKind::Metro ? PlaceBoundsMode::PointInside : PlaceBoundsMode::LabelBoxIntersects};

  const std::vector<BuiltInPlace> pool = place_label_pool(overlay);
  const GeoBox bounds{domain.bounds[0], domain.bounds[1], domain.bounds[2], domain.bounds[3]};
  auto selected = select_places_for_bounds(pool, bounds, options, label_ink);

  // A metro map always names its own city when the city lies inside it,
  // even where spacing or overlap turned it away.
  if (plan.city_slug) {
    // The search runs over the filtered pool, so a city left out by include_slugs is not forced
    // onto the map.
    const auto city = std::find_if(pool.begin(), pool.end(), [&](const auto& p) { return p.slug == *plan.city_slug; });
    const bool already = std::any_of(selected.begin(), selected.end(),
                                     [&](const auto& s) { return s.slug == *plan.city_slug; });
    if (city != pool.end() && bounds.contains(city->lat, city->lon) && !already) {
      selected.insert(selected.begin(),
                      SelectedPlace{city->slug, city->label, city->lon, city->lat,
                                    place_box(city->lon, city->lat, city->label_half_deg), 0, 0.0,
                                    edge_distance_km(city->lon, city->lat, bounds),
                                    std::numeric_limits<double>::infinity()});
      // The places after it give way where their labels would now be drawn over its label or
      // over one another's (a label's style may follow its rank among those before it).
      if (label_ink) keep_labels_apart(selected, label_ink);
    }
  }
  // Puts the city first even when it was picked in the ordinary way with an ordinary score. Ties
  // keep the order they arrived in.
  std::stable_sort(selected.begin(), selected.end(), [&](const SelectedPlace& a, const SelectedPlace& b) {
    const bool a_city = plan.city_slug && a.slug == *plan.city_slug;
    const bool b_city = plan.city_slug && b.slug == *plan.city_slug;
    if (a_city != b_city) return a_city;
    if (const auto c = std::strong_order(b.score, a.score); c != 0) return c < 0;
    return std::strong_order(a.distance_km, b.distance_km) < 0;
  });
  // Inserting the city can exceed the limit by one, in which case the lowest ranked place is
  // dropped.
  if (selected.size() > max_labels) selected.resize(max_labels);
  return selected;
}

}  // namespace ombrix_products::places
