// Source routing of derived recipes under the two source modes.

#include "ombrix_products/derived/routes.hpp"

#include <algorithm>

#include "fmt/format.h"
#include "ombrix_core/text.hpp"

namespace ombrix_products::derived {
namespace {

using ombrix_core::ModelId;
using thermo_native::NativeThermoKind;
using thermo_native::NativeThermoSemantics;

// Stands in when the caller names no surface product. It passes is_wrf_diagnostics_product, so by
// default the recipes in the table below get the blocker that names their variables.
constexpr std::string_view kDefaultWrfSurfaceProduct = "d612005-hist2d";

// The model diagnostics a WRF/GDEX dataset carries for some recipes (a vector pair is drawn as
// its magnitude).
struct WrfDiagnostic {
  DerivedRecipe::Id recipe;
  // Only quoted in the blocker text; nothing here splits the pair at the slash or looks the names
  // up.
  std::string_view variables;
};

// A recipe without a row, such as LiftedIndex, is treated as having no diagnostic and gets the
// general blocker in fastest mode.
constexpr WrfDiagnostic kWrfDiagnostics[] = {
    {DerivedRecipe::Sbcape, "SBCAPE"},         {DerivedRecipe::Sbcin, "SBCINH"},
    {DerivedRecipe::Sblcl, "SBLCL"},           {DerivedRecipe::Mlcape, "MLCAPE"},
    {DerivedRecipe::Mlcin, "MLCINH"},          {DerivedRecipe::Mucape, "MUCAPE"},
    {DerivedRecipe::Mucin, "MUCINH"},          {DerivedRecipe::BulkShear01km, "USHR1/VSHR1"},
    {DerivedRecipe::BulkShear06km, "USHR6/VSHR6"}, {DerivedRecipe::Srh01km, "SRH01"},
    {DerivedRecipe::Srh03km, "SRH03"},
};

// Compares characters directly, so the result doesn't depend on the locale and a negative char is
// harmless, which std::isdigit doesn't promise.
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// "d<digits>-hist2d", "d<digits>-future2d" or "d<digits>-d<two digits>" after lower-casing and
// turning underscores into hyphens: the two-dimensional diagnostics files of a WRF/GDEX dataset.
bool is_wrf_diagnostics_product(std::string_view product) {
  // For example, "D612005_HIST2D" becomes "d612005-hist2d", which splits into the dataset
  // "d612005" and the family "hist2d". The views taken below point into this local string, so they
  // must not leave the function.
  std::string text = ombrix_core::ascii_lower(product);
  std::replace(text.begin(), text.end(), '_', '-');
  // The split is at the first hyphen, so any later one stays in the family and makes it fail the
  // tests below.
  const auto dash = text.find('-');
  if (dash == std::string::npos) return false;
  const std::string_view dataset = std::string_view(text).substr(0, dash);
  const std::string_view family = std::string_view(text).substr(dash + 1);
  // A lone "d" is refused here; otherwise the digit loop would have nothing to check and would let
  // it pass.
  if (dataset.size() < 2 || dataset.front() != 'd') return false;
  for (char c : dataset.substr(1)) {
    if (!is_ascii_digit(c)) return false;
  }
  if (family == "hist2d" || family == "future2d") return true;
  // "d01" is accepted, while "d1" and "d001" fail on length.
  return family.size() == 3 && family[0] == 'd' && is_ascii_digit(family[1]) && is_ascii_digit(family[2]);
}

// The pointer refers to the static table, so it stays valid; null means the recipe has no row.
const WrfDiagnostic* wrf_diagnostic(DerivedRecipe recipe) {
  for (const auto& row : kWrfDiagnostics) {
    if (row.recipe == recipe.id) return &row;
  }
  return nullptr;
}

// Empty when the recipe has no native kind or when the model has no spec for that kind. The spec's
// texts are copied into the candidate, which therefore owns its strings.
std::optional<PlannedNativeDerivedCandidate> grib_candidate(ModelId model, DerivedRecipe recipe) {
  const auto kind = native_thermo_kind(recipe);
  if (!kind) return std::nullopt;
  const auto spec = thermo_native::candidate_spec(model, *kind);
  if (!spec) return std::nullopt;
  return PlannedNativeDerivedCandidate{std::string(spec->label), std::string(spec->detail),
                                       std::string(spec->fetch_product), spec->semantics, spec->auto_eligible,
                                       candidate_source::GribMessage{*kind}};
}

DerivedRecipeBlocker no_fast_route(DerivedRecipe recipe) {
  return {std::string(recipe.slug()),
          fmt::format("recipe '{}' has no fast native/cheap route; fastest mode will not fall back to "
                      "canonical-derived compute",
                      recipe.slug())};
}

// Any semantics other than ExactEquivalent counts as a proxy.
DerivedSourceRoute route_of(const PlannedNativeDerivedCandidate& candidate) {
  return candidate.semantics == NativeThermoSemantics::ExactEquivalent ? DerivedSourceRoute::NativeExact
                                                                       : DerivedSourceRoute::NativeProxy;
}

}  // namespace

std::string_view product_source_mode_text(ProductSourceMode mode) {
  return mode == ProductSourceMode::Canonical ? "canonical" : "fastest";
}

std::optional<NativeThermoKind> native_thermo_kind(DerivedRecipe recipe) {
  // The cast relies on the parcel recipes having the same numbers as their NativeThermoKind
  // values. Reordering either side would still compile but would pair recipes with the wrong
  // native field.
  if (recipe.is_parcel()) return static_cast<NativeThermoKind>(recipe.index());
  if (recipe == DerivedRecipe::LiftedIndex) return NativeThermoKind::SurfaceLiftedIndex;
  return std::nullopt;
}

// Each recipe either joins planned_recipes and exactly one of the heavy, compute or native lists,
// or gets one blocker. Canonical mode adds no blockers. Input order is kept within each list, and
// a recipe given twice is planned twice.
PlannedDerivedSourceRoutes plan_native_thermo_routes_with_surface_product(
    ModelId model, std::span<const DerivedRecipe> recipes, ProductSourceMode mode,
    const std::optional<std::string>& surface_product) {
  PlannedDerivedSourceRoutes routes;
  const bool fastest = mode == ProductSourceMode::Fastest;
  for (const DerivedRecipe recipe : recipes) {
    // Tested before the model, so a heavy recipe gets the same treatment and the same blocker text
    // for every model.
    if (recipe.is_heavy()) {
      if (fastest) {
        routes.blockers.push_back(
            {std::string(recipe.slug()),
             fmt::format("recipe '{}' uses the cropped heavy ECAPE path; fastest mode will not fall back to "
                         "canonical-derived compute",
                         recipe.slug())});
      } else {
        routes.planned_recipes.push_back(recipe);
        routes.heavy_recipes.push_back(recipe);
      }
      continue;
    }

    // WRF/GDEX diagnostics live in NetCDF variables, which this build does not read: planning
    // such a route would fetch a file only for the batch to fail on it. The recipe is routed as
    // having no native candidate, and in fastest mode its blocker says why.
    if (model == ModelId::WrfGdex) {
      const std::string product = surface_product.value_or(std::string(kDefaultWrfSurfaceProduct));
      // The row only selects the wording of the fastest-mode blocker; in canonical mode the recipe
      // is computed whether or not a row is found.
      const WrfDiagnostic* row = is_wrf_diagnostics_product(product) ? wrf_diagnostic(recipe) : nullptr;
      if (!fastest) {
        routes.planned_recipes.push_back(recipe);
        routes.compute_recipes.push_back(recipe);
      } else if (row != nullptr) {
        routes.blockers.push_back(
            {std::string(recipe.slug()),
             fmt::format("recipe '{}' has a WRF/GDEX native diagnostic ({} in '{}'), but this build does not read "
                         "WRF/GDEX dataset variables; fastest mode will not fall back to canonical-derived compute",
                         recipe.slug(), row->variables, product)});
      } else {
        routes.blockers.push_back(no_fast_route(recipe));
      }
      continue;
    }

    std::optional<PlannedNativeDerivedCandidate> candidate = grib_candidate(model, recipe);
    // Canonical mode keeps a native candidate only for Gfs with exact semantics. A Gfs proxy, or
    // an exact match from another model, is dropped and the recipe goes to compute. Fastest mode
    // keeps both exact and proxy candidates.
    if (!fastest && candidate &&
        !(model == ModelId::Gfs && candidate->semantics == NativeThermoSemantics::ExactEquivalent)) {
      candidate.reset();
    }
    if (candidate) {
      routes.planned_recipes.push_back(recipe);
      // The route is read before the next line moves the candidate into the list.
      const DerivedSourceRoute route = route_of(*candidate);
      routes.native_candidates.push_back({recipe, route, std::move(*candidate)});
    } else if (!fastest) {
      routes.planned_recipes.push_back(recipe);
      routes.compute_recipes.push_back(recipe);
    } else {
      // Reached only in fastest mode with no candidate.
      routes.blockers.push_back(no_fast_route(recipe));
    }
  }
  return routes;
}

}  // namespace ombrix_products::derived
