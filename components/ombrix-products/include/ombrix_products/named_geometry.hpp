#pragma once
// The gazetteer of map domains: countries from the basemap's admin-0 layer,
// the built-in regions, major US metros and fixed cross-section routes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ombrix_products/geo_box.hpp"

namespace ombrix_products::named_geometry {

enum class NamedGeometryKind : std::uint8_t { Country = 0, Metro = 1, Region = 2, WatchArea = 3, Route = 4, Other = 5 };

// "country", "metro", "region", "watch_area", "route", "other".
std::string_view kind_slug(NamedGeometryKind kind);

// A box in degrees: west, east, south, north (west > east crosses the date line).
using Bounds = geo::GeoBox;
// (latitude, longitude) in degrees.
using LatLon = std::pair<double, double>;

struct NamedGeometryShape {
  struct BoundsOnly {
    Bounds bounds;
  };
  struct CenteredBounds {
    LatLon center;
    Bounds bounds;
  };
  struct Polyline {
    std::vector<LatLon> points;
  };
  std::variant<BoundsOnly, CenteredBounds, Polyline> value;

  // The box of BoundsOnly and CenteredBounds; absent for a polyline.
  std::optional<Bounds> bounds() const;
};

struct NamedGeometryAsset {
  std::string slug;
  std::string label;
  NamedGeometryKind kind = NamedGeometryKind::Other;
  NamedGeometryShape geometry;
  std::vector<std::string> groups;
  std::vector<std::string> tags;
  // Further names the asset answers to in lookups (a country's common names
  // from the attribute table); never listed.
  std::vector<std::string> aliases;

  std::optional<Bounds> bounds() const { return geometry.bounds(); }
  // Replaces the tag list, each tag added with push_unique_string.
  NamedGeometryAsset with_tags(const std::vector<std::string>& new_tags) &&;
};

struct NamedGeometryCatalog {
  std::vector<NamedGeometryAsset> assets;
};

// Appends `text` unless it is empty or already in the list.
void push_unique_string(std::vector<std::string>& list, std::string_view text);

// Countries (by slug), regions, metros, routes: built afresh on every call.
NamedGeometryCatalog built_in_named_geometry_catalog();
// The first asset whose slug equals `slug` byte for byte.
std::optional<NamedGeometryAsset> find_built_in_named_geometry(std::string_view slug);
// A country by its code, name or ISO tag (see country_lookup_key).
std::optional<NamedGeometryAsset> find_built_in_country_asset(std::string_view query);

// A copy of the process-wide country list, read from the basemap on first use.
std::vector<NamedGeometryAsset> built_in_country_assets();
std::vector<NamedGeometryAsset> built_in_region_assets();
std::vector<NamedGeometryAsset> built_in_metro_assets();
std::vector<NamedGeometryAsset> built_in_route_assets();

// Reads natural_earth_110m/ne_110m_admin_0_countries.shp from the basemap
// folders; never fails (an unreadable source gives an empty list).
std::vector<NamedGeometryAsset> load_country_assets();

// ASCII letters lower-cased, digits kept, every run of other characters one
// "_", none at either end.
std::string country_lookup_key(std::string_view text);

// The country box of a set of (longitude, latitude) vertices: the circle of
// longitudes less its largest empty arc, with margins and a 3-degree minimum.
// No vertices give an all-zero box (callers skip such shapes before asking).
Bounds country_box(const std::vector<std::pair<double, double>>& lon_lat);

// The metro rows, shared with the place-label tables: slug, label, longitude, latitude.
struct MetroRow {
  std::string_view slug;
  std::string_view label;
  double lon;
  double lat;
};
inline constexpr double kMetroLabelHalfDeg = 1.9;
const std::vector<MetroRow>& metro_rows();

}  // namespace ombrix_products::named_geometry
