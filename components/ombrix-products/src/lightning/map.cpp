// The standalone lightning map: the folder's flashes inside a box as plus
// markers on a Lambert basemap, and the in-box flashes as a JSON data file.
#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "lightning/texts.hpp"
#include "ombrix_products/error.hpp"
#include "ombrix_products/geo_box.hpp"
#include "ombrix_products/lightning.hpp"
#include "ombrix_products/publication.hpp"
#include "ombrix_render/image.hpp"
#include "ombrix_render/projected_map.hpp"
#include "ombrix_render/render/layout.hpp"
#include "ombrix_render/renderer.hpp"

namespace ombrix_products::lightning {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ombrix_render::request::ProductVisualMode;

// Points per side of the placeholder grid that spans the box. The grid carries no data, since the
// flashes are drawn as markers.
constexpr std::size_t kGridSide = 48;
// Applied to width and height alike, so the pixel count grows by its square; check_canvas and the
// map request must use the same factor.
constexpr std::uint32_t kSupersample = 2;

// A negative difference would wrap to a huge unsigned number, so it is reported as 0. Fractions
// are cut off: 1.9 ms gives 1.
std::uint64_t ms_since(Clock::time_point start) {
  const auto elapsed = Clock::now() - start;
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// Letters lower-cased, digits and "-" kept, every other byte "_", outer "_" removed;
// a name left empty is "default", so every domain gets a folder of its own.
std::string domain_folder_name(std::string_view domain) {
  while (!domain.empty() && std::isspace(static_cast<unsigned char>(domain.front()))) domain.remove_prefix(1);
  while (!domain.empty() && std::isspace(static_cast<unsigned char>(domain.back()))) domain.remove_suffix(1);
  // Inner underscores are not merged: " New York, NY " is trimmed and becomes "new_york__ny", with
  // one underscore for the comma and one for the space.
  std::string out;
  for (const char c : domain) {
    const auto u = static_cast<unsigned char>(c);
    // The test for values below 0x80 keeps the result independent of the locale; each byte of a
    // multi-byte character becomes its own underscore.
    if (u < 0x80 && std::isalpha(u)) out += static_cast<char>(std::tolower(u));
    else if ((u < 0x80 && std::isdigit(u)) || c == '-') out += c;
    else out += '_';
  }
  // The search also finds nothing in an empty text, so blank names and names made up only of
  // replaced characters share the branch below.
  const auto first = out.find_first_not_of('_');
  if (first == std::string::npos) return "default";
  return out.substr(first, out.find_last_not_of('_') - first + 1);
}

struct ClockParts {
  int year;
  unsigned month, day;
  long hour, minute;
};

ClockParts clock_parts(UtcNanos time) {
  // floor rounds towards the past, also for times before 1970, so the remainder lies between zero
  // and one day. Seconds are dropped, not rounded: 12:34:59 reads 12:34.
  const auto day = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss clock{std::chrono::floor<std::chrono::minutes>(time - day)};
  return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
          static_cast<long>(clock.hours().count()), static_cast<long>(clock.minutes().count())};
}

// "%Y%m%dT%H%MZ", the name of a run's folder.
std::string stamp_text(UtcNanos time) {
  const auto p = clock_parts(time);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}Z", p.year, p.month, p.day, p.hour, p.minute);
}

// "%H:%M".
std::string hour_minute_text(UtcNanos time) {
  const auto p = clock_parts(time);
  return fmt::format("{:02}:{:02}", p.hour, p.minute);
}

// Sizes the renderer can draw at the supersampled resolution.
void check_canvas(std::uint32_t width, std::uint32_t height) {
  // Each output pixel costs 2 × 2 drawn ones, so a 1500 × 1300 map counts as 7,800,000. The
  // message divides the limit by the same 4 to state it in output pixels.
  const std::uint64_t pixels = std::uint64_t{width} * height * kSupersample * kSupersample;
  if (width == 0 || height == 0 || pixels > ombrix_render::image::kMaxCanvasPixels) {
    throw ProductsError::other(fmt::format(text::kBadCanvas, width, height,
                                           ombrix_render::image::kMaxCanvasPixels / (kSupersample * kSupersample)));
  }
}

// JSON has no form for NaN or infinity, so they become null, as an absent value does in
// optional_number.
nlohmann::ordered_json number(double v) { return std::isfinite(v) ? nlohmann::ordered_json(v) : nullptr; }

nlohmann::ordered_json bounds_json(const Bounds4& b) {
  auto out = nlohmann::ordered_json::array();
  for (const double v : b) out.push_back(number(v));
  return out;
}

nlohmann::ordered_json time_json(const std::optional<UtcNanos>& t) {
  return t ? nlohmann::ordered_json(format_utc(*t)) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json window_json(const GlmTimeWindow& w) {
  // A braced list whose elements are all pairs beginning with a string becomes a JSON object
  // instead of an array; the larger documents below rely on the same rule, nested timing included.
  return {{"first", time_json(w.first)}, {"last", time_json(w.last)}};
}

nlohmann::ordered_json optional_number(const std::optional<double>& v) {
  return v ? number(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

// Checks a box given as west, east, south, north and wraps its longitudes. Latitudes must lie
// within -90 to 90 with south strictly below north, while no order is demanded of west and east.
// Some callers drop the result and use only the check.
Bounds4 normalized_bounds(const Bounds4& b) {
  const auto [west, east, south, north] = b;
  // West and east meet no other test here, so without this one a NaN longitude would go on to
  // normalize_longitude.
  const bool finite = std::isfinite(west) && std::isfinite(east) && std::isfinite(south) && std::isfinite(north);
  if (!finite || south < -90.0 || south > 90.0 || north < -90.0 || north > 90.0 || !(south < north)) {
    throw ProductsError::other(text::kBadBounds);
  }
  return {geo::normalize_longitude(west), geo::normalize_longitude(east), south, north};
}

// Tells whether a flash lies in the box and changes neither. Bad bounds give false instead of an
// exception.
bool normalize_bounds_item(const GlmFlash& flash, const Bounds4& bounds) {
  try {
    normalized_bounds(bounds);
  } catch (const ProductsError&) {
    return false;
  }
  // The box as given: -180..180 normalised would be 180..180, a box of no width.
  return geo::GeoBox::of(bounds).contains(flash.lat, flash.lon);
}

// The ordered JSON type keeps keys as written here, where the plain one would sort them.
std::string data_artifact_json(const GlmLightningDataArtifact& a) {
  nlohmann::ordered_json flashes = nlohmann::ordered_json::array();
  for (const auto& f : a.flashes) {
    flashes.push_back({{"lat", number(f.lat)},
                       {"lon", number(f.lon)},
                       {"energy_j", optional_number(f.energy_j)},
                       {"area_m2", optional_number(f.area_m2)},
                       {"time_utc", format_utc(f.time_utc)},
                       {"source_file", f.source_file}});
  }
  nlohmann::ordered_json out{{"domain", a.domain},
                             {"domain_label", a.domain_label},
                             {"bounds", bounds_json(a.bounds)},
                             {"time_window", window_json(a.time_window)},
                             {"flash_count_total", a.flash_count_total},
                             {"flash_count_in_domain", a.flash_count_in_domain},
                             {"flashes", std::move(flashes)}};
  return out.dump(2);
}

std::string render_report_json(const GlmLightningRenderReport& r) {
  nlohmann::ordered_json out{{"ok", r.ok},
                             {"domain", r.domain},
                             {"domain_label", r.domain_label},
                             {"bounds", bounds_json(r.bounds)},
                             {"png_path", r.png_path.string()},
                             {"data_json_path", r.data_json_path.string()},
                             {"flash_count_total", r.flash_count_total},
                             {"flash_count_in_domain", r.flash_count_in_domain},
                             {"flash_count_drawn", r.flash_count_drawn},
                             {"n_files", r.n_files},
                             {"time_window", window_json(r.time_window)},
                             {"data_dir", r.data_dir.string()},
                             {"timing",
                              {{"ingest_ms", r.timing.ingest_ms},
                               {"render_request_ms", r.timing.render_request_ms},
                               {"render_ms", r.timing.render_ms},
                               {"write_json_ms", r.timing.write_json_ms},
                               {"total_ms", r.timing.total_ms}}}};
  return out.dump(2);
}

// Assembles the whole request without drawing or writing. The caller passes as reference the
// latest flash of the entire folder, which may lie outside the box.
ombrix_render::request::MapRenderRequest lightning_map_request(const GlmLightningRenderRequest& request,
                                                             const std::vector<GlmFlash>& in_domain,
                                                             UtcNanos reference) {
  const auto [west, east, south, north] = normalized_bounds(request.bounds);
  const geo::GeoBox box = geo::GeoBox::of(request.bounds);
  const double span = box.longitude_span();
  std::vector<float> lat(kGridSide * kGridSide), lon(kGridSide * kGridSide);
  for (std::size_t j = 0; j < kGridSide; ++j) {
    for (std::size_t k = 0; k < kGridSide; ++k) {
      // Rows run from south to north, and dividing by 47, not 48, puts the last row exactly on the
      // northern edge. With south 20 and north 67 the step is one degree, so row 10 lies at 30.
      lat[j * kGridSide + k] = static_cast<float>(south + (north - south) * static_cast<double>(j) / (kGridSide - 1));
      // Columns step eastwards by the span and are wrapped last. Interpolating straight from 170
      // to -170 would instead pass through 0, the wrong way round the globe.
      lon[j * kGridSide + k] =
          static_cast<float>(geo::normalize_longitude(west + span * static_cast<double>(k) / (kGridSide - 1)));
    }
  }
  // The mode, width and height must match those set on the map below, or the projected extent
  // would be shaped for a different frame.
  const double aspect = ombrix_render::render::map_frame_aspect_ratio_for_mode(
      ProductVisualMode::OverlayAnalysis, request.width, request.height, false, true);
  const double centre_lon = box.centre_lon();
  const double reference_lat = (south + north) / 2.0;

  ombrix_render::projected_map::ProjectedMapOptions options;
  options.reference_lat = reference_lat;
  // East unwrapped, so that the frame takes in the box as geo::GeoBox counts it: a box of edges a
  // whole turn apart goes round the globe, not along the one meridian both edges name.
  options.bounds = ombrix_render::projected_map::Bounds{box.west, box.east_unwrapped(), std::min(south, north),
                                                        std::max(south, north)};
  options.projection = ombrix_render::projection::ProjectionSpec::lambert(30.0, 60.0, centre_lon);
  options.target_aspect = aspect;
  options.extent_margin = 0.02;
  options.polygon_margin = 0.5;
  options.line_margin = 0.1;
  options.basemap = false;
  const auto projected = ombrix_render::projected_map::build_projected_map_with_options(lat, lon, options);
  // The markers are projected separately from the map, so the four values here must equal those in
  // the options; otherwise flashes would shift against the map.
  const auto marker_projection = ombrix_render::projection::LambertConformal::create(30.0, 60.0, centre_lon, reference_lat);

  // lat and lon are moved away here, so the projected map, which reads them, has to be built
  // first.
  auto grid = ombrix_render::request::LatLonGrid::create(kGridSide, kGridSide, std::move(lat), std::move(lon));
  auto field = ombrix_render::request::Field2D::create("glm_lightning_flashes", "flashes", std::move(grid),
                                                       std::vector<float>(kGridSide * kGridSide, 0.0f));
  ombrix_render::request::DiscreteColorScale scale;
  // Two levels bound one interval, hence the single colour, which is fully transparent.
  scale.levels = {0.0, 1.0};
  scale.colors = {ombrix_render::request::Color{0, 0, 0, 0}};
  scale.extend = ombrix_render::request::ExtendMode::Neither;
  scale.mask_below = 0.5;  // the zero placeholder field is never drawn
  ombrix_render::request::MapRenderRequest map(std::move(field),
                                               ombrix_render::request::ColorScale::discrete(std::move(scale)));

  // Starting from the reference covers an empty box: the subtitle then shows the same time twice.
  // Otherwise the range runs from the earliest flash in the box to the latest in the folder.
  UtcNanos earliest = reference;
  for (const auto& flash : in_domain) earliest = std::min(earliest, flash.time_utc);
  map.tick_step = std::nullopt;
  map.title = "GOES GLM Lightning";
  map.subtitle_left = fmt::format("{} | {}-{}Z", request.domain_label, hour_minute_text(earliest),
                                  hour_minute_text(reference));
  // The count covers every flash in the box, taken before the age limit is handed to the marker
  // builder.
  map.subtitle_right = fmt::format("{} flashes | recency <= {:.0f} min", in_domain.size(), request.max_age_min);
  map.apply_projected_map(projected);
  map.point_markers =
      outlined_markers(lightning_point_overlays(in_domain, reference, marker_projection, request.max_age_min));
  map.chrome_scale = ombrix_render::request::ChromeScale{ombrix_render::request::ChromeScale::Auto{1500, 1300, 1.0f, 2.4f}};
  map.width = request.width;
  map.height = request.height;
  map.background = ombrix_render::request::Color{255, 255, 255, 255};
  map.supersample_factor = kSupersample;
  map.colorbar = false;
  map.visual_mode = ProductVisualMode::OverlayAnalysis;
  return map;
}

// Runs the job in order: check, collect, select, draw, write the data, report. Failures leave as
// exceptions, so a report is returned only after both files were written.
GlmLightningRenderReport render_glm_lightning_map(const GlmLightningRenderRequest& request) {
  const auto start = Clock::now();
  // Refused requests leave nothing behind: no folder created, no file read.
  normalized_bounds(request.bounds);
  check_canvas(request.width, request.height);

  if (!fs::exists(request.data_dir)) {
    throw ProductsError::other(fmt::format(text::kDataDirMissing, request.data_dir.string()));
  }
  CollectedGlmFlashes collected = collect_glm_flashes(request.data_dir);
  GlmLightningRenderReport report;
  report.timing.ingest_ms = ms_since(start);

  std::vector<GlmFlash> in_domain;
  for (const auto& flash : collected.flashes) {
    // The flash is copied, because the data file needs the selection while the full list still
    // supplies the total.
    if (normalize_bounds_item(flash, request.bounds)) in_domain.push_back(flash);
  }
  // The value is present, since collect_glm_flashes throws when it has no flash to return. A box
  // without flashes is no error and still produces a map and a data file.
  const UtcNanos reference = *collected.last;
  // The folder depends on the domain and the minute of the latest flash, so a repeat run over the
  // same data writes to the same two paths.
  const fs::path folder = fs::path(request.out_dir) / "lightning" / domain_folder_name(request.domain) /
                          stamp_text(reference) / "raw";
  fs::create_directories(folder);
  const fs::path png_path = folder / "glm_flashes.png";
  const fs::path json_path = folder / "glm_flashes.json";

  const auto request_start = Clock::now();
  const ombrix_render::request::MapRenderRequest map = lightning_map_request(request, in_domain, reference);
  report.timing.render_request_ms = ms_since(request_start);

  const auto render_start = Clock::now();
  // The picture comes first: if drawing or saving throws, the data file is not written.
  ombrix_render::QuillRenderer{}.save_png_profile_with_options(map, png_path, request.png);
  report.timing.render_ms = ms_since(render_start);

  const auto json_start = Clock::now();
  GlmLightningDataArtifact artifact;
  artifact.domain = request.domain;
  artifact.domain_label = request.domain_label;
  // The bounds are stored as requested, not in wrapped form.
  artifact.bounds = request.bounds;
  artifact.time_window = {collected.first, collected.last};
  artifact.flash_count_total = collected.flashes.size();
  // The size has to be taken before the next line moves the flashes out. The map was built earlier
  // and no longer needs them.
  artifact.flash_count_in_domain = in_domain.size();
  artifact.flashes = std::move(in_domain);
  // Replaced whole or not at all: a reader never sees half a data file.
  publication::atomic_write_bytes(json_path, data_artifact_json(artifact));
  report.timing.write_json_ms = ms_since(json_start);

  report.domain = request.domain;
  report.domain_label = request.domain_label;
  report.bounds = request.bounds;
  report.png_path = png_path;
  report.data_json_path = json_path;
  report.flash_count_total = artifact.flash_count_total;
  report.flash_count_in_domain = artifact.flash_count_in_domain;
  report.flash_count_drawn = map.point_markers.size() / 2;  // each flash is drawn over its outline
  report.n_files = collected.n_files;
  report.time_window = artifact.time_window;
  report.data_dir = request.data_dir;
  // Read last, so the total also covers the selection and folder creation that no separate timing
  // includes.
  report.timing.total_ms = ms_since(start);
  return report;
}

}  // namespace ombrix_products::lightning
