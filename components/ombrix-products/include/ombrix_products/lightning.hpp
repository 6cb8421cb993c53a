#pragma once
// GOES-R GLM lightning: flashes collected from a local folder of GLM L2 files,
// age-coloured plus markers on a Lambert map, and the standalone lightning map
// with its flash data file.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ombrix_render/projection.hpp"
#include "ombrix_render/render/png.hpp"
#include "ombrix_render/request.hpp"
#include "varcask/varcask.hpp"

namespace ombrix_products::lightning {

using UtcNanos = std::chrono::sys_time<std::chrono::nanoseconds>;

struct GlmFlash {
  double lat = 0.0;
  double lon = 0.0;  // (-180, 180]
  std::optional<double> energy_j;
  std::optional<double> area_m2;
  UtcNanos time_utc{};
  std::string source_file;  // empty when the name is not UTF-8
};

struct CollectedGlmFlashes {
  std::vector<GlmFlash> flashes;
  std::size_t n_files = 0;  // files that gave at least one flash
  std::optional<UtcNanos> first;
  std::optional<UtcNanos> last;
};

// OMBRIX_GLM_DIR, else QVZ_GLM_DIR, else USERPROFILE or HOME joined with
// strikelab/data/glm, else the relative folder "glm". Never fails.
std::filesystem::path default_glm_data_dir();

// The ".nc" entry's path (any letter case, not a dot file named "nc"), else nothing.
std::optional<std::filesystem::path> filter_glm_entry(const std::filesystem::directory_entry& entry);

// Every flash of the folder's GLM files in path order. Throws ProductsError
// (no files, no start time, no flash), varcask::Error (open, read) or
// std::filesystem::filesystem_error (listing).
CollectedGlmFlashes collect_glm_flashes(const std::filesystem::path& folder);
// The same collection, as the RGB overlay names it.
inline CollectedGlmFlashes collect_glm_lightning_flashes(const std::filesystem::path& folder) {
  return collect_glm_flashes(folder);
}
// Told the path of a GLM file whose reading failed, before the failure is thrown.
using UnreadableGlmFile = std::function<void(const std::filesystem::path&)>;

// The flashes of these GLM files in the order given (the files a satellite batch fetched into its
// keyed cache, which share no folder of their own); `origin` names the collection in its errors.
// A file that cannot be opened or read is named to `unreadable` (when given), so that a caller
// holding a cached copy can fetch it again.
CollectedGlmFlashes collect_glm_files(const std::vector<std::filesystem::path>& paths,
                                      const std::filesystem::path& origin, const UnreadableGlmFile& unreadable = {});

// A variable in double precision: the fill rule (|raw - fill| < 0.5 is NaN)
// and scale/offset, raw values read as unsigned under `_Unsigned`. Throws
// ProductsError "variable not found: {}" or the layer's read error.
std::vector<double> read_scaled_f64(const varcask::File& file, std::string_view name);
// As read_scaled_f64, NaN-padded to `count`; an absent variable gives `count` NaNs.
std::vector<double> read_optional_f64(const varcask::File& file, std::string_view name, std::size_t count);

// Plus markers 2 px wide, oldest first, coloured by age against `reference`
// and sized by flash area.
std::vector<ombrix_render::request::ProjectedPointMarker> lightning_point_overlays(
    const std::vector<GlmFlash>& flashes, UtcNanos reference, const ombrix_render::projection::LambertConformal& projection,
    double max_age_min);

// The markers each with a dark outline beneath it, every outline ahead of every marker: the
// newest flashes are white, and would vanish on the white basemap and on white cloud tops.
std::vector<ombrix_render::request::ProjectedPointMarker> outlined_markers(
    const std::vector<ombrix_render::request::ProjectedPointMarker>& markers);

// ---------------------------------------------------------------- the lightning map

using Bounds4 = std::array<double, 4>;  // west, east, south, north

struct GlmLightningRenderRequest {
  std::filesystem::path data_dir;
  std::string domain;
  std::string domain_label;
  std::string out_dir = "ombrix_outputs";
  Bounds4 bounds{};
  double max_age_min = 30.0;
  std::uint32_t width = 1500;
  std::uint32_t height = 1300;
  ombrix_render::render::PngWriteOptions png{};
};

struct GlmLightningTiming {
  std::uint64_t ingest_ms = 0;
  std::uint64_t render_request_ms = 0;
  std::uint64_t render_ms = 0;
  std::uint64_t write_json_ms = 0;
  std::uint64_t total_ms = 0;
};

struct GlmTimeWindow {
  std::optional<UtcNanos> first;
  std::optional<UtcNanos> last;
};

struct GlmLightningRenderReport {
  bool ok = true;
  std::string domain;
  std::string domain_label;
  Bounds4 bounds{};
  std::filesystem::path png_path;
  std::filesystem::path data_json_path;
  std::size_t flash_count_total = 0;
  std::size_t flash_count_in_domain = 0;
  std::size_t flash_count_drawn = 0;
  std::size_t n_files = 0;
  GlmTimeWindow time_window;
  std::filesystem::path data_dir;
  GlmLightningTiming timing;
};

// The record written as "glm_flashes.json".
struct GlmLightningDataArtifact {
  std::string domain;
  std::string domain_label;
  Bounds4 bounds{};
  GlmTimeWindow time_window;
  std::size_t flash_count_total = 0;
  std::size_t flash_count_in_domain = 0;
  std::vector<GlmFlash> flashes;
};

// Finite bounds, south < north within [-90, 90]; west and east wrapped into
// (-180, 180]. Throws ProductsError otherwise.
Bounds4 normalized_bounds(const Bounds4& bounds);
// Whether a flash lies in the box, as geo::GeoBox counts it (a box across the date line wraps; one
// within a degree of a whole turn, -180..180 or 0..360 among them, takes every longitude).
bool normalize_bounds_item(const GlmFlash& flash, const Bounds4& bounds);

// RFC 3339 UTC with Z; fractional seconds only when non-zero, in 3, 6 or 9 digits.
std::string format_utc(UtcNanos time);

// Pretty JSON texts (two-space indent, declared key order).
std::string data_artifact_json(const GlmLightningDataArtifact& artifact);
std::string render_report_json(const GlmLightningRenderReport& report);

// The map of the flashes in the box: a 48 x 48 grid over the normalised box fitted into a
// Lambert frame on the filled basemap, the flashes as markers aged against `reference`.
// Throws ProductsError for bad bounds and the renderer's errors.
ombrix_render::request::MapRenderRequest lightning_map_request(const GlmLightningRenderRequest& request,
                                                             const std::vector<GlmFlash>& in_domain,
                                                             UtcNanos reference);

// Reads the folder, draws the PNG and writes the flash data file under
// out_dir/lightning/{domain}/{stamp}/raw. Bounds and canvas size are checked
// before any folder is created or file read. Throws ProductsError, varcask::Error,
// filesystem errors or the renderer's errors.
GlmLightningRenderReport render_glm_lightning_map(const GlmLightningRenderRequest& request);

}  // namespace ombrix_products::lightning
