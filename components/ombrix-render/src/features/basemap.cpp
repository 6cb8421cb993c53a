// Finding the basemap folders and building the styled layer sets. Each set is
// a process-wide cache, built once by its first caller and shared read-only;
// files that appear later are not seen until the process restarts.
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "features/workspace.hpp"
#include "ombrix_render/features.hpp"

namespace ombrix_render::features {
namespace {

namespace fs = std::filesystem;
using request::Color;
using request::LineRole;
using request::PolygonRole;

// Looks at the entry itself without following a symbolic link, so a link whose target is gone
// still counts. An error such as a denied permission goes into ec and reads as absent instead of
// throwing.
bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// A file that fails with ShapefileError becomes an empty list, which the layer builders treat as
// nothing to draw. Other exceptions pass through.
template <typename Load>
auto load_or_empty(Load&& load, const fs::path& path) -> decltype(load(path)) {
  try {
    return load(path);
  } catch (const ShapefileError&) {
    return {};
  }
}

// The comparison is exact, so a point at 179.9999 is not on the line. Both signs count, which also
// catches an edge from -180 to 180.
bool on_date_line(const LonLat& p) { return std::abs(p.first) == 180.0; }

// The basemap's lines are edges of land and country polygons, and the source cut those
// polygons along the date line: an edge with both ends on it (or joining -180 to 180) is that
// cut, not a coast or a border, and drawn it shows a straight false coast along the date line.
// A line is split there; the land fills keep their rings whole.
std::vector<Polyline> without_date_line_edges(std::vector<Polyline> lines) {
  std::vector<Polyline> out;
  out.reserve(lines.size());
  for (auto& line : lines) {
    // The points from start up to, but not including, i form the current piece. The loop runs one
    // step past the last point so that the final piece is closed too.
    std::size_t start = 0;
    for (std::size_t i = 1; i <= line.size(); ++i) {
      if (i < line.size() && !(on_date_line(line[i - 1]) && on_date_line(line[i]))) continue;
      // start is still 0 at the end only if no edge was cut, so the whole line can be moved. The
      // break is needed because the loop condition would otherwise read the moved-from line.
      if (start == 0 && i == line.size()) {
        out.push_back(std::move(line));
        break;
      }
      const auto from = line.begin() + static_cast<std::ptrdiff_t>(start);
      // For longitudes 170, 180, 180, 175 the middle edge is cut, leaving {170, 180} and {180,
      // 175}. A piece of a single point has no edge and is dropped.
      if (i - start >= 2) out.emplace_back(from, line.begin() + static_cast<std::ptrdiff_t>(i));
      start = i;
    }
  }
  return out;
}

std::vector<Polyline> lines_or_empty(const fs::path& p) {
  return without_date_line_edges(load_or_empty(load_lines_from_shapefile, p));
}
std::vector<Polygon> polygons_or_empty(const fs::path& p) { return load_or_empty(load_polygons_from_shapefile, p); }

// Loaded on the first request for detailed lines and kept apart from the layer sets; without the
// folder or a readable file it stays empty.
const std::vector<Polyline>& county_lines() {
  static const std::vector<Polyline> kLines = [] {
    const auto dir = workspace_basemap_subdir("us_counties_5m");
    return dir ? lines_or_empty(*dir / "cb_2023_us_county_5m.shp") : std::vector<Polyline>{};
  }();
  return kLines;
}

// Joins whichever of the three files can be read into one list, so coasts and borders can no
// longer be told apart. The list is empty without the cartopy folder.
const std::vector<Polyline>& fallback_lines() {
  static const std::vector<Polyline> kLines = [] {
    std::vector<Polyline> out;
    const auto root = cartopy_natural_earth_root();
    if (!root) return out;
    for (const auto& file : {*root / "physical" / "ne_10m_coastline.shp",
                             *root / "cultural" / "ne_10m_admin_0_boundary_lines_land.shp",
                             *root / "cultural" / "ne_50m_admin_1_states_provinces_lines.shp"}) {
      auto lines = lines_or_empty(file);
      out.insert(out.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
    }
    return out;
  }();
  return kLines;
}

// Gives the whole joined list the coast style, borders and states included.
StyledLonLatLayer fallback_layer() { return {fallback_lines(), Color{22, 28, 36, 255}, 2, LineRole::Coast}; }

// A basemap folder with the scale text used in its file names: "10m" and "coastline" make
// ne_10m_coastline.shp.
struct Resolution {
  fs::path folder;
  std::string text;
};

// The folder's existence decides, not its contents: if the 10m folder is there but holds no usable
// files, the 110m one is not tried for lines.
std::optional<Resolution> natural_earth_folder() {
  if (auto d = workspace_basemap_subdir("natural_earth_10m")) return Resolution{*d, "10m"};
  if (auto d = workspace_basemap_subdir("natural_earth_110m")) return Resolution{*d, "110m"};
  return std::nullopt;
}

fs::path ne_file(const Resolution& r, const std::string& what) { return r.folder / ("ne_" + r.text + "_" + what + ".shp"); }

// The detailed flag adds counties and changes colours and widths, but the other files read are the
// same. The result runs from counties through states, borders and coast to lakes, leaving out
// empty sets.
std::vector<StyledLonLatLayer> build_line_layers(bool detailed) {
  const auto res = natural_earth_folder();
  if (!res) return {fallback_layer()};
  auto coast = lines_or_empty(ne_file(*res, "coastline"));
  auto lakes = lines_or_empty(ne_file(*res, "lakes"));
  auto borders = lines_or_empty(ne_file(*res, "admin_0_boundary_lines_land"));
  auto states = lines_or_empty(ne_file(*res, "admin_1_states_provinces_lines"));
  std::vector<StyledLonLatLayer> layers;
  const auto add = [&](std::vector<Polyline> lines, Color c, std::uint32_t w, LineRole role) {
    if (!lines.empty()) layers.push_back({std::move(lines), c, w, role});
  };
  // Passed by value, so this copies the county lines and leaves their cache intact.
  if (detailed) add(county_lines(), {164, 172, 184, 220}, 1, LineRole::County);
  add(std::move(states), detailed ? Color{70, 78, 92, 255} : Color{118, 118, 118, 220}, detailed ? 2 : 1,
      LineRole::State);
  add(std::move(borders), detailed ? Color{44, 50, 62, 255} : Color{58, 64, 76, 255}, detailed ? 2 : 1,
      LineRole::International);
  add(std::move(coast), detailed ? Color{24, 30, 40, 255} : Color{22, 28, 36, 255}, 2, LineRole::Coast);
  add(std::move(lakes), detailed ? Color{124, 138, 152, 255} : Color{118, 136, 154, 220}, 1, LineRole::Lake);
  // Reached when none of the files gave a line; one readable file is enough to keep the fallback
  // out.
  if (layers.empty()) return {fallback_layer()};
  return layers;
}

// Tries the candidate folders in order and takes all sets from the first that yields any polygon,
// so ocean, land and lakes never mix scales. Unlike the line folder choice, an unusable 10m folder
// leads on to the next candidate.
std::vector<StyledLonLatPolygonLayer> build_polygon_layers(bool detailed) {
  std::vector<Resolution> candidates;
  if (auto d = workspace_basemap_subdir("natural_earth_10m")) candidates.push_back({*d, "10m"});
  if (auto d = workspace_basemap_subdir("natural_earth_110m")) candidates.push_back({*d, "110m"});
  if (auto root = cartopy_natural_earth_root()) {
    // The cartopy files lie one level down, in physical, and are looked up there at the 110m scale
    // only.
    if (entry_exists(*root / "physical")) candidates.push_back({*root / "physical", "110m"});
  }
  for (const auto& c : candidates) {
    auto ocean = polygons_or_empty(ne_file(c, "ocean"));
    auto land = polygons_or_empty(ne_file(c, "land"));
    auto lakes = polygons_or_empty(ne_file(c, "lakes"));
    if (ocean.empty() && land.empty() && lakes.empty()) continue;
    std::vector<StyledLonLatPolygonLayer> layers;
    const auto add = [&](std::vector<Polygon> polys, Color col, PolygonRole role) {
      if (!polys.empty()) layers.push_back({std::move(polys), col, role});
    };
    add(std::move(ocean), detailed ? Color{255, 255, 255, 255} : Color{204, 218, 232, 255}, PolygonRole::Ocean);
    add(std::move(land), detailed ? Color{255, 255, 255, 255} : Color{226, 224, 214, 255}, PolygonRole::Land);
    add(std::move(lakes), detailed ? Color{240, 244, 248, 255} : Color{204, 218, 232, 255}, PolygonRole::Lake);
    return layers;
  }
  // There is no fallback for polygons: the caller gets an empty list.
  return {};
}

}  // namespace

// Returns the first existing candidate, with the environment variables ahead of the workspace
// folders. A variable whose folder lacks the name does not end the search. With OMBRIX_BASEMAP_DIR
// set to /data, us_counties_5m is first sought at /data/us_counties_5m.
std::optional<fs::path> workspace_basemap_subdir(const fs::path& name) {
  std::vector<fs::path> candidates;
  if (const char* dir = std::getenv("OMBRIX_BASEMAP_DIR")) candidates.push_back(fs::path(dir) / name);
  if (const char* assets = std::getenv("OMBRIX_ASSETS_DIR")) candidates.push_back(fs::path(assets) / "basemap" / name);
  const fs::path workspace = render_workspace_folder();
  candidates.push_back(workspace / "assets" / "basemap" / name);
  candidates.push_back(workspace / "kelvane-fresh" / "assets" / "basemap" / name);
  for (const auto& c : candidates) {
    if (entry_exists(c)) return c;
  }
  return std::nullopt;
}

std::optional<fs::path> cartopy_natural_earth_root() {
  const char* home = std::getenv("USERPROFILE");
  // HOME is consulted only when USERPROFILE is not set, not when the folder is missing under it.
  if (home == nullptr) home = std::getenv("HOME");
  if (home == nullptr) return std::nullopt;
  const fs::path root = fs::path(home) / ".local" / "share" / "cartopy" / "shapefiles" / "natural_earth";
  if (!entry_exists(root)) return std::nullopt;
  return root;
}

namespace {
// One cache per set, so a caller builds only the set it asks for.
template <bool Detailed>
const std::vector<StyledLonLatLayer>& cached_line_layers() {
  // Each value of Detailed has its own static, and threads arriving during the first build wait
  // for it. If the build throws, nothing is cached and the next call tries again.
  static const std::vector<StyledLonLatLayer> kLayers = build_line_layers(Detailed);
  return kLayers;
}
template <bool Detailed>
const std::vector<StyledLonLatPolygonLayer>& cached_polygon_layers() {
  static const std::vector<StyledLonLatPolygonLayer> kLayers = build_polygon_layers(Detailed);
  return kLayers;
}
}  // namespace

// The return by value copies the cached vector, so each call pays for that copy.
std::vector<StyledLonLatLayer> load_styled_conus_features_for(bool detailed) {
  return detailed ? cached_line_layers<true>() : cached_line_layers<false>();
}

std::vector<StyledLonLatPolygonLayer> load_styled_conus_polygons_for(bool detailed) {
  return detailed ? cached_polygon_layers<true>() : cached_polygon_layers<false>();
}

}  // namespace ombrix_render::features
