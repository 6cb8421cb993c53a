#pragma once

// Ready-made thermodynamic diagnostics that some models write into their own files: which GRIB2
// message of which file family stands for which quantity, and reading one such field out of a
// file's bytes.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ombrix_core/grid.hpp"
#include "ombrix_core/ids.hpp"

namespace ombrix_products::thermo_native {

enum class NativeThermoKind : std::uint8_t {
  SurfaceCape = 0,
  SurfaceCin = 1,
  SurfaceLcl = 2,
  MixedLayerCape = 3,
  MixedLayerCin = 4,
  MostUnstableCape = 5,
  MostUnstableCin = 6,
  SurfaceLiftedIndex = 7,
};

enum class NativeThermoSemantics : std::uint8_t { ExactEquivalent, ProxyEquivalent };

std::string_view native_thermo_semantics_text(NativeThermoSemantics semantics);

// One row of the candidate table: the message that stands for a quantity in one model's files.
struct NativeThermoCandidateSpec {
  std::optional<double> level_value;  // first fixed surface value a matching message must have
  std::uint8_t discipline = 0;
  std::uint8_t category = 0;
  std::uint8_t number = 0;
  std::uint8_t level_type = 0;  // first fixed surface type
  std::string_view label;
  std::string_view detail;
  NativeThermoSemantics semantics = NativeThermoSemantics::ExactEquivalent;
  bool auto_eligible = false;  // validated well enough to stand in automatically
  std::string_view fetch_product;

  friend bool operator==(const NativeThermoCandidateSpec&, const NativeThermoCandidateSpec&) = default;
};

std::optional<NativeThermoCandidateSpec> candidate_spec(ombrix_core::ModelId model, NativeThermoKind kind);

// One native field read from a file, rows north to south, longitudes ascending in (-180, 180].
struct NativeThermoField {
  std::vector<double> values;  // nx*ny
  ombrix_core::LatLonGrid grid;
  // The message's own map: a native map is drawn on its domain's map like every other, not on
  // one guessed from the coordinates.
  std::optional<ombrix_core::GridProjection> projection;
  std::string units;  // "J/kg", "gpm", "?"; heights of a level measured from the ground "m"
  std::string parameter_name;
  std::string level_name;
  double level_value = 0.0;  // the matched message's first fixed surface value
  NativeThermoKind kind = NativeThermoKind::SurfaceCape;
  std::string label;
  std::string detail;
  std::string fetch_product;
  NativeThermoSemantics semantics = NativeThermoSemantics::ExactEquivalent;
  bool auto_eligible = false;
};

// The model's candidate for `kind` read from a GRIB2 file. Absent when the model has no
// candidate or the file holds no matching message. A height of a level (LCL, cloud base) comes
// back above ground when the file holds the terrain height, else labelled a proxy. Throws the decoder's GribError for bytes that
// are not GRIB2, the core InvalidGridShape for an empty or inconsistent grid, and
// ProductsError(Other) for a scanning order other than rows west to east (north or south first)
// and for a grid whose coordinates or values do not number nx*ny.
std::optional<NativeThermoField> extract_native_thermo_field(ombrix_core::ModelId model, NativeThermoKind kind,
                                                             std::span<const std::uint8_t> bytes);

}  // namespace ombrix_products::thermo_native
