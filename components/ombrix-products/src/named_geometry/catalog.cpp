// The built-in regions, metros and routes, and the catalogue that joins them
// to the countries.
#include <array>
#include <cmath>

#include "ombrix_products/named_geometry.hpp"

namespace ombrix_products::named_geometry {
namespace {

// The text members are views, so a row must be filled from string literals or other storage that
// outlives it. Bounds are written west, east, south, north in degrees.
struct RegionRow {
  std::string_view slug;
  std::string_view label;
  Bounds bounds;
  std::vector<std::string_view> groups;
  std::vector<std::string_view> tags;
};

// The rows hold vectors, so the table is built on the first call rather than at compile time. The
// static lives until the program ends, which keeps the returned reference and the views in it
// valid for callers.
const std::vector<RegionRow>& region_rows() {
  static const std::vector<RegionRow> rows = {
      {"global", "Global", {-180.0, 179.999, -90.0, 90.0}, {"global_region"}, {"global", "region"}},
      {"midwest", "Midwest", {-104.0, -74.0, 28.0, 49.0}, {"us_region"}, {"us", "region"}},
      {"conus", "CONUS", {-127.0, -66.0, 23.0, 51.5}, {"us_region"}, {"us", "region"}},
      {"california", "California", {-124.9, -113.8, 31.9, 42.5}, {"us_region"}, {"us", "region"}},
      {"california_square", "California Square", {-124.9, -113.7, 31.8, 42.7}, {"us_region"}, {"us", "region"}},
      {"reno_square", "Reno Square", {-123.1, -116.1, 36.1, 43.1}, {"us_region"}, {"us", "region"}},
      {"southeast", "Southeast", {-96.0, -72.0, 24.0, 38.5}, {"us_region", "us_split_region"},
       {"us", "region", "split"}},
      {"southern_plains", "Southern Plains", {-109.0, -90.0, 25.0, 40.5}, {"us_region", "us_split_region"},
       {"us", "region", "split"}},
      {"northeast", "Northeast", {-84.5, -65.0, 36.0, 48.5}, {"us_region", "us_split_region"},
       {"us", "region", "split"}},
      {"great_lakes", "Great Lakes", {-97.5, -72.0, 39.0, 50.5}, {"us_region", "us_split_region"},
       {"us", "region", "split"}},
      {"pacific_northwest", "Pacific Northwest", {-125.0, -110.0, 41.0, 49.5}, {"us_split_region"},
       {"us", "region", "split"}},
      {"california_southwest", "California / Southwest", {-125.0, -108.0, 31.0, 41.5}, {"us_split_region"},
       {"us", "region", "split"}},
      {"rockies_high_plains", "Rockies / High Plains", {-112.0, -96.0, 37.0, 49.5}, {"us_split_region"},
       {"us", "region", "split"}},
  };
  return rows;
}

// Both points are written latitude first, the reverse of the metro table, where longitude comes
// first. Mixing the two orders up still compiles.
struct RouteRow {
  std::string_view slug;
  std::string_view label;
  LatLon start;
  LatLon end;
};

// The array size is written by hand. A row added without raising it does not compile, while a size
// larger than the list would leave blank routes with empty slugs at the end.
constexpr std::array<RouteRow, 6> kRoutes = {{
    {"amarillo_chicago", "Amarillo to Chicago", {35.222, -101.8313}, {41.8781, -87.6298}},
    {"kansas_city_chicago", "Kansas City to Chicago", {39.0997, -94.5786}, {41.8781, -87.6298}},
    {"san_francisco_tahoe", "San Francisco to Tahoe", {37.8044, -122.2712}, {38.9399, -119.9772}},
    {"sacramento_reno", "Sacramento to Reno", {38.5816, -121.4944}, {39.5296, -119.8138}},
    {"los_angeles_mojave", "Los Angeles to Mojave", {34.0522, -118.2437}, {35.0525, -118.1739}},
    {"san_diego_imperial", "San Diego to Imperial", {32.7157, -117.1611}, {32.792, -115.5631}},
}};

// Makes owned copies for with_tags, which takes strings. The iterator pair is needed because a
// string_view turns into a string only by explicit construction.
std::vector<std::string> texts(const std::vector<std::string_view>& views) {
  return {views.begin(), views.end()};
}

// Copies the slug and label into owned strings and starts with the last three lists empty. Groups
// then go through push_unique_string, so blanks and repeats in a table row are dropped; tags are
// left for with_tags to set.
NamedGeometryAsset make_asset(std::string_view slug, std::string_view label, NamedGeometryKind kind,
                              NamedGeometryShape shape, const std::vector<std::string_view>& groups) {
  NamedGeometryAsset asset{std::string(slug), std::string(label), kind, std::move(shape), {}, {}, {}};
  for (auto g : groups) push_unique_string(asset.groups, g);
  return asset;
}

}  // namespace

std::string_view kind_slug(NamedGeometryKind kind) {
  // There is no default case, so a compiler that checks switches can warn when a new kind has no
  // slug here. The return after the switch covers a value outside the named kinds.
  switch (kind) {
    case NamedGeometryKind::Country: return "country";
    case NamedGeometryKind::Metro: return "metro";
    case NamedGeometryKind::Region: return "region";
    case NamedGeometryKind::WatchArea: return "watch_area";
    case NamedGeometryKind::Route: return "route";
    case NamedGeometryKind::Other: return "other";
  }
  return "other";
}

// Only the two shapes that store a box answer. A polyline, as the routes use, gives nothing even
// though a box could be worked out from its points, so callers must handle the empty result.
std::optional<Bounds> NamedGeometryShape::bounds() const {
  if (const auto* b = std::get_if<BoundsOnly>(&value)) return b->bounds;
  if (const auto* c = std::get_if<CenteredBounds>(&value)) return c->bounds;
  return std::nullopt;
}

// Replaces the tags rather than adding to them. It can be called only on a temporary or a moved
// asset, and hands the contents back by value, so a chained call on make_asset copies no asset and
// leaves no reference to a dead temporary.
NamedGeometryAsset NamedGeometryAsset::with_tags(const std::vector<std::string>& new_tags) && {
  tags.clear();
  for (const auto& t : new_tags) push_unique_string(tags, t);
  return std::move(*this);
}

// Keeps the order of first insertion and ignores empty text. The comparison is exact, so "US" and
// "us" would both be kept. Each call scans the whole list, which suits the short lists of tags,
// groups and aliases.
void push_unique_string(std::vector<std::string>& list, std::string_view text) {
  if (text.empty()) return;
  for (const auto& existing : list) {
    if (existing == text) return;
  }
  list.emplace_back(text);
}

// Rows give slug, label, longitude, latitude. Their order is the order of the metro assets in the
// catalogue. As with the regions, the table is built once and the reference stays valid.
const std::vector<MetroRow>& metro_rows() {
  static const std::vector<MetroRow> rows = {
      {"al_birmingham", "Birmingham, AL", -86.8, 33.52},
      {"az_phoenix", "Phoenix, AZ", -112.07, 33.45},
      {"ar_little_rock", "Little Rock, AR", -92.29, 34.75},
      {"ca_los_angeles", "Los Angeles, CA", -118.24, 34.05},
      {"ca_san_francisco_bay", "San Francisco Bay, CA", -122.27, 37.8},
      {"ca_sacramento", "Sacramento, CA", -121.49, 38.58},
      {"ca_san_diego", "San Diego, CA", -117.16, 32.72},
      {"co_denver", "Denver, CO", -104.99, 39.74},
      {"ct_hartford", "Hartford, CT", -72.67, 41.77},
      {"de_wilmington", "Wilmington, DE", -75.55, 39.74},
      {"dc_washington", "Washington, DC", -77.04, 38.91},
      {"fl_miami", "Miami, FL", -80.19, 25.76},
      {"fl_tampa", "Tampa, FL", -82.46, 27.95},
      {"fl_orlando", "Orlando, FL", -81.38, 28.54},
      {"ga_atlanta", "Atlanta, GA", -84.39, 33.75},
      {"id_boise", "Boise, ID", -116.2, 43.62},
      {"il_chicago", "Chicago, IL", -87.63, 41.88},
      {"in_indianapolis", "Indianapolis, IN", -86.16, 39.77},
      {"ia_des_moines", "Des Moines, IA", -93.62, 41.59},
      {"ks_wichita", "Wichita, KS", -97.34, 37.69},
      {"ky_louisville", "Louisville, KY", -85.76, 38.25},
      {"la_new_orleans", "New Orleans, LA", -90.07, 29.95},
      {"me_portland", "Portland, ME", -70.26, 43.66},
      {"md_baltimore", "Baltimore, MD", -76.61, 39.29},
      {"ma_boston", "Boston, MA", -71.06, 42.36},
      {"mi_detroit", "Detroit, MI", -83.05, 42.33},
      {"mn_minneapolis", "Minneapolis, MN", -93.27, 44.98},
      {"ms_jackson", "Jackson, MS", -90.18, 32.3},
      {"mo_st_louis", "St. Louis, MO", -90.2, 38.63},
      {"mt_billings", "Billings, MT", -108.5, 45.78},
      {"ne_omaha", "Omaha, NE", -95.94, 41.26},
      {"nv_las_vegas", "Las Vegas, NV", -115.14, 36.17},
      {"nv_reno", "Reno, NV", -119.81, 39.53},
      {"nh_manchester", "Manchester, NH", -71.45, 42.99},
      {"nj_newark", "Newark, NJ", -74.17, 40.74},
      {"nm_albuquerque", "Albuquerque, NM", -106.65, 35.08},
      {"ny_new_york_city", "New York City, NY", -74.0, 40.71},
      {"nc_charlotte", "Charlotte, NC", -80.84, 35.23},
      {"nd_fargo", "Fargo, ND", -96.79, 46.88},
      {"oh_columbus", "Columbus, OH", -82.99, 39.96},
      {"ok_oklahoma_city", "Oklahoma City, OK", -97.52, 35.47},
      {"or_portland", "Portland, OR", -122.68, 45.52},
      {"pa_philadelphia", "Philadelphia, PA", -75.17, 39.95},
      {"ri_providence", "Providence, RI", -71.41, 41.82},
      {"sc_charleston", "Charleston, SC", -79.93, 32.78},
      {"sd_sioux_falls", "Sioux Falls, SD", -96.73, 43.55},
      {"tn_nashville", "Nashville, TN", -86.78, 36.16},
      {"tx_dallas_fort_worth", "Dallas-Fort Worth, TX", -97.04, 32.9},
      {"tx_houston", "Houston, TX", -95.37, 29.76},
      {"tx_austin", "Austin, TX", -97.74, 30.27},
      {"tx_san_antonio", "San Antonio, TX", -98.49, 29.42},
      {"ut_salt_lake_city", "Salt Lake City, UT", -111.89, 40.76},
      {"vt_burlington", "Burlington, VT", -73.21, 44.48},
      {"va_richmond", "Richmond, VA", -77.44, 37.54},
      {"wa_seattle", "Seattle, WA", -122.33, 47.61},
      {"wv_charleston", "Charleston, WV", -81.63, 38.35},
      {"wi_milwaukee", "Milwaukee, WI", -87.91, 43.04},
      {"wy_cheyenne", "Cheyenne, WY", -104.82, 41.14},
  };
  return rows;
}

std::vector<NamedGeometryAsset> built_in_metro_assets() {
  // The metro box keeps the place-label box's 4:3 shape: half-height 1.9
  // degrees, half-width 1.9 x 4/3 scaled to the latitude.
  constexpr double kHalfWidth = 2.533333333333333;
  std::vector<NamedGeometryAsset> out;
  out.reserve(metro_rows().size());
  for (const auto& row : metro_rows()) {
    // Degrees of longitude get shorter on the ground away from the equator, so the box is made
    // wider in degrees to keep its shape: a scale of 0.8 turns 2.533 into about 3.167 degrees each
    // way. The half-width is a fixed number, so a change of kMetroLabelHalfDeg needs the same
    // change there.
    const double w = kHalfWidth / geo::longitude_scale(row.lat);
    const Bounds box{row.lon - w, row.lon + w, row.lat - kMetroLabelHalfDeg, row.lat + kMetroLabelHalfDeg};
    // The point is given latitude first, although the row stores longitude first.
    NamedGeometryShape shape{NamedGeometryShape::CenteredBounds{{row.lat, row.lon}, box}};
    out.push_back(make_asset(row.slug, row.label, NamedGeometryKind::Metro, std::move(shape), {"us_major_metro"})
                      .with_tags({"us", "metro", "major"}));
  }
  return out;
}

// Regions carry a box without a centre point, unlike metros and countries. Groups and tags come
// from each row, because the split regions belong to other groups than the rest.
std::vector<NamedGeometryAsset> built_in_region_assets() {
  std::vector<NamedGeometryAsset> out;
  for (const auto& row : region_rows()) {
    NamedGeometryShape shape{NamedGeometryShape::BoundsOnly{row.bounds}};
    out.push_back(make_asset(row.slug, row.label, NamedGeometryKind::Region, std::move(shape), row.groups)
                      .with_tags(texts(row.tags)));
  }
  return out;
}

// Each route becomes a line of two points, start then end, so the direction in the table is kept.
// All of them share one group and one set of tags.
std::vector<NamedGeometryAsset> built_in_route_assets() {
  std::vector<NamedGeometryAsset> out;
  for (const auto& row : kRoutes) {
    NamedGeometryShape shape{NamedGeometryShape::Polyline{{row.start, row.end}}};
    out.push_back(make_asset(row.slug, row.label, NamedGeometryKind::Route, std::move(shape),
                             {"cross_section_proof_route"})
                      .with_tags({"route", "cross_section", "fixed"}));
  }
  return out;
}

// Assets are joined in a fixed order: countries, regions, metros, routes. Slugs are not compared
// across the families, so that order decides which asset a search by slug finds first.
NamedGeometryCatalog built_in_named_geometry_catalog() {
  NamedGeometryCatalog catalog{built_in_country_assets()};
  // The list holds its vectors as const, so each family is taken by value; only from that copy can
  // the assets be moved into the catalogue.
  for (auto family : {built_in_region_assets(), built_in_metro_assets(), built_in_route_assets()}) {
    for (auto& asset : family) catalog.assets.push_back(std::move(asset));
  }
  return catalog;
}

// Matches the slug exactly, with case, and does not look at labels or aliases. The whole catalogue
// is put together on each call, so code with many lookups does better to keep one catalogue and
// search that.
std::optional<NamedGeometryAsset> find_built_in_named_geometry(std::string_view slug) {
  // The loop keeps the temporary catalogue alive until it ends, and a match is moved out before
  // that.
  for (auto& asset : built_in_named_geometry_catalog().assets) {
    if (asset.slug == slug) return std::move(asset);
  }
  return std::nullopt;
}

}  // namespace ombrix_products::named_geometry
