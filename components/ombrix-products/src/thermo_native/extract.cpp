// Reading one native thermodynamic field out of a GRIB2 file, in the system's point order.

#include <cmath>

#include <fmt/format.h>

#include "fieldcodec/grib2/grid.hpp"
#include "fieldcodec/grib2/parser.hpp"
#include "fieldcodec/grib2/tables.hpp"
#include "fieldcodec/grib2/unpack.hpp"
#include "ombrix_core/error.hpp"
#include "ombrix_io/grid_orientation.hpp"
#include "ombrix_products/error.hpp"
#include "ombrix_products/thermo_native/native_thermo.hpp"

namespace ombrix_products::thermo_native {
namespace {

using fieldcodec::grib2::parser::Grib2File;
using fieldcodec::grib2::parser::Grib2Message;

constexpr double kLevelTolerance = 0.25;
// Columns east to west, columns stored first, or rows in alternating directions: only the
// south-to-north bit (0x40) is put in order by the row handling, anything else would come out
// mirrored or transposed.
constexpr std::uint8_t kUnreadScanningBits = 0x80 | 0x20 | 0x10;
constexpr std::uint8_t kGround = 1;

bool is_height(std::uint8_t discipline, std::uint8_t category, std::uint8_t number) {
  return discipline == 0 && category == 3 && number == 5;
}

const Grib2Message* find_message(const Grib2File& file, std::uint8_t discipline, std::uint8_t category,
                                 std::uint8_t number, std::uint8_t level_type, std::optional<double> level_value) {
  for (const Grib2Message& m : file.messages) {
    if (m.discipline != discipline || m.product.parameter_category != category ||
        m.product.parameter_number != number || m.product.first_surface_type != level_type) {
      continue;
    }
    if (level_value && !(std::abs(m.product.first_surface_value - *level_value) < kLevelTolerance)) continue;
    return &m;
  }
  return nullptr;
}

// The values and coordinates of a message in the system's point order.
struct OrientedField {
  std::vector<double> lat;
  std::vector<double> lon;
  std::vector<double> values;
};

OrientedField oriented(const Grib2Message& m, std::string_view label) {
  const std::size_t nx = m.grid.nx, ny = m.grid.ny;
  if (nx == 0 || ny == 0) throw ombrix_core::OmbrixError::invalid_grid_shape(nx, ny);
  if ((m.grid.scanning_mode & kUnreadScanningBits) != 0) {
    throw ProductsError::other(fmt::format(
        "native {} message has scanning mode 0x{:02x}; only rows of west-to-east points are read", label,
        m.grid.scanning_mode));
  }
  auto coords = fieldcodec::grib2::grid::grid_latlon(m.grid);
  OrientedField out{std::move(coords.latitudes), std::move(coords.longitudes),
                    fieldcodec::grib2::unpack::unpack_message(m)};
  const std::size_t points = nx * ny;
  if (out.lat.size() != points || out.lon.size() != points || out.values.size() != points) {
    throw ProductsError::other(fmt::format(
        "native {} message (grid template {}) gives {} coordinates and {} values for a {}x{} grid", label,
        m.grid.template_number, out.lat.size(), out.values.size(), nx, ny));
  }
  const auto order = ombrix_io::orientation::orient_coordinates(m.grid, out.lat, out.lon);
  order.apply(std::span<double>(out.values));
  return out;
}

std::string_view units_of(const NativeThermoCandidateSpec& spec) {
  if (is_height(spec.discipline, spec.category, spec.number)) return "gpm";
  if (spec.discipline == 0 && spec.category == 7 && (spec.number == 6 || spec.number == 7)) return "J/kg";
  return "?";
}

// Heights of a level (LCL, cloud base) are geopotential heights above sea level. The products
// compare them with heights above ground, so the file's terrain height is taken off; a file
// without terrain on the same grid leaves the field above sea level, labelled a proxy.
void measure_from_ground(const Grib2File& file, const Grib2Message& matched, NativeThermoField& field) {
  const Grib2Message* terrain = find_message(file, 0, 3, 5, kGround, std::nullopt);
  if (terrain != nullptr && terrain != &matched && terrain->grid == matched.grid) {
    const OrientedField ground = oriented(*terrain, "terrain height");
    for (std::size_t i = 0; i < field.values.size(); ++i) field.values[i] -= ground.values[i];
    field.units = "m";
    return;
  }
  field.semantics = NativeThermoSemantics::ProxyEquivalent;
  field.detail += " (height above sea level: the file holds no terrain height)";
}

}  // namespace

std::optional<NativeThermoField> extract_native_thermo_field(ombrix_core::ModelId model, NativeThermoKind kind,
                                                             std::span<const std::uint8_t> bytes) {
  const auto spec = candidate_spec(model, kind);
  if (!spec) return std::nullopt;
  const Grib2File file = Grib2File::view_bytes(bytes);
  const Grib2Message* m =
      find_message(file, spec->discipline, spec->category, spec->number, spec->level_type, spec->level_value);
  if (m == nullptr) return std::nullopt;

  OrientedField data = oriented(*m, spec->label);
  const std::size_t nx = m->grid.nx, ny = m->grid.ny;
  NativeThermoField field;
  field.grid = ombrix_core::LatLonGrid::new_grid(nx, ny, std::vector<float>(data.lat.begin(), data.lat.end()),
                                                 std::vector<float>(data.lon.begin(), data.lon.end()));
  field.projection = ombrix_io::orientation::projection_of(m->grid);
  field.values = std::move(data.values);
  field.units = units_of(*spec);
  field.parameter_name = fieldcodec::grib2::tables::parameter_name(m->discipline, m->product.parameter_category,
                                                                    m->product.parameter_number);
  field.level_name = fieldcodec::grib2::tables::level_name(m->product.first_surface_type);
  field.level_value = m->product.first_surface_value;
  field.kind = kind;
  field.label = spec->label;
  field.detail = spec->detail;
  field.fetch_product = spec->fetch_product;
  field.semantics = spec->semantics;
  field.auto_eligible = spec->auto_eligible;
  if (is_height(spec->discipline, spec->category, spec->number)) measure_from_ground(file, *m, field);
  return field;
}

}  // namespace ombrix_products::thermo_native
