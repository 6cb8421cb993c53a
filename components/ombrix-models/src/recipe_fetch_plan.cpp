// Fetch plans of plot recipes and the reasons a model cannot supply one.
#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "ombrix_models/error.hpp"
#include "ombrix_models/plot_recipe.hpp"
#include "recipe_catalogue.hpp"

namespace ombrix_models {

using ombrix_core::ModelId;

namespace {

// Every blocker reason of the catalogue. "{}" is the field's title, then the model slug where there is a second one.
namespace reason {
constexpr std::string_view kEcmwfDewpoint =
    "{} is not present in the ECMWF open-data 'oper' pressure product currently wired by ombrix-models; use RH/TMP "
    "or add derived dewpoint support for this model";
constexpr std::string_view kEcmwfVorticity =
    "{} is not present in the ECMWF open-data 'oper' pressure product currently wired by ombrix-models";
constexpr std::string_view kGfsDewpoint =
    "{} is not present in the GFS 0.25-degree pgrb2 file currently wired by ombrix-models; keep it blocked until a "
    "verified direct field or derived dewpoint path is implemented";
// This text and the other heat index, wind chill, QPF, lightning and WRF visibility texts have no
// placeholder. They are copied out as they stand, without passing through fmt.
constexpr std::string_view kThetaEHrrr =
    "2m Theta-e is surface-derived rather than native; HRRR exposes it through the derived product "
    "'theta_e_2m_10m_winds' (legacy plot-recipe slug '2m_theta_e_10m_winds'), not as a direct/native GRIB recipe.";
constexpr std::string_view kThetaEOther =
    "2m Theta-e is surface-derived rather than native; the direct/native recipe registry does not yet wire the "
    "required PSFC/T2/SPFH/U10/V10 dependency bundle into one renderable product";
constexpr std::string_view kHeatIndexHrrr =
    "2m Heat Index is surface-derived rather than native; HRRR exposes it through the derived product "
    "'heat_index_2m' (legacy plot-recipe slug '2m_heat_index'), not as a direct/native GRIB recipe.";
constexpr std::string_view kHeatIndexOther =
    "2m Heat Index is surface-derived rather than native; the direct/native recipe registry does not yet wire the "
    "required T2/SPFH/U10/V10 dependency bundle into one renderable product";
constexpr std::string_view kWindChillHrrr =
    "2m Wind Chill is surface-derived rather than native; HRRR exposes it through the derived product "
    "'wind_chill_2m' (legacy plot-recipe slug '2m_wind_chill'), not as a direct/native GRIB recipe.";
constexpr std::string_view kWindChillOther =
    "2m Wind Chill is surface-derived rather than native; the direct/native recipe registry does not yet wire the "
    "required T2/U10/V10 dependency bundle into one renderable product";
constexpr std::string_view kQpfHrrr =
    "1h QPF is handled honestly in the HRRR windowed lane as 'qpf_1h' (legacy plot-recipe slug '1h_qpf'); do not "
    "treat it as a native/direct APCP recipe.";
constexpr std::string_view kQpfOther =
    "1h QPF is not yet exposed as a generic native recipe because APCP accumulation windows vary by model and "
    "forecast hour.";
constexpr std::string_view kLightning =
    "Verified HRRR surface files expose LTNGSD at 1 m and 2 m AGL as discipline 0/category 17/number 0 Lightning "
    "Strike Density [m^-2 s^-1], plus LTNG as discipline 0/category 17/number 192 Lightning [non-dim]; HRRR does not "
    "expose the flash-density parameters 2/3/4, so wiring this slug would mislabel strike density or a lightning "
    "flag.";
constexpr std::string_view kWrfVisibility =
    "Visibility is not part of the current WRF/GDEX one-off path; no verified wrfout visibility field is wired yet";
// The arguments are positional, title first and model slug second, so a text with two placeholders
// must mention them in that order.
constexpr std::string_view kConvectiveNative =
    "{} is not wired for model '{}'; ombrix-models only has native convective product fetch planning for "
    "HRRR/RRFS-A right now";
constexpr std::string_view kSmokeGlobal =
    "{} is only verified and wired for HRRR wrfnat right now; the native smoke GRIB signature is not verified yet "
    "for model '{}'";
constexpr std::string_view kNativeSignature =
    "{} is only verified and wired for HRRR right now; the native GRIB signature is not verified yet for model '{}'";
constexpr std::string_view kSmokeRrfs =
    "{} is only verified and wired for HRRR wrfnat right now; the native GRIB signature is not verified yet for "
    "model '{}'";
// Being fixed text, this reason is identical for each field that gets it, which lets blocker_text
// gather those fields into one group.
constexpr std::string_view kNoSelector = "recipe field does not yet have a ombrix-models FieldSelector binding";
// Here the first placeholder takes the selector's display text instead of the field's title;
// blocker_reason fills it itself and does not use fill_reason.
constexpr std::string_view kSelectorUnsupported =
    "selector '{}' is not yet supported for model '{}' by the ombrix registry/extractor path";
}  // namespace reason

bool is_key(const PlotRecipeField& field, std::initializer_list<std::string_view> keys) {
  return std::find(keys.begin(), keys.end(), field.key) != keys.end();
}

bool is_global_model(ModelId model) { return model == ModelId::Gfs || model == ModelId::EcmwfOpenData; }

// Both arguments are passed whatever the text uses, because fmt ignores surplus ones; a text with
// a single "{}" simply drops the slug. fmt::runtime is needed as the text is a parameter, so a
// malformed placeholder would show up as an exception at run time and not as a compile error.
std::string fill_reason(std::string_view text, const PlotRecipeField& field, ModelId model) {
  return fmt::format(fmt::runtime(text), field.title, model.slug());
}

// These rules carry the per-model knowledge that isobaric_supported lacks: that check takes no
// model, so it accepts 700 and 850 hPa dewpoint and the listed vorticity levels for GFS and ECMWF
// alike. Dropping a rule here would let such a field into a plan. Vorticity is refused for ECMWF
// but passes for GFS.
std::optional<std::string> pressure_blocker(const PlotRecipeField& field, ModelId model) {
  const bool dewpoint = is_key(field, {"dewpoint_700mb", "dewpoint_850mb"});
  if (model == ModelId::EcmwfOpenData && dewpoint) return fill_reason(reason::kEcmwfDewpoint, field, model);
  if (model == ModelId::EcmwfOpenData &&
      is_key(field, {"absolute_vorticity_200mb", "absolute_vorticity_300mb", "absolute_vorticity_500mb",
                     "absolute_vorticity_700mb", "absolute_vorticity_850mb"})) {
    return fill_reason(reason::kEcmwfVorticity, field, model);
  }
  if (model == ModelId::Gfs && dewpoint) return fill_reason(reason::kGfsDewpoint, field, model);
  return std::nullopt;
}

// Apart from visibility, the keys named here are refused for each model, HRRR included; the model
// merely picks the wording, which for HRRR points to the derived or windowed product. A recipe
// that draws on one of them therefore cannot get a fetch plan.
std::optional<std::string> surface_blocker(const PlotRecipeField& field, ModelId model) {
  const bool hrrr = model == ModelId::Hrrr;
  if (field.key == "theta_e_2m_agl") return std::string(hrrr ? reason::kThetaEHrrr : reason::kThetaEOther);
  if (field.key == "heat_index_2m_agl") return std::string(hrrr ? reason::kHeatIndexHrrr : reason::kHeatIndexOther);
  if (field.key == "wind_chill_2m_agl") return std::string(hrrr ? reason::kWindChillHrrr : reason::kWindChillOther);
  if (field.key == "one_hour_qpf") return std::string(hrrr ? reason::kQpfHrrr : reason::kQpfOther);
  if (field.key == "lightning_flash_density") return std::string(reason::kLightning);
  // surface_supported accepts visibility for any model, so this rule is what keeps it out of WRF
  // plans.
  if (field.key == "visibility_surface" && model == ModelId::WrfGdex) return std::string(reason::kWrfVisibility);
  return std::nullopt;
}

// WRF has no rule here, so a native field on WRF is decided by the selector checks in
// blocker_reason. The same goes for RRFS-A with reflectivity and updraft helicity, which the
// selector table accepts for that model.
std::optional<std::string> native_blocker(const PlotRecipeField& field, ModelId model) {
  const bool smoke = is_key(field, {"column_integrated_smoke", "smoke_mass_density_8m_agl"});
  // Inside this block a key that matches neither test falls through to the infrared rule below, so
  // the global models can still be refused there.
  if (is_global_model(model)) {
    if (is_key(field, {"updraft_helicity", "composite_reflectivity", "radar_reflectivity_1km_agl"})) {
      return fill_reason(reason::kConvectiveNative, field, model);
    }
    if (smoke) return fill_reason(reason::kSmokeGlobal, field, model);
  }
  if (field.key == "simulated_infrared_brightness_temperature" && (is_global_model(model) || model == ModelId::RrfsA)) {
    return fill_reason(reason::kNativeSignature, field, model);
  }
  if (smoke && model == ModelId::RrfsA) return fill_reason(reason::kSmokeRrfs, field, model);
  return std::nullopt;
}

// The first blocker rule that applies to a field, if any.
std::optional<std::string> blocker_reason(const PlotRecipeField& field, ModelId model) {
  // The family rules run first because their reasons are specific. A field that has a family rule
  // and also lacks a selector reports the family rule, not the generic missing-selector text.
  std::optional<std::string> found;
  switch (field.family) {
    case FieldFamily::Pressure: found = pressure_blocker(field, model); break;
    case FieldFamily::Surface: found = surface_blocker(field, model); break;
    case FieldFamily::Native: found = native_blocker(field, model); break;
    case FieldFamily::Subhourly: break;
  }
  if (found) return found;
  // This test must come before the support check, which dereferences the optional selector.
  if (!field.selector) return std::string(reason::kNoSelector);
  if (!selector_supported_for_model(model, *field.selector)) {
    return fmt::format(fmt::runtime(reason::kSelectorUnsupported), field.selector->display(), model.slug());
  }
  return std::nullopt;
}

// Collects the fields a recipe draws, in the order fill, contour, u barb, v barb, with duplicates
// removed. The result has at least one entry, which the all_of tests in plan_product rely on,
// since they would hold for an empty list.
std::vector<const PlotRecipeField*> plan_fields(const PlotRecipe& recipe) {
  std::vector<const PlotRecipeField*> fields;
  const auto field = detail::catalogue_field;
  // These two recipes are composites: the listed fields take the place of recipe.fill. The keys
  // must exist in the catalogue, because catalogue_field returns nullptr for an unknown key and
  // the loop below dereferences each entry.
  if (recipe.slug == "cloud_cover_levels") {
    fields = {field("low_cloud_cover"), field("middle_cloud_cover"), field("high_cloud_cover")};
  } else if (recipe.slug == "precipitation_type") {
    fields = {field("categorical_rain"), field("categorical_freezing_rain"), field("categorical_ice_pellets"),
              field("categorical_snow")};
  } else {
    fields = {recipe.fill};
  }
  for (const PlotRecipeField* f : {recipe.contour, recipe.barb_u, recipe.barb_v}) {
    if (f != nullptr) fields.push_back(f);
  }
  // Fields are compared by key, not by address, and the first occurrence keeps its place. A recipe
  // whose fill is also its contour thus yields one entry, and one blocker at most, for that field.
  std::vector<const PlotRecipeField*> distinct;
  for (const PlotRecipeField* f : fields) {
    const bool seen = std::any_of(distinct.begin(), distinct.end(), [&](auto* d) { return d->key == f->key; });
    if (!seen) distinct.push_back(f);
  }
  return distinct;
}

// Blockers grouped by reason, groups in order of first appearance: "titles: reason; ...".
std::string blocker_text(const std::vector<PlotRecipeBlocker>& blockers) {
  // A vector of pairs, not a map, keeps the groups in order of first appearance. Two fields A and
  // B without selectors become "A, B: recipe field does not yet have...", while reasons that embed
  // the title differ per field and stay in separate groups.
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;
  for (const auto& b : blockers) {
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == b.reason; });
    if (it == groups.end()) {
      groups.push_back({b.reason, {}});
      // push_back may have reallocated the vector, so the iterator is taken afresh before it is
      // used.
      it = groups.end() - 1;
    }
    it->second.push_back(b.field_title);
  }
  std::vector<std::string> parts;
  for (const auto& [text, titles] : groups) parts.push_back(fmt::format("{}: {}", fmt::join(titles, ", "), text));
  return fmt::format("{}", fmt::join(parts, "; "));
}

bool all_keys_in(const std::vector<const PlotRecipeField*>& fields, std::initializer_list<std::string_view> keys) {
  return std::all_of(fields.begin(), fields.end(), [&](auto* f) { return is_key(*f, keys); });
}

// Picks the single product that a plan downloads. The family tests look at the whole field list,
// so one field can change the product for the others.
std::string plan_product(const std::vector<const PlotRecipeField*>& fields, ModelId model) {
  // The WRF key lists are tested before the family rule because they override it. They apply only
  // if each field is in the list: updraft helicity with composite reflectivity gives
  // "d612005-hist2d", but adding wind barbs makes the list test fail and sends the plan to the
  // family rule at the end.
  if (model == ModelId::WrfGdex) {
    if (all_keys_in(fields, {"updraft_helicity", "radar_reflectivity_1km_agl", "composite_reflectivity"})) {
      return "d612005-hist2d";
    }
    if (all_keys_in(fields, {"low_cloud_cover", "middle_cloud_cover", "high_cloud_cover", "total_cloud_cover"})) {
      return "d612005-hist3d";
    }
  }
  const bool native = std::any_of(fields.begin(), fields.end(), [](auto* f) { return f->family == FieldFamily::Native; });
  const bool no_surface =
      std::all_of(fields.begin(), fields.end(), [](auto* f) { return f->family != FieldFamily::Surface; });
  switch (model) {
    // A native field wins over the rest. Without one, a single surface field is enough for "sfc":
    // a pressure fill with surface barbs gives "sfc", and the same fill with pressure barbs gives
    // "prs".
    case ModelId::Hrrr: return native ? "nat" : no_surface ? "prs" : "sfc";
    case ModelId::Gfs: return "pgrb2.0p25";
    case ModelId::EcmwfOpenData: return "oper";
    case ModelId::RrfsA: return "prs-conus";
    case ModelId::WrfGdex: return native || no_surface ? "d612005-hist3d" : "d612005-hist2d";
  }
  return {};
}

// Models whose direct maps are read message by message: the source's .idx inventory names the
// messages and only their byte ranges are downloaded. ECMWF publishes a JSON-lines ".index" that
// the download does not read, and WRF files are NetCDF, so those are fetched whole; HRRR's direct
// groups are still read whole as well.
bool read_by_index(ModelId model) { return model == ModelId::Gfs; }

// A plan is read by index only when every field names its messages: a field without patterns
// would find nothing in a download cut to the others'.
bool plan_reads_whole_file(const std::vector<const PlotRecipeField*>& fields, ModelId model) {
  if (!read_by_index(model)) return true;
  return std::any_of(fields.begin(), fields.end(), [](const PlotRecipeField* f) { return f->idx_patterns.empty(); });
}

std::string_view family_label(FieldFamily family) {
  switch (family) {
    case FieldFamily::Surface: return "surface";
    case FieldFamily::Pressure: return "pressure";
    case FieldFamily::Native: return "native";
    case FieldFamily::Subhourly: return "subhourly";
  }
  return {};
}

}  // namespace

// Resolves the slug, expands the recipe into distinct fields, checks each one against the model,
// and then chooses the product and the read mode. An unknown slug or a blocked field ends in a
// ModelError, so a returned plan has no blocked field and each of its fields has a selector. The
// plan holds plain pointers to the catalogue's fields and does not own them.
PlotRecipeFetchPlan plot_recipe_fetch_plan(std::string_view slug, ModelId model) {
  const PlotRecipe* recipe = plot_recipe(slug);
  if (recipe == nullptr) throw ModelError::unknown_plot_recipe(std::string(slug));
  auto fields = plan_fields(*recipe);
  // Blockers are gathered for the whole recipe before throwing, so the error names each blocked
  // field and not just the first.
  std::vector<PlotRecipeBlocker> blockers;
  for (const PlotRecipeField* f : fields) {
    if (auto why = blocker_reason(*f, model)) blockers.push_back({std::move(*why), f->key, f->title});
  }
  if (!blockers.empty()) throw ModelError::unsupported_plot_recipe_model(recipe->slug, model, blocker_text(blockers));
  PlotRecipeFetchPlan plan;
  plan.product = plan_product(fields, model);
  plan.whole_file = plan_reads_whole_file(fields, model);
  // The move empties the local list, so it has to follow plan_product and plan_reads_whole_file,
  // which both read it.
  plan.fields = std::move(fields);
  plan.recipe_slug = recipe->slug;
  plan.model = model;
  return plan;
}

// Merges the patterns of the plan's fields, in field order, keeping the first of any repeats. The
// result does not depend on whole_file: a plan in which one field lacks patterns still returns
// those of the others, so the list alone does not tell whether an indexed read covers the plan.
std::vector<std::string> PlotRecipeFetchPlan::idx_patterns() const {
  std::vector<std::string> patterns;
  for (const PlotRecipeField* f : fields) {
    for (const std::string& p : f->idx_patterns) {
      if (std::find(patterns.begin(), patterns.end(), p) == patterns.end()) patterns.push_back(p);
    }
  }
  return patterns;
}

// Returns the slugs of the plans that use at least one of the given selectors, in plan order. Each
// matching plan adds its slug, so plans of one recipe for two models list it twice. An empty
// selector list matches nothing.
std::vector<std::string> recipes_depending_on(std::span<const PlotRecipeFetchPlan> plans,
                                              std::span<const ombrix_core::FieldSelector> selectors) {
  std::vector<std::string> slugs;
  for (const PlotRecipeFetchPlan& plan : plans) {
    const bool depends = std::any_of(plan.fields.begin(), plan.fields.end(), [&](const PlotRecipeField* f) {
      // Testing the optional first keeps a field without a selector from being dereferenced; it
      // simply counts as no match.
      return f->selector && std::find(selectors.begin(), selectors.end(), *f->selector) != selectors.end();
    });
    if (depends) slugs.push_back(plan.recipe_slug);
  }
  return slugs;
}

// Describes the recipe through its fill field, which must not be null; contour and barbs have no
// influence. The slug and the fill's family then choose the composition and the five codes.
ombrix_core::ProductProvenance PlotRecipe::provenance() const {
  ombrix_core::ProductProvenance p;
  p.selector = fill->selector;
  if (slug == "1h_qpf") p.composition = {2};
  if (slug == "composite_reflectivity_uh" || slug == "cloud_cover_levels" || slug == "precipitation_type") {
    p.composition = {1};
  }
  struct Codes {
    std::uint8_t a, b, c, d, e;
  };
  // The default codes, kept by a recipe that matches none of the branches below. The first
  // matching branch wins, so "1h_qpf" gets its own set even if its fill were subhourly; those two
  // sets differ in the first code alone, 1 against 0.
  Codes codes{2, 0, 0, 0, 0};
  if (slug == "1h_qpf") {
    codes = {1, 1, 1, 0, 2};
  } else if (fill->family == FieldFamily::Subhourly) {
    codes = {0, 1, 1, 0, 2};
  } else if (slug == "2m_heat_index" || slug == "2m_wind_chill" || slug == "2m_theta_e_10m_winds") {
    codes = {2, 0, 0, 0, 1};
  } else if (slug == "simulated_ir_satellite" || slug == "lightning_flash_density") {
    codes = {2, 0, 0, 1, 0};
  }
  p.code_a = codes.a;
  p.code_b = codes.b;
  p.code_c = codes.c;
  p.code_d = codes.d;
  p.code_e = codes.e;
  return p;
}

// Kind and units come from the fill, so a surface fill under a pressure contour is labelled
// "surface". Without a selector on the fill, units keeps its default value.
ombrix_core::ProductKeyMetadata PlotRecipe::product_metadata() const {
  ombrix_core::ProductKeyMetadata m;
  m.title = title;
  m.product_kind = std::string(family_label(fill->family));
  if (fill->selector) m.units = std::string(ombrix_core::canonical_unit(fill->selector->field));
  m.provenance = provenance();
  return m;
}

}  // namespace ombrix_models
