#pragma once

// Named fields from downloaded GRIB2 bytes: each selector gets the first message
// of the file that matches its parameter and level, decoded onto a grid whose
// rows run north to south with longitudes in (-180, 180], each row ascending.

#include <cstdint>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "fieldcodec/grib2/parser.hpp"
#include "ombrix_core/grid.hpp"
#include "ombrix_core/ids.hpp"

namespace ombrix_io {

// The level rule of one selector, tested against a message's first fixed surface.
struct StructuredLevel {
  enum class Kind : std::uint8_t {
    Surface,
    MeanSeaLevel,
    Isobaric,
    Hybrid,
    EntireAtmosphere,
    NominalTop,
    SurfaceType,
    HeightAboveGround,
    SurfaceOrHeightAboveGround,
  };
  Kind kind = Kind::Surface;
  std::uint16_t value = 0;  // hPa, level number, surface-type code or metres

  bool matches(std::uint8_t surface_type, double surface_value) const;
};

// One encoding of a parameter: its (discipline, category, number), the level it is found at and
// the factor that brings its values to the selector's units.
struct ParameterEncoding {
  std::uint8_t discipline = 0;
  std::uint8_t category = 0;
  std::uint8_t number = 0;
  StructuredLevel level;
  double scale = 1.0;
};

struct StructuredMessageSelector {
  std::vector<ParameterEncoding> candidates;  // tested in order
  std::string units;

  // The encodings of NCEP's and most centres' files. Throws IoError::UnsupportedStructuredSelector
  // for pairs the table lacks.
  static StructuredMessageSelector try_from(const ombrix_core::FieldSelector& selector);
  // The encodings of the model's files: ECMWF writes some parameters under its own local numbers,
  // levels and units (ecCodes' encoding of ECMWF's parameters), tried before the common ones.
  static StructuredMessageSelector try_from(const ombrix_core::FieldSelector& selector, ombrix_core::ModelId model);
  // The first candidate whose parameter the message carries, when the message is at its level.
  const ParameterEncoding* match(const fieldcodec::grib2::parser::Grib2Message& message) const;
  bool matches(const fieldcodec::grib2::parser::Grib2Message& message) const { return match(message) != nullptr; }
};

struct PartialExtraction {
  std::vector<ombrix_core::SelectedField2D> fields;  // found, in selector order
  std::vector<ombrix_core::FieldSelector> missing;   // not found, in selector order
};

// Throws IoError. Without a model the common encodings are matched.
PartialExtraction extract_fields_from_grib2_partial(const fieldcodec::grib2::parser::Grib2File& file,
                                                    std::span<const ombrix_core::FieldSelector> selectors);
PartialExtraction extract_fields_from_grib2_partial(const fieldcodec::grib2::parser::Grib2File& file,
                                                    std::span<const ombrix_core::FieldSelector> selectors,
                                                    ombrix_core::ModelId model);
PartialExtraction extract_fields_partial_from_model_bytes(ombrix_core::ModelId model,
                                                          std::span<const std::uint8_t> bytes,
                                                          std::span<const ombrix_core::FieldSelector> selectors);

}  // namespace ombrix_io
