// The built-in catalogue of direct map products and the fields they draw.
#include <fmt/format.h>

#include <deque>
#include <initializer_list>
#include <map>

#include "ombrix_models/plot_recipe.hpp"
#include "recipe_catalogue.hpp"
#include "ombrix_models/registry.hpp"

namespace ombrix_models {

using ombrix_core::CanonicalField;
using ombrix_core::FieldSelector;
using VS = ombrix_core::VerticalSelector;

namespace {

// Owns the fields, an index of them by key, and the recipes, which hold plain pointers to the
// fields. Fields are added first and recipes built afterwards. A copy of this object would still
// point into the original's fields, so it must not be copied and then outlive it.
struct Catalogue {
  std::deque<PlotRecipeField> fields;  // stable addresses: recipes and plans point into it
  // The transparent comparator lets a string_view be looked up without building a string. If a key
  // is added twice, the first field stays in the index and the later one cannot be found by key.
  std::map<std::string, const PlotRecipeField*, std::less<>> by_key;
  std::vector<PlotRecipe> recipes;

  // The key and address are taken from the stored element because the parameter has been moved
  // from by then. Appending to a deque leaves earlier elements where they are, so pointers already
  // in the index stay valid; a vector could move them when it grows.
  void add(PlotRecipeField field) {
    fields.push_back(std::move(field));
    by_key.emplace(fields.back().key, &fields.back());
  }

  // An empty key means that the recipe lacks this part and gives null. Any other key must have
  // been added already, since the result of find is dereferenced without a test; callers with
  // arbitrary keys go through detail::catalogue_field.
  const PlotRecipeField* field(std::string_view key) const {
    if (key.empty()) return nullptr;
    return by_key.find(key)->second;
  }
};

// Every level used by an upper-air recipe must be listed here, because the recipe looks up height
// and wind fields for that level by key.
constexpr std::uint16_t kPressureLevels[] = {200, 250, 300, 500, 700, 850};

// The level is worked into key, title and search text alike: "height", "Height", "HGT" and 500
// give "height_500mb", "500mb Height" and "HGT:500 mb". The key form must match the one
// upper_air_rows composes.
PlotRecipeField pressure_field(std::string_view key, std::string_view title, CanonicalField field,
                               std::string_view variable, std::uint16_t level) {
  return PlotRecipeField{level,
                         FieldSelector{field, VS::isobaric_hpa(level)},
                         fmt::format("{}_{}mb", key, level),
                         fmt::format("{}mb {}", level, title),
                         {fmt::format("{}:{} mb", variable, level)},
                         FieldFamily::Pressure,
                         4};
}

// Adds six fields for each of the six levels and dewpoint for two of them, 38 in all.
void add_pressure_fields(Catalogue& c) {
  for (std::uint16_t level : kPressureLevels) {
    c.add(pressure_field("height", "Height", CanonicalField::GeopotentialHeight, "HGT", level));
    c.add(pressure_field("u", "U Wind", CanonicalField::UWind, "UGRD", level));
    c.add(pressure_field("v", "V Wind", CanonicalField::VWind, "VGRD", level));
    c.add(pressure_field("temperature", "Temperature", CanonicalField::Temperature, "TMP", level));
    c.add(pressure_field("rh", "Relative Humidity", CanonicalField::RelativeHumidity, "RH", level));
    c.add(pressure_field("absolute_vorticity", "Absolute Vorticity", CanonicalField::AbsoluteVorticity, "ABSV", level));
    // Dewpoint exists at just the two levels that build_recipes asks for; a dewpoint recipe at
    // another level needs its field added here first.
    if (level == 700 || level == 850) c.add(pressure_field("dewpoint", "Dewpoint", CanonicalField::Dewpoint, "DPT", level));
  }
}

// Returns an optional so that rows with and without a selector can share one column of the table
// below.
std::optional<FieldSelector> at(CanonicalField field, VS level) { return FieldSelector{field, level}; }

// Adds the fields that are not on pressure levels. The key identifies a field, not its search
// text: total_qpf and one_hour_qpf both carry "APCP:surface", but only the first has a selector.
// Some rows, such as theta_e_2m_agl, have neither selector nor search text.
void add_other_fields(Catalogue& c) {
  using F = CanonicalField;
  using Fam = FieldFamily;
  // Stands for a missing value in two different columns, the level and the selector, as nullopt
  // converts to either optional type.
  const auto none = std::nullopt;
  const auto agl = [](std::uint16_t m) { return VS::height_above_ground_m(m); };
  const std::vector<PlotRecipeField> fields = {
      {2, at(F::RelativeHumidity, agl(2)), "relative_humidity_2m_agl", "2m AGL Relative Humidity", {"RH:2 m above ground"}, Fam::Surface, 2},
      {2, at(F::Temperature, agl(2)), "temperature_2m_agl", "2m AGL Temperature", {"TMP:2 m above ground"}, Fam::Surface, 2},
      {2, at(F::Dewpoint, agl(2)), "dewpoint_2m_agl", "2m AGL Dewpoint", {"DPT:2 m above ground"}, Fam::Surface, 2},
      {none, at(F::PressureReducedToMeanSeaLevel, VS::mean_sea_level()), "pressure_reduced_to_mean_sea_level", "MSLP",
       {"PRMSL:mean sea level", "MSLMA:mean sea level", "MSLET:mean sea level"}, Fam::Surface, 1},
      {10, at(F::UWind, agl(10)), "u_10m_agl", "10m AGL U Wind", {"UGRD:10 m above ground"}, Fam::Surface, 2},
      {10, at(F::VWind, agl(10)), "v_10m_agl", "10m AGL V Wind", {"VGRD:10 m above ground"}, Fam::Surface, 2},
      {10, at(F::WindGust, agl(10)), "wind_gust_10m_agl", "10m AGL Wind Gust",
       {"GUST:surface", "GUST:10 m above ground", "WSPD10MAX"}, Fam::Surface, 2},
      {none, at(F::PrecipitableWater, VS::entire_atmosphere()), "precipitable_water", "Precipitable Water",
       {"PWAT:entire atmosphere", "PWAT:"}, Fam::Surface, 5},
      {none, at(F::TotalCloudCover, VS::entire_atmosphere()), "total_cloud_cover", "Total Cloud Cover",
       {"TCDC:entire atmosphere", "TCDC:"}, Fam::Surface, 5},
      {none, at(F::LowCloudCover, VS::entire_atmosphere()), "low_cloud_cover", "Low Cloud Cover",
       {"LCDC:low cloud layer", "LCDC:"}, Fam::Surface, 5},
      {none, at(F::MiddleCloudCover, VS::entire_atmosphere()), "middle_cloud_cover", "Middle Cloud Cover",
       {"MCDC:middle cloud layer", "MCDC:"}, Fam::Surface, 5},
      {none, at(F::HighCloudCover, VS::entire_atmosphere()), "high_cloud_cover", "High Cloud Cover",
       {"HCDC:high cloud layer", "HCDC:"}, Fam::Surface, 5},
      {none, none, "cloud_cover_levels", "Cloud Cover Levels", {}, Fam::Surface, 5},
      {none, at(F::Visibility, VS::surface()), "visibility_surface", "Visibility", {"VIS:surface"}, Fam::Surface, 0},
      {none, at(F::SimulatedInfraredBrightnessTemperature, VS::nominal_top()),
       "simulated_infrared_brightness_temperature", "Simulated IR Satellite", {"SBT113:top of atmosphere"},
       Fam::Native, 6},
      {1, none, "lightning_flash_density", "Lightning Flash Density",
       {"LTNGSD:1 m above ground", "LTNGSD:2 m above ground", "LTNG:entire atmosphere"}, Fam::Surface, 2},
      {none, at(F::TotalPrecipitation, VS::surface()), "total_qpf", "Total QPF", {"APCP:surface"}, Fam::Surface, 0},
      {none, none, "one_hour_qpf", "1h QPF", {"APCP:surface"}, Fam::Surface, 0},
      {none, at(F::CategoricalRain, VS::surface()), "categorical_rain", "Categorical Rain", {"CRAIN:surface"},
       Fam::Surface, 0},
      {none, at(F::CategoricalFreezingRain, VS::surface()), "categorical_freezing_rain", "Categorical Freezing Rain",
       {"CFRZR:surface", "FRZR:surface"}, Fam::Surface, 0},
      {none, at(F::CategoricalIcePellets, VS::surface()), "categorical_ice_pellets", "Categorical Ice Pellets",
       {"CICEP:surface"}, Fam::Surface, 0},
      {none, at(F::CategoricalSnow, VS::surface()), "categorical_snow", "Categorical Snow", {"CSNOW:surface"},
       Fam::Surface, 0},
      {none, none, "precipitation_type", "Precipitation Type",
       {"CRAIN:surface", "CFRZR:surface", "CICEP:surface", "CSNOW:surface"}, Fam::Surface, 0},
      {2, none, "theta_e_2m_agl", "2m AGL Theta-e", {}, Fam::Surface, 2},
      {2, none, "heat_index_2m_agl", "2m AGL Heat Index", {}, Fam::Surface, 2},
      {2, none, "wind_chill_2m_agl", "2m AGL Wind Chill", {}, Fam::Surface, 2},
      {1000, at(F::RadarReflectivity, agl(1000)), "radar_reflectivity_1km_agl", "1km AGL Reflectivity",
       {"REFD:1000 m above ground", "REFD:1 km above ground"}, Fam::Native, 2},
      {none, at(F::CompositeReflectivity, VS::entire_atmosphere()), "composite_reflectivity",
       "Composite Reflectivity", {"REFC:entire atmosphere", "REFC:"}, Fam::Native, 5},
      {none, at(F::UpdraftHelicity, VS::height_above_ground_layer_m(2000, 5000)), "updraft_helicity",
       "Updraft Helicity", {"MXUPHL:5000-2000", "UPHL:5000-2000", "UHEL:"}, Fam::Native, 3},
      {8, at(F::SmokeMassDensity, agl(8)), "smoke_mass_density_8m_agl", "8m AGL Smoke Mass Density",
       {"MASSDEN:8 m above ground"}, Fam::Native, 2},
      {none, at(F::ColumnIntegratedSmoke, VS::entire_atmosphere()), "column_integrated_smoke",
       "Column-Integrated Smoke",
       {"COLMD:entire atmosphere (considered as a single layer)", "COLMD:entire atmosphere"}, Fam::Native, 5},
  };
  // The catalogue takes copies, so the pointers in its index refer to its own elements and not to
  // this local table.
  for (const auto& f : fields) c.add(f);
}

// A recipe before its field keys are resolved to pointers. An empty contour or barb key means that
// the map has no such layer. The texts are owned strings because upper_air_rows composes them at
// run time.
struct RecipeRow {
  std::string slug;
  std::string title;
  std::uint8_t style;
  std::string fill;
  std::string contour;
  std::string barb_u;
  std::string barb_v;
};

// The upper-air rows share one shape: "{L}mb_{kind}height_winds" with the
// height contoured and the level's winds as barbs.
std::vector<RecipeRow> upper_air_rows(std::string_view slug_infix, std::string_view title_infix,
                                      std::string_view fill_key, std::uint8_t style,
                                      std::initializer_list<std::uint16_t> levels) {
  std::vector<RecipeRow> rows;
  for (std::uint16_t level : levels) {
    const std::string l = std::to_string(level);
    // Without a fill key the height is used, so the same field is both filled and contoured: level
    // 500 then has "height_500mb" in both places.
    const std::string fill = fmt::format("{}_{}mb", fill_key.empty() ? "height" : fill_key, l);
    // The infixes bring their own separators. Level 700 with "rh_" and "RH / " gives
    // "700mb_rh_height_winds" and "700mb RH / Height / Winds"; empty infixes give
    // "700mb_height_winds" and "700mb Height / Winds".
    rows.push_back({fmt::format("{}mb_{}height_winds", l, slug_infix), fmt::format("{}mb {}Height / Winds", l, title_infix),
                    style, fill, "height_" + l + "mb", "u_" + l + "mb", "v_" + l + "mb"});
  }
  return rows;
}

// Needs a catalogue whose fields are complete, because each key that is not empty is resolved
// through Catalogue::field, which expects to find it.
std::vector<PlotRecipe> build_recipes(const Catalogue& c) {
  // The four keys in a row are fill, contour, U barb and V barb. Both barb keys are given or both
  // are empty. mslp_10m_winds names one field as fill and contour.
  const std::vector<RecipeRow> surface = {
      {"2m_relative_humidity", "2m AGL Relative Humidity", 6, "relative_humidity_2m_agl", "", "", ""},
      {"2m_relative_humidity_10m_winds", "2m AGL Relative Humidity / 10m Winds", 6, "relative_humidity_2m_agl",
       "pressure_reduced_to_mean_sea_level", "u_10m_agl", "v_10m_agl"},
      {"2m_temperature", "2m AGL Temperature", 4, "temperature_2m_agl", "", "", ""},
      {"2m_temperature_10m_winds", "2m AGL Temperature / 10m Winds", 4, "temperature_2m_agl",
       "pressure_reduced_to_mean_sea_level", "u_10m_agl", "v_10m_agl"},
      {"2m_dewpoint", "2m AGL Dewpoint", 5, "dewpoint_2m_agl", "", "", ""},
      {"2m_dewpoint_10m_winds", "2m AGL Dewpoint / 10m Winds", 5, "dewpoint_2m_agl",
       "pressure_reduced_to_mean_sea_level", "u_10m_agl", "v_10m_agl"},
      {"mslp_10m_winds", "MSLP / 10m Winds", 9, "pressure_reduced_to_mean_sea_level",
       "pressure_reduced_to_mean_sea_level", "u_10m_agl", "v_10m_agl"},
      {"10m_wind_gusts", "10m AGL Wind Gusts", 10, "wind_gust_10m_agl", "", "", ""},
      {"precipitable_water", "Precipitable Water", 12, "precipitable_water", "", "", ""},
      {"cloud_cover", "Cloud Cover", 11, "total_cloud_cover", "", "", ""},
      {"low_cloud_cover", "Low Cloud Cover", 11, "low_cloud_cover", "", "", ""},
      {"middle_cloud_cover", "Middle Cloud Cover", 11, "middle_cloud_cover", "", "", ""},
      {"high_cloud_cover", "High Cloud Cover", 11, "high_cloud_cover", "", "", ""},
      {"cloud_cover_levels", "Cloud Cover, Levels", 11, "cloud_cover_levels", "", "", ""},
      {"visibility", "Visibility", 15, "visibility_surface", "", "", ""},
      {"simulated_ir_satellite", "Simulated IR Satellite", 17, "simulated_infrared_brightness_temperature", "", "", ""},
      {"lightning_flash_density", "Lightning Flash Density", 18, "lightning_flash_density", "", "", ""},
      {"total_qpf", "Total QPF", 13, "total_qpf", "", "", ""},
      {"1h_qpf", "1h QPF", 13, "one_hour_qpf", "", "", ""},
      {"categorical_rain", "Categorical Rain", 14, "categorical_rain", "", "", ""},
      {"categorical_freezing_rain", "Categorical Freezing Rain", 14, "categorical_freezing_rain", "", "", ""},
      {"categorical_ice_pellets", "Categorical Ice Pellets", 14, "categorical_ice_pellets", "", "", ""},
      {"categorical_snow", "Categorical Snow", 14, "categorical_snow", "", "", ""},
      {"precipitation_type", "Precipitation Type", 14, "precipitation_type", "", "", ""},
      {"2m_theta_e_10m_winds", "2m AGL Theta-e / 10m Winds", 4, "theta_e_2m_agl", "", "u_10m_agl", "v_10m_agl"},
      {"2m_heat_index", "2m AGL Heat Index", 4, "heat_index_2m_agl", "", "", ""},
      {"2m_wind_chill", "2m AGL Wind Chill", 4, "wind_chill_2m_agl", "", "", ""},
  };
  // The same columns as the surface rows. composite_reflectivity_uh differs from
  // composite_reflectivity by contouring updraft helicity over the same fill.
  const std::vector<RecipeRow> native = {
      {"1km_reflectivity", "1km AGL Reflectivity", 16, "radar_reflectivity_1km_agl", "", "", ""},
      {"composite_reflectivity", "Composite Reflectivity", 2, "composite_reflectivity", "", "", ""},
      {"composite_reflectivity_uh", "Composite Reflectivity / UH", 2, "composite_reflectivity", "updraft_helicity",
       "", ""},
      {"uh_2to5km", "Updraft Helicity 2-5 km", 3, "updraft_helicity", "", "", ""},
      {"smoke_pm25_native", "PM2.5 Smoke", 4, "smoke_mass_density_8m_agl", "", "", ""},
      {"smoke_column", "Column-Integrated Smoke", 4, "column_integrated_smoke", "", "", ""},
  };

  // Catalogue order: the height and temperature upper-air rows, the surface
  // rows, the dewpoint, RH and vorticity upper-air rows, then the native rows.
  std::vector<RecipeRow> ordered;
  const auto append = [&ordered](const std::vector<RecipeRow>& rows) {
    ordered.insert(ordered.end(), rows.begin(), rows.end());
  };
  // The levels are in catalogue order, not sorted: 300 comes before 250 here, and the temperature
  // rows put 850 before 700. Sorting them would change the order that plot_recipes returns.
  append(upper_air_rows("", "", "", 8, {200, 300, 250, 500, 700, 850}));
  append(upper_air_rows("temperature_", "Temperature / ", "temperature", 4, {200, 300, 250, 500, 850, 700}));
  append(surface);
  append(upper_air_rows("dewpoint_", "Dewpoint / ", "dewpoint", 5, {700, 850}));
  // 250 is left out of the RH and vorticity recipes although add_pressure_fields creates those
  // fields for it.
  append(upper_air_rows("rh_", "RH / ", "rh", 6, {200, 300, 500, 700, 850}));
  append(upper_air_rows("absolute_vorticity_", "Absolute Vorticity / ", "absolute_vorticity", 19,
                        {200, 300, 500, 700, 850}));
  append(native);

  std::vector<PlotRecipe> recipes;
  for (const RecipeRow& row : ordered) {
    // Keys become pointers into the fields of c, so c, or an object its fields are moved into,
    // must outlive the recipes.
    recipes.push_back(PlotRecipe{c.field(row.fill), c.field(row.contour), c.field(row.barb_u), c.field(row.barb_v),
                                 row.slug, row.title, row.style});
  }
  return recipes;
}

// Built on the first call and kept for the rest of the program; threads arriving during that call
// wait until it is done. Nothing changes it afterwards, so pointers handed out remain good.
const Catalogue& catalogue() {
  static const Catalogue instance = [] {
    Catalogue c;
    add_pressure_fields(c);
    add_other_fields(c);
    // Has to follow both add steps, as the recipes look up fields from each of them.
    c.recipes = build_recipes(c);
    // The recipe pointers survive this return even if c is moved rather than built in place,
    // because a moved deque hands over its elements at their old addresses.
    return c;
  }();
  return instance;
}

}  // namespace

std::span<const PlotRecipe> plot_recipes() { return catalogue().recipes; }

// Unlike Catalogue::field, this accepts an unknown key and answers null. The key must match
// exactly; it is not passed through normalize_token.
const PlotRecipeField* detail::catalogue_field(std::string_view key) {
  const auto& by_key = catalogue().by_key;
  const auto it = by_key.find(key);
  return it == by_key.end() ? nullptr : it->second;
}

// Finds a recipe by a loosely written name, or gives null. "500MB-Vorticity-Height-Winds" is
// normalized to "500mb_vorticity_height_winds", replaced by
// "500mb_absolute_vorticity_height_winds" and then found. The pointer refers to the shared
// catalogue and must not be freed.
const PlotRecipe* plot_recipe(std::string_view slug) {
  std::string key = normalize_token(slug);
  // The left-hand names must be written in normalize_token form, since they are compared with a
  // key already normalized.
  static constexpr std::pair<std::string_view, std::string_view> kLegacy[] = {
      {"500mb_vorticity_height_winds", "500mb_absolute_vorticity_height_winds"},
      {"700mb_vorticity_height_winds", "700mb_absolute_vorticity_height_winds"},
      {"850mb_vorticity_height_winds", "850mb_absolute_vorticity_height_winds"},
  };
  // No replacement is itself a legacy name, so going on through the loop after a match changes
  // nothing more.
  for (const auto& [legacy, current] : kLegacy) {
    if (key == legacy) key = current;
  }
  for (const PlotRecipe& recipe : plot_recipes()) {
    // The stored slug is normalized as well, so both sides are compared in the same form however a
    // recipe's slug is written.
    if (normalize_token(recipe.slug) == key) return &recipe;
  }
  return nullptr;
}

}  // namespace ombrix_models
