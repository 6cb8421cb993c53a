/*
 * Decodes the surface fields of a GRIB2 file into lists that share one point order, optionally cut
 * to a window. The first message supplies the coordinates and grid shape; a FieldReader then
 * finds, orients and crops each field, and pressure and temperature are read before moisture
 * because the humidity conversions may need them. A last check refuses any list that does not
 * cover the grid. Loaders put the field cache around this decode, and
 * load_surface_geometry_from_latest adds the download and timings.
 */
#include "ombrix_products/gridded/surface.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "fieldcodec/grib2/grid.hpp"
#include "fieldcodec/grib2/parser.hpp"
#include "moisture.hpp"
#include "ombrix_io/cache.hpp"
#include "ombrix_io/grid_orientation.hpp"
#include "ombrix_products/error.hpp"
#include "ombrix_products/gridded/family_fetch.hpp"
#include "ombrix_products/gridded/pressure.hpp"

namespace ombrix_products::gridded {
namespace {

using fieldcodec::grib2::parser::Grib2File;
using List = std::vector<double>;
using Candidates = std::vector<MessageCandidate>;

constexpr double kInverseGravity = 0.10197162129779283;  // 1 / 9.80665

// An entry gives discipline, category, number, first surface type and level value. The second
// entry leaves the level value open, as a fallback for files with no match at exactly 0.
const Candidates kSurfacePressure = {{0, 3, 0, 1, 0.0}, {0, 3, 0, 1, std::nullopt}};
const Candidates kTerrainHeight = {{0, 3, 5, 1, 0.0}, {0, 3, 5, 1, std::nullopt}};
const Candidates kSurfaceGeopotential = {{0, 3, 4, 1, 0.0}, {0, 3, 4, 1, std::nullopt}};
const Candidates kTemperature2m = {{0, 0, 0, 103, 2.0}};
const Candidates kSpecificHumidity2m = {{0, 1, 0, 103, 2.0}};
const Candidates kDewpoint2m = {{0, 0, 6, 103, 2.0}};
const Candidates kRelativeHumidity2m = {{0, 1, 1, 103, 2.0}};
const Candidates kU10 = {{0, 2, 2, 103, 10.0}};
const Candidates kV10 = {{0, 2, 3, 103, 10.0}};
// The order is surface-based, mixed-layer, most unstable. decode_surface indexes it with 0, 1 and
// 2 and decode_optional_native_cape with the value of NativeCapeKind, so entries must not be
// reordered. Surface type 108 is a pressure difference from the ground in Pa: 9000 is a 90 hPa
// layer.
const Candidates kNativeCape[] = {{{0, 7, 6, 1, 0.0}}, {{0, 7, 6, 108, 9000.0}}, {{0, 7, 6, 108, 25500.0}}};
// Parameter 18 comes before 196, which lies in the number range GRIB2 leaves to local use.
const Candidates kPblh = {{0, 3, 18, 1, 0.0}, {0, 3, 18, 1, std::nullopt}, {0, 3, 196, 1, 0.0}, {0, 3, 196, 1, std::nullopt}};

// How fields reach the set: unpacked in the grid's point order, then cut to the window when the
// decode is a cropped one. Each grid's order is computed once per file.
struct FieldReader {
  // The row of the full, uncropped grid. It is read only when a window is set, so readers for
  // whole grids can leave it at 0.
  std::uint64_t row_length = 0;
  std::optional<GridWindow> window;
  RowOrders orders;

  List read(const Grib2Message& message) {
    const auto order = orders.of(message.grid);  // a copy: later grids may move the known orders
    auto values = unpack_message_normalized(message, order);
    if (!window) return values;
    // Cropping comes after orientation because the window counts rows and columns in the oriented
    // order; cutting the file's own order could take other points.
    return crop_2d_values(values, row_length, *window);
  }
  // Nothing is returned only when no message matches. A message that is found but fails to unpack
  // throws, so even an optional field can fail its caller.
  std::optional<List> read_first(std::span<const Grib2Message> messages, const Candidates& candidates) {
    const Grib2Message* m = find_first_candidate(messages, candidates);
    if (m == nullptr) return std::nullopt;
    return read(*m);
  }
  List read_required(std::span<const Grib2Message> messages, const Candidates& candidates) {
    auto found = read_first(messages, candidates);
    if (!found) throw ProductsError::other("missing GRIB message for requested candidates");
    return std::move(*found);
  }
};

// Height is preferred; geopotential is used only when no height message exists, and 9806.65 m2/s2
// becomes 1000 m. An exception while reading the height passes through without trying
// geopotential.
List orography(std::span<const Grib2Message> messages, FieldReader& reader) {
  if (auto height = reader.read_first(messages, kTerrainHeight)) return std::move(*height);
  if (auto geopotential = reader.read_first(messages, kSurfaceGeopotential)) {
    for (double& v : *geopotential) v *= kInverseGravity;
    return std::move(*geopotential);
  }
  throw ProductsError::other("missing surface orography/geopotential-height field");
}

List mixing_ratio(std::span<const Grib2Message> messages, std::span<const double> psfc_pa, std::span<const double> t2_k,
                  FieldReader& reader) {
  List out;
  // Specific humidity needs neither pressure nor temperature, so its result has the length of the
  // field itself.
  if (auto q = reader.read_first(messages, kSpecificHumidity2m)) {
    out.reserve(q->size());
    for (const double v : *q) out.push_back(moisture::from_specific_humidity(v));
    return out;
  }
  if (auto td = reader.read_first(messages, kDewpoint2m)) {
    // Stopping at the shorter list avoids reading past its end. The result may then be short of
    // the grid, which require_grid_coverage turns into an error for decode_surface.
    const std::size_t n = std::min(td->size(), psfc_pa.size());
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(moisture::from_dewpoint((*td)[i], psfc_pa[i] / 100.0));
    return out;
  }
  if (auto rh = reader.read_first(messages, kRelativeHumidity2m)) {
    const std::size_t n = std::min({rh->size(), psfc_pa.size(), t2_k.size()});
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      // Units change on the way in: temperature from K to degrees C and pressure from Pa to hPa,
      // so 101325 is passed as 1013.25.
      out.push_back(moisture::from_relative_humidity((*rh)[i], t2_k[i] - 273.15, psfc_pa[i] / 100.0));
    }
    return out;
  }
  throw ProductsError::other("missing 2m specific humidity/dewpoint/RH field for surface thermodynamics");
}

// Every list must cover the grid: a reduced grid or a short humidity field would otherwise put
// values at the wrong points.
void require_grid_coverage(const SurfaceFields& s) {
  // n comes from the shape already stored, which is the window's after a crop. A 4 x 3 window
  // therefore expects 12 values in each list, whatever the file's grid.
  const std::uint64_t n = s.nx * s.ny;
  const auto check = [&](const char* name, const List& list) {
    if (list.size() != n) {
      throw ProductsError::other(
          fmt::format("surface field {} held {} values, expected {} ({}x{} grid)", name, list.size(), n, s.nx, s.ny));
    }
  };
  check("lat_deg", s.lat_deg), check("lon_deg", s.lon_deg), check("psfc_pa", s.psfc_pa), check("orog_m", s.orog_m);
  check("t2_k", s.t2_k), check("q2_kgkg", s.q2_kgkg), check("u10_ms", s.u10_ms), check("v10_ms", s.v10_ms);
  // The pairs hold pointers to the optionals, so no field is copied. An absent one passes, but one
  // that is present must cover the grid like the rest.
  for (const auto& [name, list] : {std::pair{"native_sbcape_jkg", &s.native_sbcape_jkg},
                                   std::pair{"native_mlcape_jkg", &s.native_mlcape_jkg},
                                   std::pair{"native_mucape_jkg", &s.native_mucape_jkg},
                                   std::pair{"native_pblh_m", &s.native_pblh_m}}) {
    if (*list) check(name, **list);
  }
}

SurfaceFields decode_surface(std::span<const std::uint8_t> bytes, const std::optional<GridWindow>& window) {
  // The fields are unpacked before returning, so the messages may decode from `bytes` in place.
  const Grib2File file = Grib2File::view_bytes(bytes);
  const std::span<const Grib2Message> messages(file.messages);
  if (messages.empty()) throw ProductsError::other("surface family GRIB had no messages");

  // Only the first message's coordinates and shape are used. The other messages are held to them
  // by the value counts in require_grid_coverage.
  SurfaceGrid grid = decode_surface_grid_from_sample(messages.front());
  FieldReader reader{grid.nx, window, {}};
  SurfaceFields s;
  if (window) {
    // The window must fit the full grid before the coordinates are cut with it.
    if (!window->valid_for(grid.nx, grid.ny)) {
      throw ProductsError::other(fmt::format("crop window x {}..{}, y {}..{} does not fit a {}x{} grid", window->x0,
                                             window->x1, window->y0, window->y1, grid.nx, grid.ny));
    }
    s.lat_deg = crop_2d_values(grid.lat_deg, grid.nx, *window);
    s.lon_deg = crop_2d_values(grid.lon_deg, grid.nx, *window);
    s.nx = window->width();
    s.ny = window->height();
  } else {
    // Only the coordinate lists are moved out; nx, ny and the projection are still read from grid
    // below.
    s.lat_deg = std::move(grid.lat_deg);
    s.lon_deg = std::move(grid.lon_deg);
    s.nx = grid.nx;
    s.ny = grid.ny;
  }
  s.projection = grid.projection;
  s.psfc_pa = reader.read_required(messages, kSurfacePressure);
  // This catches a terrain field that fails to unpack as well as a missing one. The shape must be
  // set by now, since it sizes the zeros, and the flag is what tells them from real sea-level
  // terrain.
  try {
    s.orog_m = orography(messages, reader);
  } catch (const std::exception&) {
    // Missing terrain never fails a decode: zeros, flagged.
    s.orog_m.assign(s.nx * s.ny, 0.0);
    s.orog_missing = true;
  }
  s.t2_k = reader.read_required(messages, kTemperature2m);
  // Pressure and temperature must already be read, and cropped by the same reader, because
  // dewpoint and relative humidity are combined with them point by point.
  s.q2_kgkg = mixing_ratio(messages, s.psfc_pa, s.t2_k, reader);
  s.u10_ms = reader.read_required(messages, kU10);
  s.v10_ms = reader.read_required(messages, kV10);
  s.native_sbcape_jkg = reader.read_first(messages, kNativeCape[0]);
  s.native_mlcape_jkg = reader.read_first(messages, kNativeCape[1]);
  s.native_mucape_jkg = reader.read_first(messages, kNativeCape[2]);
  s.native_pblh_m = reader.read_first(messages, kPblh);
  // Runs after the last field is read, so a set that leaves this function has all its lists at the
  // grid's length.
  require_grid_coverage(s);
  return s;
}

std::uint64_t surface_payload_bytes(const SurfaceFields& s) {
  const std::uint64_t optional = (s.native_sbcape_jkg ? 1 : 0) + (s.native_mlcape_jkg ? 1 : 0) +
                                 (s.native_mucape_jkg ? 1 : 0) + (s.native_pblh_m ? 1 : 0);
  // The first 8 counts the required lists (two of coordinates, six of fields), the last 8 the
  // bytes of a double. A 1000 x 1000 grid with two optional fields gives 1,000,000 * 10 * 8 =
  // 80,000,000 bytes.
  return s.nx * s.ny * (8 + optional) * 8;
}

// The window is seen only by the decode. The cache gets the path and the hash, so whole and
// cropped decodes, and different windows, need different paths.
CachedDecode<SurfaceFields> surface_through_cache(const std::filesystem::path& cache_path,
                                                  std::span<const std::uint8_t> bytes, std::string_view bytes_sha256,
                                                  bool use_cache, const std::optional<GridWindow>& window) {
  return cache::load_or_decode_cached<SurfaceFields>(
      cache_path, use_cache, bytes_sha256, [&] { return decode_surface(bytes, window); },
      [](const SurfaceFields& s) { return surface_payload_bytes(s) < kMaxCachedPayloadBytes; });
}

Millis elapsed_ms(std::chrono::steady_clock::time_point start) {
  const auto d = std::chrono::steady_clock::now() - start;
  // The cast drops the fraction: 1.9 ms is reported as 1.
  return d.count() < 0 ? 0 : static_cast<Millis>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

SurfaceGrid decode_surface_grid_from_sample(const Grib2Message& message) {
  auto coords = fieldcodec::grib2::grid::grid_latlon(message.grid);
  SurfaceGrid grid;
  // Reorders both coordinate lists in place and must come before they are moved into the grid, so
  // that entry i locates value i of the normalized fields.
  ombrix_io::orientation::orient_coordinates(message.grid, coords.latitudes, coords.longitudes);
  grid.lat_deg = std::move(coords.latitudes);
  grid.lon_deg = std::move(coords.longitudes);
  grid.projection = ombrix_io::orientation::projection_of(message.grid);
  grid.nx = message.grid.nx;
  grid.ny = message.grid.ny;
  return grid;
}

SurfaceGrid decode_surface_grid(std::span<const std::uint8_t> bytes) {
  const Grib2File file = Grib2File::view_bytes(bytes);
  if (file.messages.empty()) throw ProductsError::other("surface family GRIB had no messages");
  return decode_surface_grid_from_sample(file.messages.front());
}

// No window is set, so the result covers the whole grid. Missing terrain throws here, where
// decode_surface substitutes zeros.
std::vector<double> decode_orography(std::span<const Grib2Message> messages) {
  FieldReader reader;
  return orography(messages, reader);
}

std::vector<double> decode_surface_mixing_ratio(std::span<const Grib2Message> messages, std::span<const double> psfc_pa,
                                                std::span<const double> t2_k) {
  FieldReader reader;
  return mixing_ratio(messages, psfc_pa, t2_k, reader);
}

// psfc_pa and t2_k must already be cropped to the window, because they are paired by index with
// the cropped humidity. row_length is still that of the full grid.
std::vector<double> decode_surface_mixing_ratio_cropped(std::span<const Grib2Message> messages,
                                                        std::span<const double> psfc_pa, std::span<const double> t2_k,
                                                        std::uint64_t row_length, const GridWindow& window) {
  FieldReader reader{row_length, window, {}};
  return mixing_ratio(messages, psfc_pa, t2_k, reader);
}

std::optional<std::vector<double>> decode_optional_native_cape(std::span<const Grib2Message> messages, NativeCapeKind kind) {
  FieldReader reader;
  return reader.read_first(messages, kNativeCape[static_cast<std::size_t>(kind)]);
}

std::optional<std::vector<double>> decode_optional_native_pblh(std::span<const Grib2Message> messages) {
  FieldReader reader;
  return reader.read_first(messages, kPblh);
}

CachedDecode<SurfaceFields> load_or_decode_surface(const std::filesystem::path& cache_path,
                                                   std::span<const std::uint8_t> bytes, std::string_view bytes_sha256,
                                                   bool use_cache) {
  return surface_through_cache(cache_path, bytes, bytes_sha256, use_cache, std::nullopt);
}

CachedDecode<SurfaceFields> load_or_decode_surface_cropped(const std::filesystem::path& cache_path,
                                                           std::span<const std::uint8_t> bytes,
                                                           std::string_view bytes_sha256, bool use_cache,
                                                           const GridWindow& window) {
  return surface_through_cache(cache_path, bytes, bytes_sha256, use_cache, window);
}

// For the name "surface" the path is decoded/surface.bin under the request's artifact directory,
// so decodes of different requests stay as separate as their artifact directories.
std::filesystem::path decode_cache_path(const std::filesystem::path& cache_root, const ombrix_io::FetchRequest& request,
                                        const std::string& name) {
  return ombrix_io::cache::artifact_cache_dir(cache_root, request) / "decoded" / fmt::format("{}.bin", name);
}

LoadedSurfaceGeometry load_surface_geometry_from_latest(const ombrix_models::LatestAvailableRun& run,
                                                        std::uint16_t forecast_hour,
                                                        const std::optional<std::string>& surface_product,
                                                        const std::filesystem::path& cache_root, bool use_cache,
                                                        const ombrix_io::DownloadClient& client) {
  using Clock = std::chrono::steady_clock;
  // Without a product from the caller the model's default is used, and the same name goes into the
  // patterns, the fetch and the returned plan.
  const std::string product = surface_product.value_or(default_surface_product(run.model));
  auto fetch_start = Clock::now();
  auto patterns = bundle_fetch_variable_patterns(run.model, ombrix_core::CanonicalBundleDescriptor::SurfaceAnalysis, product);
  FetchedModelFile fetched = fetch_family_file_with_patterns(run.model, run.cycle, forecast_hour, run.source, product,
                                                             std::move(patterns), cache_root, use_cache, client);
  const Millis fetch_ms = elapsed_ms(fetch_start);

  auto decode_start = Clock::now();
  // The bytes and their hash come from the same fetched file, which ties the cached decode to
  // exactly this content. The file must outlive the decode, which reads the messages in place.
  auto surface = load_or_decode_surface(decode_cache_path(cache_root, fetched.request, "surface"), fetched.bytes(),
                                        fetched.fetched.bytes_sha256, use_cache);
  const Millis decode_ms = elapsed_ms(decode_start);
  // Derived while surface still owns its fields; it and the fetched file are moved into the result
  // just below.
  auto grid = surface.value.core_grid();
  return LoadedSurfaceGeometry{
      PlannedFetch{product, ombrix_core::CanonicalBundleDescriptor::SurfaceAnalysis, planner::PlannedFamilyKind::Surface},
      std::move(grid),
      fetch_ms,
      decode_ms,
      run,
      std::move(fetched),
      std::move(surface),
      run.model};
}

}  // namespace ombrix_products::gridded
