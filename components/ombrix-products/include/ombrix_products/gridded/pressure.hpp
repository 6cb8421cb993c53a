#pragma once

// One pressure-family file (HRRR "prs", GFS "pgrb2.0p25", ...) decoded into the isobaric volume:
// temperature, moisture, wind and height on the levels all of them share, plus optional vertical
// motion, vorticity and hydrometeors on those levels; whole or cut to an index window, through
// the decoded-field cache.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "ombrix_products/gridded/crop.hpp"
#include "ombrix_products/gridded/field_sets.hpp"

namespace ombrix_products::gridded {

// Decoded field sets are cached only up to this payload size; a larger one is decoded each run.
inline constexpr std::uint64_t kMaxCachedPayloadBytes = 536'870'912;

// The horizontal shape (columns, rows) a volume was decoded on.
struct GridShape {
  std::uint64_t nx = 0;
  std::uint64_t ny = 0;
  friend bool operator==(const GridShape&, const GridShape&) = default;
};

struct DecodedPressure {
  PressureFields fields;
  GridShape shape;  // the file's first isobaric message, or the window's size
};

// A volume through the cache, with the shape it was decoded on (absent on a cache hit).
struct CachedPressureDecode {
  CachedDecode<PressureFields> decode;
  std::optional<GridShape> shape;
};

// Which 3-D members a decode fills: all of them, or the five the thermodynamic and kinematic
// fields are computed from (temperature, moisture, winds, heights), leaving the optional ones
// (vertical velocity, vorticity, hydrometeors) absent. On the full HRRR grid every optional member
// is another 0.6 GB of doubles that no light product reads. LevelsOnly decodes no member: the
// volume holds its common levels alone, as a volume does once let go, for a caller that has
// what it would compute from the members already (never stored in the decoded-field cache).
enum class PressureMembers { All, Thermodynamic, LevelsOnly };

// The volume on the file's whole grid. Every isobaric message is unpacked once, on the
// process-wide pool, straight into its place in the volume. Throws the GRIB parser's or decoder's
// error and ProductsError with the fixed texts ("pressure family had no isobaric GRIB messages",
// "pressure family contained inconsistent grid shapes", "missing pressure-level
// height/geopotential field", "missing pressure-level specific humidity/dewpoint/RH field for
// thermodynamics", "pressure family had no common thermodynamic levels", "missing aligned
// pressure level {}", "decoded pressure field had unexpected grid size", "pressure volume size
// overflowed").
DecodedPressure decode_pressure_with_shape(std::span<const std::uint8_t> bytes);

// The same cut to a window of the file's grid ("decoded cropped pressure field had unexpected grid
// size").
DecodedPressure decode_pressure_cropped_with_shape(std::span<const std::uint8_t> bytes, const GridWindow& window);

// 8 x (levels + pressure_3d_pa count + 5 x temperature count + optional member counts).
std::uint64_t estimated_pressure_payload_bytes(const PressureFields& fields);

// Through the decoded-field cache at `cache_path`, whose entry serves only the download bytes of
// `bytes_sha256` (as for load_or_decode_surface): an unreadable entry is a miss and a failed
// store is reported in cache_error, neither fails the decode. Stored only within
// kMaxCachedPayloadBytes.
// With PressureMembers::Thermodynamic the optional members are not decoded (see below).
CachedPressureDecode load_or_decode_pressure_with_shape(const std::filesystem::path& cache_path,
                                                        std::span<const std::uint8_t> bytes,
                                                        std::string_view bytes_sha256, bool use_cache,
                                                        PressureMembers members = PressureMembers::All);
CachedPressureDecode load_or_decode_pressure_cropped_with_shape(const std::filesystem::path& cache_path,
                                                                std::span<const std::uint8_t> bytes,
                                                                std::string_view bytes_sha256, bool use_cache,
                                                                const GridWindow& window);

// Checks a volume against the surface grid it is to be used with. Throws ProductsError "pressure
// decode shape {}x{} did not match surface shape {}x{}", "pressure decode fields did not match the
// surface grid shape" or "pressure decode optional field {} did not match the surface grid shape".
void validate_pressure_decode_against_surface(const PressureFields& pressure, const std::optional<GridShape>& shape,
                                              std::uint64_t surface_nx, std::uint64_t surface_ny);

}  // namespace ombrix_products::gridded
