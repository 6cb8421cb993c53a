// The payload bytes of the two field sets in the decoded-field cache.

#include "ombrix_products/gridded/field_sets.hpp"

namespace ombrix_products::cache {
namespace {

using gridded::PressureFields;
using gridded::SurfaceFields;
using gridded::VolumeList;

void put_list(record::Writer& w, std::span<const double> values) { w.f64_list(values); }

// A presence flag goes ahead of the values, so an absent list costs just the flag and get_optional
// knows whether a list follows. A list that is present but empty still writes its own empty list
// and comes back as present, not absent.
template <class List>
void put_optional(record::Writer& w, const std::optional<List>& values) {
  w.present(values.has_value());
  if (values) w.f64_list(*values);
}

// A volume's list straight into its own mapped block.
VolumeList get_volume(record::Reader& r) { return r.list<double, VolumeList::allocator_type>(); }

template <class List>
std::optional<List> get_optional(record::Reader& r) {
  if (!r.present()) return std::nullopt;
  return r.list<double, typename List::allocator_type>();
}

template <class List>
void require_count(const List& values, std::uint64_t expected, const char* member) {
  if (values.size() != expected) {
    throw record::DecodeError(std::string("cached field ") + member + " does not match the record's grid");
  }
}

// An absent list passes whatever the expected count. Having the same name as the plain overload
// lets the decoders check required and optional members with the same call.
template <class List>
void require_count(const std::optional<List>& values, std::uint64_t expected, const char* member) {
  if (values) require_count(*values, expected, member);
}

// The point count of a surface record, refusing a shape whose product overflows.
std::uint64_t surface_points(const SurfaceFields& v) {
  // The division finds the overflow before the product is formed. With nx = 2^33 and ny = 2^31,
  // UINT64_MAX / nx is 2^31 - 1, so the shape is refused; multiplied out it would wrap to 0 and
  // match a record of empty lists. An nx of 0 skips the division and gives 0 points.
  if (v.nx != 0 && v.ny > UINT64_MAX / v.nx) throw record::DecodeError("cached surface grid shape overflows");
  return v.nx * v.ny;
}

}  // namespace

// Values are written without member names, so position alone says what a list is. The order here
// and in decode must change together, and a record written in the old order would then be read
// into the wrong members.
void BinpackCodec<SurfaceFields>::encode(record::Writer& w, const SurfaceFields& v) {
  put_list(w, v.lat_deg);
  put_list(w, v.lon_deg);
  w.put<std::uint64_t>(v.nx);
  w.put<std::uint64_t>(v.ny);
  record::put_projection(w, v.projection);
  put_list(w, v.psfc_pa);
  put_list(w, v.orog_m);
  w.truth(v.orog_missing);
  put_list(w, v.t2_k);
  put_list(w, v.q2_kgkg);
  put_list(w, v.u10_ms);
  put_list(w, v.v10_ms);
  put_optional(w, v.native_sbcape_jkg);
  put_optional(w, v.native_mlcape_jkg);
  put_optional(w, v.native_mucape_jkg);
  put_optional(w, v.native_pblh_m);
}

SurfaceFields BinpackCodec<SurfaceFields>::decode(record::Reader& r) {
  SurfaceFields v;
  v.lat_deg = r.f64_list();
  v.lon_deg = r.f64_list();
  v.nx = r.get<std::uint64_t>();
  v.ny = r.get<std::uint64_t>();
  v.projection = record::get_projection(r);
  v.psfc_pa = r.f64_list();
  v.orog_m = r.f64_list();
  v.orog_missing = r.truth();
  v.t2_k = r.f64_list();
  v.q2_kgkg = r.f64_list();
  v.u10_ms = r.f64_list();
  v.v10_ms = r.f64_list();
  v.native_sbcape_jkg = get_optional<std::vector<double>>(r);
  v.native_mlcape_jkg = get_optional<std::vector<double>>(r);
  v.native_mucape_jkg = get_optional<std::vector<double>>(r);
  v.native_pblh_m = get_optional<std::vector<double>>(r);

  // Counts are checked once the whole record is read, against the shape the record itself states:
  // a 3 x 2 grid needs exactly 6 values in each list, coordinates included.
  const std::uint64_t n = surface_points(v);
  require_count(v.lat_deg, n, "lat_deg");
  require_count(v.lon_deg, n, "lon_deg");
  require_count(v.psfc_pa, n, "psfc_pa");
  require_count(v.orog_m, n, "orog_m");
  require_count(v.t2_k, n, "t2_k");
  require_count(v.q2_kgkg, n, "q2_kgkg");
  require_count(v.u10_ms, n, "u10_ms");
  require_count(v.v10_ms, n, "v10_ms");
  require_count(v.native_sbcape_jkg, n, "native_sbcape_jkg");
  require_count(v.native_mlcape_jkg, n, "native_mlcape_jkg");
  require_count(v.native_mucape_jkg, n, "native_mucape_jkg");
  require_count(v.native_pblh_m, n, "native_pblh_m");
  return v;
}

// As with the surface set, the order of these calls is the format. The optional 3-D pressure
// stands second, ahead of the temperature, and decode has to read it there.
void BinpackCodec<PressureFields>::encode(record::Writer& w, const PressureFields& v) {
  put_list(w, v.pressure_levels_hpa);
  put_optional(w, v.pressure_3d_pa);
  put_list(w, v.temperature_c_3d);
  put_list(w, v.qvapor_kgkg_3d);
  put_list(w, v.u_ms_3d);
  put_list(w, v.v_ms_3d);
  put_list(w, v.gh_m_3d);
  put_optional(w, v.omega_pa_s_3d);
  put_optional(w, v.absolute_vorticity_s_3d);
  put_optional(w, v.cloud_liquid_kgkg_3d);
  put_optional(w, v.cloud_ice_kgkg_3d);
  put_optional(w, v.rain_kgkg_3d);
  put_optional(w, v.snow_kgkg_3d);
  put_optional(w, v.graupel_kgkg_3d);
}

PressureFields BinpackCodec<PressureFields>::decode(record::Reader& r) {
  PressureFields v;
  v.pressure_levels_hpa = r.f64_list();
  v.pressure_3d_pa = get_optional<VolumeList>(r);
  v.temperature_c_3d = get_volume(r);
  v.qvapor_kgkg_3d = get_volume(r);
  v.u_ms_3d = get_volume(r);
  v.v_ms_3d = get_volume(r);
  v.gh_m_3d = get_volume(r);
  v.omega_pa_s_3d = get_optional<VolumeList>(r);
  v.absolute_vorticity_s_3d = get_optional<VolumeList>(r);
  v.cloud_liquid_kgkg_3d = get_optional<VolumeList>(r);
  v.cloud_ice_kgkg_3d = get_optional<VolumeList>(r);
  v.rain_kgkg_3d = get_optional<VolumeList>(r);
  v.snow_kgkg_3d = get_optional<VolumeList>(r);
  v.graupel_kgkg_3d = get_optional<VolumeList>(r);

  // The record holds no horizontal shape: every volume must hold the temperature's count, a whole
  // number of levels of it.
  const std::uint64_t n = v.temperature_c_3d.size();
  const std::uint64_t nz = v.pressure_levels_hpa.size();
  // Without levels the only valid volume is an empty one, and that case also keeps the remainder
  // from dividing by zero. With 37 levels, 370 values pass as 10 points per level and 371 are
  // refused.
  if (nz == 0 ? n != 0 : n % nz != 0) throw record::DecodeError("cached volume is not a whole number of levels");
  require_count(v.pressure_3d_pa, n, "pressure_3d_pa");
  // The tables hold member pointers, so the type of each member selects the plain or the optional
  // require_count, and m.name goes into the error text.
  for (const auto& m : gridded::kRequiredPressureMembers) require_count(v.*m.member, n, m.name);
  for (const auto& m : gridded::kOptionalPressureMembers) require_count(v.*m.member, n, m.name);
  return v;
}

}  // namespace ombrix_products::cache
