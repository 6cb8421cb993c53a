/*
 * Maps user text to a derived recipe and a recipe back to its slug and title. Parsing folds the
 * text to one key, then tries the catalogue, the aliases and the names refused with a reason, in
 * that order; whatever is left gets a general error. The catalogue is indexed by the recipe's
 * number in both directions, so its row order is part of the contract with the Id enumeration.
 */
#include "ombrix_products/derived/recipe.hpp"

#include <algorithm>
#include <utility>

#include "fmt/format.h"
#include "ombrix_core/text.hpp"

namespace ombrix_products::derived {
namespace {

// Views of string literals, so the slugs and titles handed out stay valid for the whole run.
struct CatalogueRow {
  std::string_view slug;
  std::string_view title;
};

// Row i must describe the recipe whose Id is i: parse casts the row index to an Id, and slug() and
// title() index by recipe. A row moved without its enumerator would give recipes each other's
// names with no compile error. Too many rows fail to compile, but too few leave empty rows at the
// end. Slugs must be written in folded form, lower case with underscores, or parse can never match
// them.
constexpr std::array<CatalogueRow, DerivedRecipe::kCount> kCatalogue{{
    {"sbcape", "SBCAPE"},
    {"sbcin", "SBCIN"},
    {"sblcl", "SBLCL"},
    {"mlcape", "MLCAPE"},
    {"mlcin", "MLCIN"},
    {"mucape", "MUCAPE"},
    {"mucin", "MUCIN"},
    {"sbecape", "SBECAPE"},
    {"mlecape", "MLECAPE"},
    {"muecape", "MUECAPE"},
    {"sb_ecape_derived_cape_ratio", "SB ECAPE / Derived CAPE Ratio (EXP)"},
    {"ml_ecape_derived_cape_ratio", "ML ECAPE / Derived CAPE Ratio (EXP)"},
    {"mu_ecape_derived_cape_ratio", "MU ECAPE / Derived CAPE Ratio (EXP)"},
    {"sb_ecape_native_cape_ratio", "SB ECAPE / Native CAPE Ratio (EXP)"},
    {"ml_ecape_native_cape_ratio", "ML ECAPE / Native CAPE Ratio (EXP)"},
    {"mu_ecape_native_cape_ratio", "MU ECAPE / Native CAPE Ratio (EXP)"},
    {"sbncape", "SBNCAPE"},
    {"sbecin", "SBECIN"},
    {"mlecin", "MLECIN"},
    {"ecape_scp", "ECAPE SCP (EXP)"},
    {"ecape_ehi_0_1km", "ECAPE EHI 0-1 km (EXP)"},
    {"ecape_ehi_0_3km", "ECAPE EHI 0-3 km (EXP)"},
    {"ecape_stp", "ECAPE STP (EXP)"},
    {"theta_e_2m_10m_winds", "2 m Theta-e, 10 m Wind"},
    {"vpd_2m", "2 m Vapor Pressure Deficit"},
    {"dewpoint_depression_2m", "2 m Dewpoint Depression"},
    {"wetbulb_2m", "2 m Wet-Bulb Temperature"},
    {"fire_weather_composite", "Fire Weather Composite"},
    {"apparent_temperature_2m", "2 m Apparent Temperature"},
    {"heat_index_2m", "2 m Heat Index"},
    {"wind_chill_2m", "2 m Wind Chill"},
    {"lifted_index", "Surface-Based Lifted Index"},
    {"lapse_rate_700_500", "700-500 mb Virtual Temperature Lapse Rate"},
    {"lapse_rate_0_3km", "0-3 km Lapse Rate"},
    {"bulk_shear_0_1km", "0-1 km Bulk Shear"},
    {"bulk_shear_0_6km", "0-6 km Bulk Shear"},
    {"srh_0_1km", "0-1 km SRH"},
    {"srh_0_3km", "0-3 km SRH"},
    {"ehi_0_1km", "EHI 0-1 km"},
    {"ehi_0_3km", "EHI 0-3 km"},
    {"stp_fixed", "STP (FIXED)"},
    {"scp_mu_0_3km_0_6km_proxy", "SCP (MU / 0-3 km / 0-6 km PROXY)"},
    {"temperature_advection_700mb", "700 mb Temperature Advection"},
    {"temperature_advection_850mb", "850 mb Temperature Advection"},
}};

using R = DerivedRecipe;

// Other spellings, also in folded form. An alias equal to a catalogue slug would have no effect,
// because the catalogue is searched first. A name without a depth, "ecape_ehi", means the 0-1 km
// layer.
constexpr std::pair<std::string_view, R::Id> kAliases[] = {
    // The parcel prefix written apart, as "ML-CAPE" normalises.
    {"sb_cape", R::Sbcape},
    {"sb_cin", R::Sbcin},
    {"sb_lcl", R::Sblcl},
    {"ml_cape", R::Mlcape},
    {"ml_cin", R::Mlcin},
    {"mu_cape", R::Mucape},
    {"mu_cin", R::Mucin},
    {"sb_ecape", R::Sbecape},
    {"ml_ecape", R::Mlecape},
    {"mu_ecape", R::Muecape},
    {"sb_ncape", R::Sbncape},
    {"sb_ecin", R::Sbecin},
    {"ml_ecin", R::Mlecin},
    {"ecape_ehi", R::EcapeEhi01km},
    {"ecape_ehi_01km", R::EcapeEhi01km},
    {"ecape_ehi_03km", R::EcapeEhi03km},
    {"sbecape_derived_cape_ratio", R::SbEcapeDerivedCapeRatio},
    {"mlecape_derived_cape_ratio", R::MlEcapeDerivedCapeRatio},
    {"muecape_derived_cape_ratio", R::MuEcapeDerivedCapeRatio},
    {"sbecape_native_cape_ratio", R::SbEcapeNativeCapeRatio},
    {"mlecape_native_cape_ratio", R::MlEcapeNativeCapeRatio},
    {"muecape_native_cape_ratio", R::MuEcapeNativeCapeRatio},
    {"2m_theta_e_10m_winds", R::ThetaE2m10mWinds},
    {"2m_vpd", R::Vpd2m},
    {"vapor_pressure_deficit_2m", R::Vpd2m},
    {"2m_vapor_pressure_deficit", R::Vpd2m},
    {"2m_dewpoint_depression", R::DewpointDepression2m},
    {"2m_wetbulb", R::Wetbulb2m},
    {"wet_bulb_2m", R::Wetbulb2m},
    {"2m_wet_bulb", R::Wetbulb2m},
    {"fire_wx", R::FireWeatherComposite},
    {"fire_weather", R::FireWeatherComposite},
    {"2m_apparent_temperature", R::ApparentTemperature2m},
    {"2m_heat_index", R::HeatIndex2m},
    {"2m_wind_chill", R::WindChill2m},
    {"ehi_sb_0_1km_proxy", R::Ehi01km},
    {"ehi_sb_0_3km_proxy", R::Ehi03km},
};

// These names are known but refused, so the user learns which inputs are lacking instead of
// reading that the name is unsupported. Related recipes such as "stp_fixed" and
// "scp_mu_0_3km_0_6km_proxy" are in the catalogue under their own names.
constexpr std::string_view kScpRefusal =
    "scp/scp_effective require effective SRH and effective bulk wind difference; ombrix-products does not yet "
    "derive those effective-layer kinematics from HRRR profiles";
constexpr std::string_view kStpEffectiveRefusal =
    "stp_effective requires mixed-layer CAPE/CIN/LCL plus effective SRH and effective bulk wind difference; "
    "ombrix-products does not yet derive effective SRH or EBWD from HRRR profiles";

// Only ASCII letters fold: a byte of a multi-byte character is never touched, so a word with an
// accented capital stays unknown instead of being half lower-cased.
std::string normalise(std::string_view text) {
  std::string out = ombrix_core::normalize_identifier(text);
  // Spaces and hyphens both become underscores, so "EHI 0-1km" and "ehi_0_1km" give the same key.
  std::replace(out.begin(), out.end(), ' ', '_');
  std::replace(out.begin(), out.end(), '-', '_');
  return out;
}

}  // namespace

// Returns the recipe, or the reason for refusal as the error string; it does not throw for an
// unknown name. "ML-CAPE" folds to "ml_cape", is not found in the catalogue, and the alias table
// gives Mlcape.
aero_core::Result<DerivedRecipe, std::string> DerivedRecipe::parse(std::string_view text) {
  const std::string key = normalise(text);
  for (std::size_t i = 0; i < kCatalogue.size(); ++i) {
    if (kCatalogue[i].slug == key) return DerivedRecipe(static_cast<Id>(i));
  }
  for (const auto& [alias, id] : kAliases) {
    if (alias == key) return DerivedRecipe(id);
  }
  // The view is copied into a std::string because that type selects the error side of the result.
  if (key == "scp" || key == "scp_effective") return std::string(kScpRefusal);
  if (key == "stp_effective") return std::string(kStpEffectiveRefusal);
  // The message quotes the folded key, which can differ from what was typed.
  return fmt::format("unsupported derived recipe '{}'", key);
}

std::string_view DerivedRecipe::slug() const { return kCatalogue[index()].slug; }
std::string_view DerivedRecipe::title() const { return kCatalogue[index()].title; }

// Lists the catalogue slugs in Id order; aliases and refused names are not included.
std::vector<std::string> supported_derived_recipe_slugs() {
  std::vector<std::string> slugs;
  slugs.reserve(kCatalogue.size());
  for (const auto& row : kCatalogue) slugs.emplace_back(row.slug);
  return slugs;
}

// One parcel or pressure-level recipe makes the whole list need the isobaric volume, so a list of
// 2 m recipes plus "sbcape" gives true. An empty list gives false.
bool derived_compute_recipes_need_pressure(std::span<const DerivedRecipe> recipes) {
  return std::any_of(recipes.begin(), recipes.end(),
                     [](DerivedRecipe r) { return r.is_parcel() || r.is_pressure_level(); });
}

}  // namespace ombrix_products::derived
