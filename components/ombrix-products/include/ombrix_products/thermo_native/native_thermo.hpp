#pragma once

// Ready-made thermodynamic diagnostics that some models write into their own files: which GRIB2
// message of which file family stands for which quantity.

#include <cstdint>
#include <optional>
#include <string_view>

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

}  // namespace ombrix_products::thermo_native
