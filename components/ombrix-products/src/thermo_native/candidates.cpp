// The catalogue of native thermodynamic candidates, per model and quantity.

#include "ombrix_products/thermo_native/native_thermo.hpp"

namespace ombrix_products::thermo_native {
namespace {

using ombrix_core::ModelId;
using K = NativeThermoKind;
// Exact marks a field that stands for the quantity itself, proxy one that only approximates it.
// This is separate from auto_eligible: many exact rows still have that flag off.
constexpr auto kExact = NativeThermoSemantics::ExactEquivalent;
constexpr auto kProxy = NativeThermoSemantics::ProxyEquivalent;

// GRIB2 first fixed surface types of the table.
constexpr std::uint8_t kGround = 1;
// Used for the RRFS-A surface LCL, where the cloud base stands in for the condensation level; that
// row is therefore a proxy.
constexpr std::uint8_t kCloudBase = 2;
// Used for the HRRR surface LCL. Both LCL rows carry the parameter numbers 0, 3, 5, which the
// extraction recognises as a height and tries to convert to height above ground.
constexpr std::uint8_t kAdiabaticCondensation = 5;
// Levels of this type are pressures in Pa, so the 50000.0 of the RRFS-A lifted index is 500 mb.
constexpr std::uint8_t kIsobaric = 100;
// The ECMWF row that uses this type has no level value, so the extraction accepts whatever
// departure level the message states.
constexpr std::uint8_t kMostUnstableDeparture = 17;  // departure level of the most unstable parcel
// The level value is a pressure difference in Pa, so 9000.0 is the 90 mb layer and 25500.0 the 255
// mb layer.
constexpr std::uint8_t kPressureDifferenceLayer = 108;

// Ties one model and one quantity to the GRIB2 message that supplies it. A pair without a row has
// no native candidate.
struct Row {
  ModelId::Value model;
  K kind;
  NativeThermoCandidateSpec spec;
};

// The layer CAPE and CIN rows are shared by HRRR, GFS and RRFS-A, each fetched from its own
// surface family.
constexpr NativeThermoCandidateSpec layer_row(K kind, std::string_view fetch_product) {
  // Only the four mixed-layer and most-unstable kinds belong here: the default branch returns the
  // most-unstable CIN row for whatever else is passed.
  switch (kind) {
    case K::MixedLayerCape:
      // Filled by position: level value, discipline, category, parameter number and level type,
      // then label, detail, semantics, the automatic-use flag and the fetch product. Number 6 is
      // CAPE and 7 is CIN. The extraction allows a level difference below 0.25, so 9000.1 matches
      // and 9000.3 does not.
      return {9000.0, 0, 7, 6, kPressureDifferenceLayer, "90-0 mb CAPE", "native mixed-layer CAPE proxy", kProxy,
              false, fetch_product};
    case K::MixedLayerCin:
      return {9000.0, 0, 7, 7, kPressureDifferenceLayer, "90-0 mb CIN", "native mixed-layer CIN proxy", kProxy,
              false, fetch_product};
    case K::MostUnstableCape:
      // Differs from the mixed-layer CAPE row only in its level and texts, so the level value
      // alone tells the two messages apart in a file.
      return {25500.0, 0, 7, 6, kPressureDifferenceLayer, "255-0 mb CAPE", "native most-unstable CAPE proxy",
              kProxy, false, fetch_product};
    default:
      return {25500.0, 0, 7, 7, kPressureDifferenceLayer, "255-0 mb CIN", "native most-unstable CIN proxy", kProxy,
              false, fetch_product};
  }
}

// Keep one row per model and kind, since the lookup stops at the first match. HRRR surface CAPE is
// the only row marked for automatic use. The lifted index has a different parameter number in each
// model, 198 for HRRR, 192 for GFS and 10 for RRFS-A, so a row cannot simply be copied from one
// model to another.
constexpr Row kRows[] = {
    {ModelId::Hrrr, K::SurfaceCape,
     {0.0, 0, 7, 6, kGround, "surface CAPE", "native surface CAPE validated against canonical-derived baseline", kExact,
      true, "sfc"}},
    {ModelId::Hrrr, K::SurfaceCin,
     {0.0, 0, 7, 7, kGround, "surface CIN", "HRRR surface CIN candidate; compare before promotion", kExact, false,
      "sfc"}},
    {ModelId::Hrrr, K::SurfaceLcl,
     {0.0, 0, 3, 5, kAdiabaticCondensation, "surface LCL height",
      "HRRR surface LCL-height candidate; compare before promotion", kExact, false, "sfc"}},
    {ModelId::Hrrr, K::MixedLayerCape, layer_row(K::MixedLayerCape, "sfc")},
    {ModelId::Hrrr, K::MixedLayerCin, layer_row(K::MixedLayerCin, "sfc")},
    {ModelId::Hrrr, K::MostUnstableCape, layer_row(K::MostUnstableCape, "sfc")},
    {ModelId::Hrrr, K::MostUnstableCin, layer_row(K::MostUnstableCin, "sfc")},
    {ModelId::Hrrr, K::SurfaceLiftedIndex,
     {0.0, 0, 7, 198, kGround, "surface lifted index", "HRRR surface LI candidate; compare before promotion", kExact,
      false, "sfc"}},
    {ModelId::Gfs, K::SurfaceCape,
     {0.0, 0, 7, 6, kGround, "surface CAPE", "GFS surface CAPE candidate; compare before promotion", kExact, false,
      "pgrb2.0p25"}},
    {ModelId::Gfs, K::SurfaceCin,
     {0.0, 0, 7, 7, kGround, "surface CIN", "GFS surface CIN candidate; compare before promotion", kExact, false,
      "pgrb2.0p25"}},
    {ModelId::Gfs, K::MixedLayerCape, layer_row(K::MixedLayerCape, "pgrb2.0p25")},
    {ModelId::Gfs, K::MixedLayerCin, layer_row(K::MixedLayerCin, "pgrb2.0p25")},
    {ModelId::Gfs, K::MostUnstableCape, layer_row(K::MostUnstableCape, "pgrb2.0p25")},
    {ModelId::Gfs, K::MostUnstableCin, layer_row(K::MostUnstableCin, "pgrb2.0p25")},
    {ModelId::Gfs, K::SurfaceLiftedIndex,
     {0.0, 0, 7, 192, kGround, "surface lifted index", "GFS surface LI candidate; compare before promotion", kExact,
      false, "pgrb2.0p25"}},
    {ModelId::EcmwfOpenData, K::MostUnstableCape,
     {std::nullopt, 0, 7, 6, kMostUnstableDeparture, "most unstable CAPE",
      "ECMWF open-data MUCAPE candidate; compare before promotion", kExact, false, "oper"}},
    {ModelId::RrfsA, K::SurfaceCape,
     {0.0, 0, 7, 6, kGround, "surface CAPE", "RRFS surface CAPE candidate; compare before promotion", kExact, false,
      "nat-na"}},
    {ModelId::RrfsA, K::SurfaceCin,
     {0.0, 0, 7, 7, kGround, "surface CIN", "RRFS surface CIN candidate; compare before promotion", kExact, false,
      "nat-na"}},
    {ModelId::RrfsA, K::SurfaceLcl,
     {0.0, 0, 3, 5, kCloudBase, "cloud-base height", "RRFS cloud-base height proxy for surface LCL height", kProxy,
      false, "nat-na"}},
    {ModelId::RrfsA, K::MixedLayerCape, layer_row(K::MixedLayerCape, "nat-na")},
    {ModelId::RrfsA, K::MixedLayerCin, layer_row(K::MixedLayerCin, "nat-na")},
    {ModelId::RrfsA, K::MostUnstableCape, layer_row(K::MostUnstableCape, "nat-na")},
    {ModelId::RrfsA, K::MostUnstableCin, layer_row(K::MostUnstableCin, "nat-na")},
    {ModelId::RrfsA, K::SurfaceLiftedIndex,
     {50000.0, 0, 7, 10, kIsobaric, "500-1000 mb lifted index",
      "RRFS 500-1000 mb lifted-index proxy; compare before promotion", kProxy, false, "nat-na"}},
};

}  // namespace

// Whatever is not exact is reported as a proxy, so a third enum value would need its own branch
// here.
std::string_view native_thermo_semantics_text(NativeThermoSemantics semantics) {
  return semantics == NativeThermoSemantics::ExactEquivalent ? "exact_equivalent" : "proxy_equivalent";
}

// Walks the table in order and returns a copy of the matching spec. An empty result means the
// model has no candidate for that quantity, as for GFS and the surface LCL, and the extraction
// then returns empty without opening the file.
std::optional<NativeThermoCandidateSpec> candidate_spec(ModelId model, NativeThermoKind kind) {
  for (const Row& row : kRows) {
    if (row.model == model && row.kind == kind) return row.spec;
  }
  return std::nullopt;
}

}  // namespace ombrix_products::thermo_native
