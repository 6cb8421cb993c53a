#pragma once
// Basemap layers: coastlines, lakes, borders, state and county lines and filled
// land, ocean and lake areas, read from shapefiles found at run time and kept in
// process-wide caches built once on first use.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ombrix_render/request.hpp"

namespace ombrix_render::features {

using LonLat = std::pair<double, double>;
using Polyline = std::vector<LonLat>;
using Ring = std::vector<LonLat>;
using Polygon = std::vector<Ring>;

struct StyledLonLatLayer {
  std::vector<Polyline> lines;
  request::Color color;
  std::uint32_t width = 1;
  request::LineRole role = request::LineRole::Generic;
};

struct StyledLonLatPolygonLayer {
  std::vector<Polygon> polygons;
  request::Color color;
  request::PolygonRole role = request::PolygonRole::Generic;
};

// A shapefile that cannot be opened or holds a malformed record.
class ShapefileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// First existing of: $OMBRIX_BASEMAP_DIR/name, $OMBRIX_ASSETS_DIR/basemap/name,
// <workspace>/assets/basemap/name, <workspace>/kelvane-fresh/assets/basemap/name.
std::optional<std::filesystem::path> workspace_basemap_subdir(const std::filesystem::path& name);
// $USERPROFILE (else $HOME)/.local/share/cartopy/shapefiles/natural_earth, when it exists.
std::optional<std::filesystem::path> cartopy_natural_earth_root();

// 2-D polyline parts and polygon rings with at least 2 points, in file order.
std::vector<Polyline> load_lines_from_shapefile(const std::filesystem::path& path);
// 2-D polygons with their rings of at least 3 points; shapes left with no ring are dropped.
std::vector<Polygon> load_polygons_from_shapefile(const std::filesystem::path& path);

// The shape types whose rings a caller may read: plain, 3-D and measured
// polygons (x and y only); every other type carries no rings here.
enum class ShapeKind : std::uint8_t { Polygon, PolygonZ, PolygonM, Other };

// One attribute of a dBase record; `text` holds the value of a character
// field that is not empty (as stored, possibly not valid UTF-8), absent otherwise.
struct ShapeAttribute {
  std::string name;
  bool is_text = false;
  std::optional<std::string> text;
};

// One shape with the record of the attribute table beside it (same index).
struct ShapeWithRecord {
  ShapeKind kind = ShapeKind::Other;
  std::vector<Ring> rings;  // every part of a polygon, outer and inner, as stored
  std::vector<ShapeAttribute> attributes;

  // The attribute of that field name (dBase names compare without ASCII case).
  const ShapeAttribute* attribute(std::string_view name) const;
};

// Every shape paired with its attribute record, in file order. A shape or
// record that cannot be read, a deleted record and shapes beyond the last
// record are skipped. ShapefileError when the .shp or .dbf cannot be opened.
std::vector<ShapeWithRecord> load_shapes_with_records(const std::filesystem::path& shp_path);

// Copies of the cached styled layers (detailed or coarse set). Never fail.
std::vector<StyledLonLatLayer> load_styled_conus_features_for(bool detailed);
std::vector<StyledLonLatPolygonLayer> load_styled_conus_polygons_for(bool detailed);

}  // namespace ombrix_render::features
