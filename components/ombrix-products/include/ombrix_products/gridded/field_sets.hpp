#pragma once

// The two field sets every derived and heavy product reads, on the model's own grid: the surface
// family and the isobaric volume. Lists are row-major, rows north to south; missing points NaN.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "ombrix_core/grid.hpp"
#include "ombrix_core/mapped_memory.hpp"
#include "ombrix_products/cache.hpp"

namespace ombrix_products::gridded {

// The surface family of one file. Members in the order of the decoded-field cache payload.
struct SurfaceFields {
  std::vector<double> lat_deg;
  std::vector<double> lon_deg;  // (-180, 180]
  std::uint64_t nx = 0;
  std::uint64_t ny = 0;
  std::optional<ombrix_core::GridProjection> projection;  // from the file's first message
  std::vector<double> psfc_pa;
  std::vector<double> orog_m;
  bool orog_missing = false;  // neither terrain height nor surface geopotential: orog_m holds zeros
  std::vector<double> t2_k;
  std::vector<double> q2_kgkg;
  std::vector<double> u10_ms;
  std::vector<double> v10_ms;
  std::optional<std::vector<double>> native_sbcape_jkg;
  std::optional<std::vector<double>> native_mlcape_jkg;  // 90-0 hPa mixed layer
  std::optional<std::vector<double>> native_mucape_jkg;  // 255-0 hPa most unstable
  std::optional<std::vector<double>> native_pblh_m;

  // The 32-bit core grid; InvalidGridShape {nx, ny} when nx or ny is 0 or a coordinate list
  // does not hold nx*ny values.
  ombrix_core::LatLonGrid core_grid() const;

  friend bool operator==(const SurfaceFields&, const SurfaceFields&) = default;
};

// The isobaric volume of one file: nz levels, highest pressure first; every 3-D list holds
// nz*ny*nx values, level-major (k*nx*ny + j*nx + i). Its horizontal shape is that of the surface
// set (or crop window) it was decoded with, so it stores no nx or ny. A full grid's member is
// hundreds of megabytes: its pages are mapped apart and go back to the system when it is let go.
using VolumeList = ombrix_core::memory::MappedVector<double>;

struct PressureFields {
  std::vector<double> pressure_levels_hpa;
  std::optional<VolumeList> pressure_3d_pa;
  VolumeList temperature_c_3d;
  VolumeList qvapor_kgkg_3d;
  VolumeList u_ms_3d;
  VolumeList v_ms_3d;
  VolumeList gh_m_3d;
  std::optional<VolumeList> omega_pa_s_3d;
  std::optional<VolumeList> absolute_vorticity_s_3d;
  std::optional<VolumeList> cloud_liquid_kgkg_3d;
  std::optional<VolumeList> cloud_ice_kgkg_3d;
  std::optional<VolumeList> rain_kgkg_3d;
  std::optional<VolumeList> snow_kgkg_3d;
  std::optional<VolumeList> graupel_kgkg_3d;

  std::size_t nz() const { return pressure_levels_hpa.size(); }

  friend bool operator==(const PressureFields&, const PressureFields&) = default;
};

// The 3-D members by name, in member order: the five every volume holds, then the optional ones.
struct PressureMember {
  const char* name;
  VolumeList PressureFields::*member;
};
struct OptionalPressureMember {
  const char* name;
  std::optional<VolumeList> PressureFields::*member;
};
inline constexpr std::array<PressureMember, 5> kRequiredPressureMembers = {{
    {"temperature_c_3d", &PressureFields::temperature_c_3d},
    {"qvapor_kgkg_3d", &PressureFields::qvapor_kgkg_3d},
    {"u_ms_3d", &PressureFields::u_ms_3d},
    {"v_ms_3d", &PressureFields::v_ms_3d},
    {"gh_m_3d", &PressureFields::gh_m_3d},
}};
inline constexpr std::array<OptionalPressureMember, 7> kOptionalPressureMembers = {{
    {"omega_pa_s_3d", &PressureFields::omega_pa_s_3d},
    {"absolute_vorticity_s_3d", &PressureFields::absolute_vorticity_s_3d},
    {"cloud_liquid_kgkg_3d", &PressureFields::cloud_liquid_kgkg_3d},
    {"cloud_ice_kgkg_3d", &PressureFields::cloud_ice_kgkg_3d},
    {"rain_kgkg_3d", &PressureFields::rain_kgkg_3d},
    {"snow_kgkg_3d", &PressureFields::snow_kgkg_3d},
    {"graupel_kgkg_3d", &PressureFields::graupel_kgkg_3d},
}};

// A decoded record and the decoded-field cache file named for it (set whether or not caching was
// on); `cache_hit` when the value was read from that file. The cache's own record, so that
// cache::load_or_decode_cached hands it over as it is.
template <class T>
using CachedDecode = cache::CachedDecode<T>;

}  // namespace ombrix_products::gridded

// The decoded-field cache payloads: the members in declared order, lists as a u64 count and
// binary64 values, optional members behind a presence byte. Decoding refuses a record whose lists
// do not match its own shape.
namespace ombrix_products::cache {

template <>
struct BinpackCodec<gridded::SurfaceFields> {
  static constexpr std::string_view kLayout = "surface fields 1";
  static void encode(record::Writer& w, const gridded::SurfaceFields& v);
  static gridded::SurfaceFields decode(record::Reader& r);
};

template <>
struct BinpackCodec<gridded::PressureFields> {
  static constexpr std::string_view kLayout = "pressure fields 1";
  static void encode(record::Writer& w, const gridded::PressureFields& v);
  static gridded::PressureFields decode(record::Reader& r);
};

}  // namespace ombrix_products::cache
