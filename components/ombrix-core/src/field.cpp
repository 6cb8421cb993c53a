/*
 * Holds the slug and unit of each canonical field and builds the text for a field at a vertical
 * level. The slug and unit lookups index one table by the field's enum value, while level_text
 * writes the level. A selector's key and display join the two parts, with "_" for the key and "@"
 * for the display.
 */
#include "ombrix_core/field.hpp"

#include <array>

namespace ombrix_core {
namespace {

struct FieldNames {
  std::string_view slug;
  std::string_view unit;
};

// A row's position is its field's enum value, so a new field needs its row at the same place as
// its enumerator. Too few rows would still compile and leave empty names at the end; too many
// would not compile.
constexpr std::array<FieldNames, kCanonicalFieldCount> kFields = {{
    {"pressure", "Pa"},
    {"geopotential_height", "gpm"},
    {"temperature", "K"},
    {"relative_humidity", "%"},
    {"dewpoint", "K"},
    {"pressure_reduced_to_mean_sea_level", "Pa"},
    {"absolute_vorticity", "s^-1"},
    {"relative_vorticity", "s^-1"},
    {"u_wind", "m/s"},
    {"v_wind", "m/s"},
    {"wind_gust", "m/s"},
    {"total_cloud_cover", "%"},
    {"low_cloud_cover", "%"},
    {"middle_cloud_cover", "%"},
    {"high_cloud_cover", "%"},
    {"precipitable_water", "kg/m^2"},
    {"total_precipitation", "kg/m^2"},
    {"visibility", "m"},
    {"simulated_infrared_brightness_temperature", "K"},
    {"radar_reflectivity", "dBZ"},
    {"lightning_flash_density", "km^-2 day^-1"},
    {"categorical_rain", "0/1"},
    {"categorical_freezing_rain", "0/1"},
    {"categorical_ice_pellets", "0/1"},
    {"categorical_snow", "0/1"},
    {"land_sea_mask", "fraction"},
    {"composite_reflectivity", "dBZ"},
    {"updraft_helicity", "m^2/s^2"},
    {"smoke_mass_density", "kg/m^3"},
    {"column_integrated_smoke", "kg/m^2"},
}};

// `layer_template` is the only place where slug and display form differ.
std::string level_text(const VerticalSelector& v, std::string_view layer_template) {
  using Kind = VerticalSelector::Kind;
  // Only the layer kind reads top_m. A layer from 1000 to 3000 becomes "1000m_to_3000m_agl" as a
  // slug and "1000-3000m_agl" for display.
  switch (v.kind) {
    case Kind::Surface: return "surface";
    case Kind::MeanSeaLevel: return "mean_sea_level";
    case Kind::HeightAboveGroundMeters: return fmt::format("{}m_agl", v.value);
    case Kind::HeightAboveGroundLayerMeters: return fmt::format(fmt::runtime(layer_template), v.value, v.top_m);
    case Kind::HybridLevel: return fmt::format("hybrid_level_{}", v.value);
    case Kind::IsobaricHpa: return fmt::format("{}hpa", v.value);
    case Kind::EntireAtmosphere: return "entire_atmosphere";
    case Kind::NominalTop: return "nominal_top";
  }
  return {};
}

}  // namespace

std::string_view slug(CanonicalField field) { return kFields[static_cast<std::size_t>(field)].slug; }
std::string_view canonical_unit(CanonicalField field) { return kFields[static_cast<std::size_t>(field)].unit; }

std::string VerticalSelector::as_slug() const { return level_text(*this, "{}m_to_{}m_agl"); }
std::string VerticalSelector::display() const { return level_text(*this, "{}-{}m_agl"); }

// Temperature at 2 m above ground has the key "temperature_2m_agl" and displays as
// "temperature@2m_agl".
std::string FieldSelector::key() const { return fmt::format("{}_{}", slug(field), vertical.as_slug()); }
std::string FieldSelector::display() const { return fmt::format("{}@{}", slug(field), vertical.display()); }

}  // namespace ombrix_core
