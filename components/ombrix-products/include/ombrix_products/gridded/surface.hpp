#pragma once

// One surface-family file (HRRR "sfc", GFS and ECMWF single files, RRFS-A "nat-na", ...) decoded
// into the surface field set: the grid and projection of its first message, then each quantity
// by its GRIB codes with fixed fallbacks; whole or cut to an index window, through the
// decoded-field cache.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ombrix_core/grid.hpp"
#include "ombrix_io/fetch.hpp"
#include "ombrix_models/latest_run.hpp"
#include "ombrix_products/gridded/crop.hpp"
#include "ombrix_products/gridded/fetched_file.hpp"
#include "ombrix_products/gridded/field_sets.hpp"
#include "ombrix_products/gridded/messages.hpp"

namespace ombrix_products::gridded {

// The grid of a surface file, in the field sets' point order.
struct SurfaceGrid {
  std::vector<double> lat_deg;
  std::vector<double> lon_deg;  // (-180, 180]
  ombrix_core::GridProjection projection;
  std::uint64_t nx = 0;
  std::uint64_t ny = 0;
};

struct LoadedSurfaceGeometry {
  PlannedFetch planned;
  ombrix_core::LatLonGrid grid;
  Millis fetch_ms = 0;
  Millis decode_ms = 0;
  ombrix_models::LatestAvailableRun run;
  FetchedModelFile fetched;
  CachedDecode<SurfaceFields> surface;
  ombrix_core::ModelId model = ombrix_core::ModelId::Hrrr;
};

// Which model CAPE a file is asked for.
enum class NativeCapeKind : std::uint8_t { SurfaceBased = 0, MixedLayer = 1, MostUnstable = 2 };

SurfaceGrid decode_surface_grid_from_sample(const Grib2Message& message);
// Throws the parser's error or ProductsError "surface family GRIB had no messages".
SurfaceGrid decode_surface_grid(std::span<const std::uint8_t> bytes);

// Terrain height, else surface geopotential / 9.80665. Throws ProductsError "missing surface
// orography/geopotential-height field" or the GRIB decoder's error.
std::vector<double> decode_orography(std::span<const Grib2Message> messages);

// The 2 m mixing ratio from specific humidity, else dewpoint, else relative humidity (with the
// given surface pressure and 2 m temperature). Throws ProductsError "missing 2m specific
// humidity/dewpoint/RH field for surface thermodynamics".
std::vector<double> decode_surface_mixing_ratio(std::span<const Grib2Message> messages, std::span<const double> psfc_pa,
                                                std::span<const double> t2_k);
// The humidity field is cut to the window (rows of `row_length`); pressure and temperature are cut
// already.
std::vector<double> decode_surface_mixing_ratio_cropped(std::span<const Grib2Message> messages,
                                                        std::span<const double> psfc_pa, std::span<const double> t2_k,
                                                        std::uint64_t row_length, const GridWindow& window);

// Nothing when the file has no such field; throws the GRIB decoder's error.
std::optional<std::vector<double>> decode_optional_native_cape(std::span<const Grib2Message> messages, NativeCapeKind kind);
std::optional<std::vector<double>> decode_optional_native_pblh(std::span<const Grib2Message> messages);

// The whole-grid surface set through the decoded-field cache, whose entry serves only the
// download bytes of `bytes_sha256` (the digest their download cache records; empty: the cache is
// not used): an unreadable entry is a miss and a
// failed store is reported in cache_error, neither fails the decode. Throws the parser's error,
// ProductsError "surface family GRIB had no messages", "missing GRIB message for requested
// candidates", the mixing-ratio text, and "surface field {} held {} values, expected {} ({}x{}
// grid)" when a field does not cover the grid (a reduced grid).
CachedDecode<SurfaceFields> load_or_decode_surface(const std::filesystem::path& cache_path,
                                                   std::span<const std::uint8_t> bytes, std::string_view bytes_sha256,
                                                   bool use_cache);
// The same cut to a window of the file's grid; the caller names the cache file.
CachedDecode<SurfaceFields> load_or_decode_surface_cropped(const std::filesystem::path& cache_path,
                                                           std::span<const std::uint8_t> bytes,
                                                           std::string_view bytes_sha256, bool use_cache,
                                                           const GridWindow& window);

// "{artifact cache dir of the request}/decoded/{name}.bin". No file-system work.
std::filesystem::path decode_cache_path(const std::filesystem::path& cache_root, const ombrix_io::FetchRequest& request,
                                        const std::string& name);

// Fetch, decode and grid of a run's surface file, for the lanes that need only the map geometry.
LoadedSurfaceGeometry load_surface_geometry_from_latest(const ombrix_models::LatestAvailableRun& run,
                                                        std::uint16_t forecast_hour,
                                                        const std::optional<std::string>& surface_product,
                                                        const std::filesystem::path& cache_root, bool use_cache,
                                                        const ombrix_io::DownloadClient& client =
                                                            ombrix_io::build_download_client());

}  // namespace ombrix_products::gridded
