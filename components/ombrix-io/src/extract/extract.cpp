#include <algorithm>
#include <cmath>
#include <optional>

#include "fieldcodec/error.hpp"
#include "fieldcodec/grib2/grid.hpp"
#include "fieldcodec/grib2/unpack.hpp"
#include "ombrix_io/error.hpp"
#include "ombrix_io/extract.hpp"

namespace ombrix_io {
namespace {

using fieldcodec::grib2::parser::Grib2File;
using fieldcodec::grib2::parser::Grib2Message;
using fieldcodec::grib2::parser::GridDefinition;
using ombrix_core::FieldSelector;
using ombrix_core::GridProjection;
using ombrix_core::OmbrixError;
using ombrix_core::SelectedField2D;
namespace gp = ombrix_core::grid_projection;

constexpr std::uint8_t kScanSouthToNorth = 0x40;

double wrap_above_180(double lon) { return lon > 180.0 ? lon - 360.0 : lon; }

GridProjection projection_of(const GridDefinition& g) {
  switch (g.template_number) {
    case 0: case 1: case 40: return gp::LatitudeLongitude{};
    case 30: return gp::LambertConformal{g.latin1, g.latin2 == 0.0 ? g.latin1 : g.latin2, wrap_above_180(g.lov)};
    case 20:
      return gp::PolarStereographic{g.lad == 0.0 ? g.latin1 : g.lad, wrap_above_180(g.lov),
                                    (g.projection_centre & 0x80) != 0};
    case 10: {
      const double first = wrap_above_180(g.lo1);
      double last = wrap_above_180(g.lo2);
      if (last < first) last += 360.0;
      return gp::Mercator{g.lad == 0.0 ? g.latin1 : g.lad, wrap_above_180(first + (last - first) / 2.0)};
    }
    default: return gp::Other{g.template_number};
  }
}

// Rows that cross the antimeridian are rotated to start at their westernmost
// point, moving latitudes and values along with the longitudes.
void rotate_rows_west_to_east(std::size_t nx, std::size_t ny, std::vector<double>& lat, std::vector<double>& lon,
                              std::vector<double>& values) {
  for (auto& l : lon) l = wrap_above_180(l);
  if (nx < 2) return;
  for (std::size_t j = 0; j < ny; ++j) {
    const auto row = static_cast<std::ptrdiff_t>(j * nx);
    std::size_t k = 1;
    while (k < nx && !(lon[j * nx + k] < lon[j * nx + k - 1])) ++k;
    if (k == nx) continue;
    for (auto* list : {&lat, &lon, &values}) {
      std::rotate(list->begin() + row, list->begin() + row + static_cast<std::ptrdiff_t>(k),
                  list->begin() + row + static_cast<std::ptrdiff_t>(nx));
    }
  }
}

std::vector<float> to_f32(const std::vector<double>& in) { return std::vector<float>(in.begin(), in.end()); }

SelectedField2D extract_one(const Grib2Message& message, const FieldSelector& selector, const std::string& units) {
  const std::size_t nx = message.grid.nx, ny = message.grid.ny;
  if (nx == 0 || ny == 0) throw IoError(OmbrixError::invalid_grid_shape(nx, ny));
  auto coords = fieldcodec::grib2::grid::grid_latlon(message.grid);
  if (coords.latitudes.empty() || coords.longitudes.empty()) throw IoError::missing_grid_coordinates(selector);
  std::vector<double> values;
  try {
    values = fieldcodec::grib2::unpack::unpack_message(message);
  } catch (const fieldcodec::GribError& e) {
    throw IoError::grib(e.what());
  }
  // Reduced grids hold fewer points than nx * ny; they cannot be oriented row by row.
  const std::size_t points = nx * ny;
  if (coords.latitudes.size() != points || coords.longitudes.size() != points) {
    throw IoError(OmbrixError::invalid_grid_shape(nx, ny));
  }
  if (values.size() != points) throw IoError(OmbrixError::invalid_field_data_length(points, values.size()));

  if (message.grid.scanning_mode & kScanSouthToNorth) {
    const auto unx = static_cast<std::uint32_t>(nx), uny = static_cast<std::uint32_t>(ny);
    fieldcodec::grib2::unpack::flip_rows(coords.latitudes, unx, uny);
    fieldcodec::grib2::unpack::flip_rows(coords.longitudes, unx, uny);
    fieldcodec::grib2::unpack::flip_rows(values, unx, uny);
  }
  rotate_rows_west_to_east(nx, ny, coords.latitudes, coords.longitudes, values);

  SelectedField2D field;
  field.selector = selector;
  field.units = units;
  field.grid.nx = nx;
  field.grid.ny = ny;
  field.grid.lat_deg = to_f32(coords.latitudes);
  field.grid.lon_deg = to_f32(coords.longitudes);
  field.values = to_f32(values);
  field.projection = projection_of(message.grid);
  return field;
}

}  // namespace

PartialExtraction extract_fields_from_grib2_partial(const Grib2File& file, std::span<const FieldSelector> selectors) {
  std::vector<StructuredMessageSelector> rules;
  rules.reserve(selectors.size());
  for (const auto& s : selectors) rules.push_back(StructuredMessageSelector::try_from(s));

  std::vector<const Grib2Message*> slots(selectors.size(), nullptr);
  std::size_t empty = slots.size();
  for (const auto& message : file.messages) {
    if (empty == 0) break;
    for (std::size_t i = 0; i < slots.size(); ++i) {
      if (slots[i] == nullptr && rules[i].matches(message)) {
        slots[i] = &message;
        --empty;
      }
    }
  }

  PartialExtraction out;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (slots[i] == nullptr) {
      out.missing.push_back(selectors[i]);
    } else {
      out.fields.push_back(extract_one(*slots[i], selectors[i], rules[i].units));
    }
  }
  return out;
}

PartialExtraction extract_fields_partial_from_model_bytes(ombrix_core::ModelId model, std::span<const std::uint8_t> bytes,
                                                          std::span<const FieldSelector> selectors) {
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
  return extract_fields_from_grib2_partial(file, selectors);
}

}  // namespace ombrix_io
