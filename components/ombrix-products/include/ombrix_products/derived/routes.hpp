#pragma once

// Where every recipe of a derived batch gets its map from: the system's own computation, a
// native model field (exact or proxy), or nowhere (blocked), under the batch's source mode.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ombrix_core/ids.hpp"
#include "ombrix_products/derived/recipe.hpp"
#include "ombrix_products/derived/source_route.hpp"
#include "ombrix_products/thermo_native/native_thermo.hpp"

namespace ombrix_products::derived {

// Canonical: the system's own computation unless a native field is known to mean the same.
// Fastest: native fields wherever a candidate exists, nothing computed.
enum class ProductSourceMode : std::uint8_t { Canonical = 0, Fastest = 1 };

std::string_view product_source_mode_text(ProductSourceMode mode);

namespace candidate_source {
struct GribMessage {
  thermo_native::NativeThermoKind kind;
  friend bool operator==(const GribMessage&, const GribMessage&) = default;
};
// A WRF model diagnostic, read as it is.
struct WrfVariable {
  std::string name;
  friend bool operator==(const WrfVariable&, const WrfVariable&) = default;
};
// The magnitude of a WRF vector diagnostic.
struct WrfVariablePair {
  std::string u_name;
  std::string v_name;
  friend bool operator==(const WrfVariablePair&, const WrfVariablePair&) = default;
};
}  // namespace candidate_source

using NativeCandidateSource =
    std::variant<candidate_source::GribMessage, candidate_source::WrfVariable, candidate_source::WrfVariablePair>;

struct PlannedNativeDerivedCandidate {
  std::string label;
  std::string detail;
  std::string fetch_product;
  thermo_native::NativeThermoSemantics semantics = thermo_native::NativeThermoSemantics::ExactEquivalent;
  bool auto_eligible = false;
  NativeCandidateSource source;

  friend bool operator==(const PlannedNativeDerivedCandidate&, const PlannedNativeDerivedCandidate&) = default;
};

struct PlannedNativeThermoRoute {
  DerivedRecipe recipe;
  DerivedSourceRoute route = DerivedSourceRoute::NativeExact;
  PlannedNativeDerivedCandidate candidate;

  friend bool operator==(const PlannedNativeThermoRoute&, const PlannedNativeThermoRoute&) = default;
};

struct DerivedRecipeBlocker {
  std::string recipe_slug;
  std::string reason;

  friend bool operator==(const DerivedRecipeBlocker&, const DerivedRecipeBlocker&) = default;
};

// The routes of one batch; every list in request order.
struct PlannedDerivedSourceRoutes {
  std::vector<DerivedRecipe> planned_recipes;  // every recipe that gets a map (blocked ones excluded)
  std::vector<DerivedRecipe> compute_recipes;  // computed from the decoded field sets
  std::vector<DerivedRecipe> heavy_recipes;    // entraining CAPE on the cropped heavy path
  std::vector<PlannedNativeThermoRoute> native_candidates;
  std::vector<DerivedRecipeBlocker> blockers;
};

// The native quantity a recipe stands for: parcel recipes and the lifted index only.
std::optional<thermo_native::NativeThermoKind> native_thermo_kind(DerivedRecipe recipe);

// `surface_product` names the WRF dataset family (default "d612005-hist2d"); other models ignore
// it. Never fails for a list of recipes: blocked recipes become blocker records.
PlannedDerivedSourceRoutes plan_native_thermo_routes_with_surface_product(
    ombrix_core::ModelId model, std::span<const DerivedRecipe> recipes, ProductSourceMode mode,
    const std::optional<std::string>& surface_product);

}  // namespace ombrix_products::derived
