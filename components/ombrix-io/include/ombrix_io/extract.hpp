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

struct StructuredMessageSelector {
  // (discipline, parameter category, parameter number), tested in order.
  std::vector<std::tuple<std::uint8_t, std::uint8_t, std::uint8_t>> candidates;
  std::string units;
  StructuredLevel level;

  // Throws IoError::UnsupportedStructuredSelector for pairs the table lacks.
  static StructuredMessageSelector try_from(const ombrix_core::FieldSelector& selector);
  bool matches(const fieldcodec::grib2::parser::Grib2Message& message) const;
};

struct PartialExtraction {
  std::vector<ombrix_core::SelectedField2D> fields;  // found, in selector order
  std::vector<ombrix_core::FieldSelector> missing;   // not found, in selector order
};

// Throws IoError.
PartialExtraction extract_fields_from_grib2_partial(const fieldcodec::grib2::parser::Grib2File& file,
                                                    std::span<const ombrix_core::FieldSelector> selectors);
PartialExtraction extract_fields_partial_from_model_bytes(ombrix_core::ModelId model,
                                                          std::span<const std::uint8_t> bytes,
                                                          std::span<const ombrix_core::FieldSelector> selectors);

}  // namespace ombrix_io
