/*
 * Turns the plot recipes of the model catalogue into product specs for the direct lane. Each
 * recipe gets its slug, title, aliases, identity metadata and, where one is known, a renderer key.
 * Recipes whose slugs appear in the legacy alias table are left out of the direct list, because
 * other lanes provide those products. The per-model list then keeps only the slugs for which a
 * fetch plan can be made.
 */
#include "ombrix_products/spec/product_spec.hpp"

#include <algorithm>
#include <array>

#include "ombrix_models/error.hpp"

namespace ombrix_products::spec {

namespace {

// Indexed by the numeric value of PlotRenderStyle, so the order must follow the enum. A new style
// needs its key at the same position; a key left off the end would compile as an empty string.
constexpr std::array<std::string_view, kPlotRenderStyleCount> kRendererKeys = {
    "weather_cape",       "weather_cin",         "weather_reflectivity",
    "weather_uh",         "weather_temperature", "weather_dewpoint",
    "weather_rh",         "weather_winds",       "weather_height",
    "weather_pressure",   "weather_wind_gust",   "weather_cloud_cover",
    "weather_precipitable_water", "weather_qpf", "weather_categorical",
    "weather_visibility", "weather_radar_reflectivity", "weather_satellite",
    "weather_lightning",  "weather_vorticity",   "weather_stp",
    "weather_scp",        "weather_ehi",
};

constexpr std::string_view kDerivedNote =
    "Legacy plot-recipe slug from the big list. HRRR support lives in the derived lane, not as a native/direct GRIB "
    "recipe.";
constexpr std::string_view kWindowedNote =
    "Legacy plot-recipe slug from the big list. The honest HRRR implementation is the 1-hour windowed APCP product; "
    "alias wiring belongs in the windowed lane rather than a fake native/direct recipe.";

constexpr std::string_view kPanelRendererKey = "weather_panel_grid";

// The two recipes drawn as panel grids of their component recipes, with their descriptions.
std::optional<std::string_view> composite_note(std::string_view slug) {
  // These slugs must equal the recipe slugs exactly; a match also switches the spec to the panel
  // renderer.
  if (slug == "cloud_cover_levels") {
    return "Rendered as an honest HRRR direct composite panel over low, middle, and high cloud-cover component fields";
  }
  if (slug == "precipitation_type") {
    return "Rendered as an honest HRRR direct composite panel over categorical rain, freezing-rain, ice-pellet, and "
           "snow phase flags";
  }
  return std::nullopt;
}

// A row counts only if both its lane and its replacement slug match. For "heat_index_2m" in the
// Derived lane the result is the one alias "2m_heat_index"; the same slug in another lane gives an
// empty list.
std::vector<ProductAliasSpec> aliases_for(std::string_view slug, ProductLane lane) {
  std::vector<ProductAliasSpec> aliases;
  for (const LegacyAliasRow& row : legacy_alias_table()) {
    if (row.lane != lane || row.replacing_product != slug) continue;
    const std::string_view note = row.lane == ProductLane::Windowed ? kWindowedNote : kDerivedNote;
    aliases.push_back({std::string(row.legacy_slug), row.lane, std::string(row.legacy_slug),
                       std::string(row.legacy_title), std::string(note)});
  }
  return aliases;
}

}  // namespace

std::optional<PlotRenderStyle> plot_render_style(std::uint8_t byte) {
  // The range check must come before the cast, as the byte comes from recipe data. The count
  // itself is already out of range, since styles are numbered from 0.
  if (byte >= kPlotRenderStyleCount) return std::nullopt;
  return static_cast<PlotRenderStyle>(byte);
}

// at() throws std::out_of_range for a value beyond the table instead of reading past it.
std::string_view renderer_key(PlotRenderStyle style) { return kRendererKeys.at(static_cast<std::size_t>(style)); }

const std::vector<LegacyAliasRow>& legacy_alias_table() {
  // Built once on the first call and kept until the program ends, so callers may hold the
  // reference.
  static const std::vector<LegacyAliasRow> table = {
      {"2m_theta_e_10m_winds", "2m AGL Theta-e / 10m Winds", "theta_e_2m_10m_winds", ProductLane::Derived},
      {"2m_heat_index", "2m AGL Heat Index", "heat_index_2m", ProductLane::Derived},
      {"2m_wind_chill", "2m AGL Wind Chill", "wind_chill_2m", ProductLane::Derived},
      {"1h_qpf", "1h QPF", "qpf_1h", ProductLane::Windowed},
  };
  return table;
}

// Compares with the legacy slug, not the replacement: "1h_qpf" is a match, "qpf_1h" is not.
bool is_legacy_direct_slug(std::string_view slug) {
  const auto& table = legacy_alias_table();
  return std::any_of(table.begin(), table.end(), [&](const LegacyAliasRow& row) { return row.legacy_slug == slug; });
}

ProductSpec direct_product_spec(const ombrix_models::PlotRecipe& recipe) {
  ProductSpec spec;
  spec.slug = recipe.slug;
  spec.lane = ProductLane::Direct;
  spec.canonical_slug = recipe.slug;
  spec.title = recipe.title;
  spec.aliases = aliases_for(recipe.slug, spec.lane);

  ombrix_core::ProductKeyMetadata metadata = recipe.product_metadata();
  ombrix_core::CanonicalProductIdentity identity{recipe.slug, {}};
  // An alias equal to the product's own slug, or already in the list, is skipped, so the parts
  // hold no repeats.
  for (const ProductAliasSpec& alias : spec.aliases) {
    const bool seen = std::find(identity.parts.begin(), identity.parts.end(), alias.slug) != identity.parts.end();
    if (alias.slug != spec.slug && !seen) identity.parts.push_back(alias.slug);
  }
  // Replaces whatever identity the recipe's metadata carried; its other fields are kept.
  metadata.identity = std::move(identity);
  spec.metadata = std::move(metadata);

  // The panel check goes first, so a composite recipe ignores its own render style. If the style
  // byte is out of range too, the renderer key is left unset and no error is raised.
  if (const auto note = composite_note(recipe.slug)) {
    spec.renderer_key = std::string(kPanelRendererKey);
    spec.notes.emplace_back(*note);
  } else if (const auto style = plot_render_style(recipe.render_style)) {
    spec.renderer_key = std::string(renderer_key(*style));
  }
  return spec;
}

std::vector<ProductSpec> direct_product_specs() {
  std::vector<ProductSpec> specs;
  for (const ombrix_models::PlotRecipe& recipe : ombrix_models::plot_recipes()) {
    if (!is_legacy_direct_slug(recipe.slug)) specs.push_back(direct_product_spec(recipe));
  }
  return specs;
}

// Support is tested by trying to make a fetch plan and discarding it. Only ModelError means
// unsupported; any other exception reaches the caller.
std::vector<std::string> supported_direct_recipe_slugs(ombrix_core::ModelId model) {
  std::vector<std::string> slugs;
  for (ProductSpec& spec : direct_product_specs()) {
    try {
      (void)ombrix_models::plot_recipe_fetch_plan(spec.canonical_slug, model);
    } catch (const ombrix_models::ModelError&) {
      continue;  // the model cannot supply it: not offered
    }
    // The slug can be moved because the specs are temporaries of this loop, and the plan above
    // reads canonical_slug instead.
    slugs.push_back(std::move(spec.slug));
  }
  return slugs;
}

}  // namespace ombrix_products::spec
