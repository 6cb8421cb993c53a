/*
 * Finds the GRIB2 message for each requested selector and decodes it into an oriented
 * single-precision field. Selectors first become matching rules, one pass over the file pairs them
 * with messages, the pairs decode in parallel, and the results are gathered in selector order. A
 * selector without a message is reported as missing, but an unsupported selector or a failed
 * decode throws for the whole request.
 */
#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>

#include <tbb/parallel_for.h>

#include "fieldcodec/error.hpp"
#include "fieldcodec/grib2/unpack.hpp"
#include "ombrix_io/error.hpp"
#include "ombrix_io/extract.hpp"
#include "ombrix_io/grid_orientation.hpp"

namespace ombrix_io {
namespace {

using fieldcodec::grib2::parser::Grib2File;
using fieldcodec::grib2::parser::Grib2Message;
using ombrix_core::FieldSelector;
using ombrix_core::OmbrixError;
using ombrix_core::SelectedField2D;

std::vector<float> to_f32(const std::vector<double>& in) { return std::vector<float>(in.begin(), in.end()); }

// Works in double precision until the end: the shape and coordinates are checked, then the values
// are unpacked, scaled, put in order and narrowed to float. The scale comes from the encoding that
// matched and brings the values to the given units.
SelectedField2D extract_one(const Grib2Message& message, const FieldSelector& selector, const std::string& units,
                            double scale) {
  const std::size_t nx = message.grid.nx, ny = message.grid.ny;
  if (nx == 0 || ny == 0) throw IoError(OmbrixError::invalid_grid_shape(nx, ny));
  const auto coords = orientation::oriented_coordinates(message.grid);
  if (coords->lat_deg.empty() || coords->lon_deg.empty()) throw IoError::missing_grid_coordinates(selector);
  std::vector<double> values;
  try {
    values = fieldcodec::grib2::unpack::unpack_message(message);
  } catch (const fieldcodec::GribError& e) {
    throw IoError::grib(e.what());
  }
  // Reduced grids hold fewer points than nx * ny; they cannot be oriented row by row.
  const std::size_t points = nx * ny;
  if (coords->lat_deg.size() != points || coords->lon_deg.size() != points) {
    throw IoError(OmbrixError::invalid_grid_shape(nx, ny));
  }
  // A 4 by 3 grid must give exactly 12 values, since the reordering below and the coordinates both
  // count on nx * ny points.
  if (values.size() != points) throw IoError(OmbrixError::invalid_field_data_length(points, values.size()));
  if (scale != 1.0) {
    for (double& v : values) v *= scale;
  }

  // Applies to the values the order that came with the coordinates, so that a value and its
  // latitude and longitude share an index.
  coords->order.apply(std::span<double>(values));

  SelectedField2D field;
  field.selector = selector;
  field.units = units;
  field.grid.nx = nx;
  field.grid.ny = ny;
  field.grid.lat_deg = coords->lat_deg;
  field.grid.lon_deg = coords->lon_deg;
  field.values = to_f32(values);
  field.projection = orientation::projection_of(message.grid);
  return field;
}

// The rules run parallel to the selectors: rules[i] must have been made from selectors[i], and
// both lists have the same length.
PartialExtraction extract_with(const Grib2File& file, std::span<const FieldSelector> selectors,
                               const std::vector<StructuredMessageSelector>& rules) {
  // These point into file.messages and into the candidates of the rules, so neither may change
  // before decoding ends.
  std::vector<const Grib2Message*> slots(selectors.size(), nullptr);
  std::vector<const ParameterEncoding*> encodings(selectors.size(), nullptr);
  // Counts the selectors still without a message, which lets the scan stop early once all are
  // served.
  std::size_t empty = slots.size();
  for (const auto& message : file.messages) {
    if (empty == 0) break;
    for (std::size_t i = 0; i < slots.size(); ++i) {
      // The first matching message in file order keeps the slot. The inner loop goes on after a
      // match, so one message can serve several selectors, repeated ones included.
      if (slots[i] != nullptr) continue;
      if (const ParameterEncoding* encoding = rules[i].match(message)) {
        slots[i] = &message;
        encodings[i] = encoding;
        --empty;
      }
    }
  }

  // The messages decode side by side on the shared pool; a failure is reported as the first one in
  // selector order, as decoding them one after another would.
  std::vector<std::optional<SelectedField2D>> fields(slots.size());
  // Each task writes only the elements at its own index, so the vectors need no lock. Exceptions
  // are kept here because one leaving the loop body would cancel tasks and hide which selector
  // failed first.
  std::vector<std::exception_ptr> errors(slots.size());
  tbb::parallel_for(std::size_t{0}, slots.size(), [&](std::size_t i) {
    if (slots[i] == nullptr) return;
    try {
      fields[i] = extract_one(*slots[i], selectors[i], rules[i].units, encodings[i]->scale);
    } catch (...) {
      errors[i] = std::current_exception();
    }
  });
  PartialExtraction out;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    // Checked before anything is gathered for this index, so the failure with the lowest index is
    // the one thrown.
    if (errors[i]) std::rethrow_exception(errors[i]);
    if (slots[i] == nullptr) {
      // For selectors A, B and C with no message for B, fields holds A and C and missing holds B.
      // Positions in fields therefore need not match those in the request; each field carries its
      // selector.
      out.missing.push_back(selectors[i]);
    } else {
      out.fields.push_back(std::move(*fields[i]));
    }
  }
  return out;
}

}  // namespace

PartialExtraction extract_fields_from_grib2_partial(const Grib2File& file, std::span<const FieldSelector> selectors) {
  std::vector<StructuredMessageSelector> rules;
  rules.reserve(selectors.size());
  // An unsupported selector throws here, before any message is decoded.
  for (const auto& s : selectors) rules.push_back(StructuredMessageSelector::try_from(s));
  return extract_with(file, selectors, rules);
}

// Differs from the overload above only in letting the model adjust which encodings are accepted.
PartialExtraction extract_fields_from_grib2_partial(const Grib2File& file, std::span<const FieldSelector> selectors,
                                                    ombrix_core::ModelId model) {
  std::vector<StructuredMessageSelector> rules;
  rules.reserve(selectors.size());
  for (const auto& s : selectors) rules.push_back(StructuredMessageSelector::try_from(s, model));
  return extract_with(file, selectors, rules);
}

PartialExtraction extract_fields_partial_from_model_bytes(ombrix_core::ModelId model, std::span<const std::uint8_t> bytes,
                                                          std::span<const FieldSelector> selectors) {
  // This model's data is NetCDF, so it is turned away before the GRIB2 parser sees it.
  if (model == ombrix_core::ModelId::WrfGdex) {
    throw IoError::wrf("the WRF/GDEX NetCDF reader is not built into this program (build option: wrf-netcdf)");
  }
  Grib2File file;
  try {
    // The fields are extracted before returning, so the messages may decode from `bytes` in place.
    file = Grib2File::view_bytes(bytes);
  } catch (const fieldcodec::GribError& e) {
    throw IoError::grib(e.what());
  }
  return extract_fields_from_grib2_partial(file, selectors, model);
}

}  // namespace ombrix_io
