/*
 * Builds the JSON document that tells an agent what the package can do: entry points, models with
 * their products, domains and the fields of each request. Models, recipes and the domain count are
 * read from the registries and catalogues at each call, so they follow those. The commands,
 * signatures and request fields are literals and must be edited by hand when the functions they
 * describe change. Small builders each make one part, and agent_capabilities_json_impl joins them.
 */
#include "ombrix_python/capabilities.hpp"

#include <nlohmann/json.hpp>

#include "ombrix_core/ids.hpp"
#include "ombrix_models/registry.hpp"
#include "ombrix_products/derived/recipe.hpp"
#include "ombrix_products/named_geometry.hpp"
#include "ombrix_products/spec/product_spec.hpp"
#include "ombrix_products/windowed/catalog.hpp"
#include "ombrix_python/render_maps.hpp"

namespace ombrix_python {
namespace {

// nlohmann::json keeps object keys in a std::map, so every object prints its
// keys in ascending byte order at every depth.
using Json = nlohmann::json;

// The lists start as explicit empty arrays because a default Json is null, and an empty list would
// otherwise print as null instead of [].
struct DerivedLists {
  Json all = Json::array();
  Json light = Json::array();
  Json heavy = Json::array();
};

// The full list comes from the supported slugs, while light and heavy come from walking the recipe
// ids. Each id lands in exactly one of the two, but nothing here checks that together they equal
// the full list.
DerivedLists derived_lists() {
  using ombrix_products::derived::DerivedRecipe;
  DerivedLists lists;
  for (const std::string& slug : ombrix_products::derived::supported_derived_recipe_slugs()) lists.all.push_back(slug);
  // The cast relies on the ids running from 0 to kCount - 1 without gaps.
  for (std::size_t i = 0; i < DerivedRecipe::kCount; ++i) {
    const DerivedRecipe recipe(static_cast<DerivedRecipe::Id>(i));
    (recipe.is_heavy() ? lists.heavy : lists.light).push_back(std::string(recipe.slug()));
  }
  return lists;
}

// Slugs are copied into strings in catalogue order.
Json windowed_slugs() {
  Json slugs = Json::array();
  for (const auto product : ombrix_products::windowed::all_windowed_products()) {
    slugs.push_back(std::string(ombrix_products::windowed::slug(product)));
  }
  return slugs;
}

// The derived lists are built once and repeated for every model, since they do not depend on it.
// The direct recipes are asked for per model.
Json model_objects() {
  const DerivedLists derived = derived_lists();
  Json models = Json::array();
  for (const ombrix_core::ModelId model : ombrix_core::ModelId::all()) {
    Json direct = Json::array();
    for (const std::string& slug : ombrix_products::spec::supported_direct_recipe_slugs(model)) direct.push_back(slug);
    // The windowed products are HRRR's alone.
    const bool first = models.empty();
    // The flag is read before this push makes the array non-empty, so the windowed slugs go to the
    // first model of ModelId::all() and the others get an empty array. Changing that order would
    // move them to another model. The key is present either way, so a reader need not test for it.
    // The two default products are looked up separately, and one need not equal the other.
    models.push_back({
        {"id", std::string(model.slug())},
        {"default_product", std::string(ombrix_models::model_spec(model).default_product)},
        {"default_render_product", default_render_product(model)},
        {"direct_recipes", std::move(direct)},
        {"derived_recipes", derived.all},
        {"light_derived_recipes", derived.light},
        {"heavy_derived_recipes", derived.heavy},
        {"windowed_products", first ? windowed_slugs() : Json::array()},
    });
  }
  return models;
}

Json entry_points() {
  // In nlohmann::json a braced list made up of pairs that start with a string becomes an object.
  // Json::array states the intent where a list is meant, whatever it holds.
  return {
      {"console_scripts",
       Json::array({{{"name", std::string(kPackageName)},
                     {"commands", Json::array({"capabilities", "list-domains", "render-maps", "render-lightning",
                                               "render-satellite", "sample-point-timeseries"})}}})},
      {"python", Json::array({"ombrix.agent_capabilities_json()", "ombrix.list_domains_json(kind=None, limit=None)",
                              "ombrix.render_maps_json(request_json)", "ombrix.render_glm_lightning_json(request_json)",
                              "ombrix.render_goes_satellite_json(request_json)",
                              "ombrix.sample_point_timeseries_json(request_json)"})},
  };
}

// The countries of the catalogue come from the basemap's admin-0 layer, so the
// count differs between installations with and without it; the document says so
// rather than give a number an agent would take as fixed.
Json domains_object() {
  // The count is taken from the catalogue at the time of the call, while the kinds are a fixed
  // list to be kept in step by hand.
  return {
      {"count", ombrix_products::named_geometry::built_in_named_geometry_catalog().assets.size()},
      {"count_depends_on",
       "the installed basemap: countries are read from its natural_earth_110m admin-0 layer, so without that "
       "layer the count holds only the built-in regions, metros and routes"},
      {"kinds", Json::array({"country", "region", "metro", "watch_area"})},
      {"lookup", "pass domain=<slug> for any built-in bounded asset, or country=<iso/name> via domain"},
  };
}

// Used by the map and point time series schemas; the satellite schema has its own wording.
constexpr std::string_view kCacheDirDescription =
    "optional shared fetch/decode cache; default ombrix_outputs/cache, or OMBRIX_CACHE_DIR when set";
// Shared by the map, lightning and satellite schemas, so the order of the four edges is stated the
// same way in each.
constexpr std::string_view kBoundsDescription = "optional [west,east,south,north] custom domain override";

// Maps each request field to a sentence for the reader. This is not a JSON Schema and checks
// nothing. The defaults are plain text, so a default changed in the code that handles the request
// must be changed here as well.
Json render_maps_schema() {
  return {
      {"model", "optional model id; default hrrr"},
      {"date_yyyymmdd", "YYYYMMDD, required"},
      {"cycle_utc", "optional integer UTC cycle; omitted means latest available for date/forecast_hour/source"},
      {"forecast_hour", "optional integer forecast hour; default 0"},
      {"source", "optional source id; default nomads"},
      {"domain", "optional built-in domain/country/metro slug; default conus"},
      {"domains", "optional list of built-in domain/country/metro slugs"},
      {"bounds", kBoundsDescription},
      {"products", "optional mixed product slugs; ombrix routes to direct, derived, or HRRR windowed products"},
      {"direct_recipes", "optional explicit direct product slugs"},
      {"derived_recipes",
       "optional explicit derived product slugs; heavy ECAPE recipes route through the canonical derived_batch "
       "ECAPE path"},
      {"windowed_products", "optional explicit HRRR windowed product slugs"},
      {"out_dir", "optional output directory"},
      {"cache_dir", kCacheDirDescription},
      {"place_label_density", "none, major, major-and-aux, or dense"},
  };
}

// No field is described as required, so by this text an empty request draws california at 1500 by
// 1300 pixels.
Json lightning_schema() {
  return {
      {"domain", "optional built-in domain/country/metro slug; default california"},
      {"bounds", kBoundsDescription},
      {"label", "optional display label for custom domains"},
      {"data_dir",
       "folder containing OR_GLM-L2-LCFA_*.nc files; default OMBRIX_GLM_DIR, QVZ_GLM_DIR, or ~/strikelab/data/glm"},
      {"out_dir", "optional output directory"},
      {"width", "optional PNG width; default 1500"},
      {"height", "optional PNG height; default 1300"},
      {"max_age_min", "recency color-ramp upper bound; default 30"},
  };
}

// The domain default differs from those of the map and lightning requests, so it cannot be shared
// with them.
Json satellite_schema() {
  return {
      {"satellite", "GOES satellite id; default goes18"},
      {"abi_product", "NOAA ABI S3 product prefix; default ABI-L2-CMIPC"},
      {"domain", "optional built-in domain slug; default pacific_southwest"},
      {"bounds", kBoundsDescription},
      {"products",
       "optional list such as goes_geocolor, goes_glm_fed_geocolor, goes_fire_temperature_rgb, goes_abi_band_13"},
      {"cache_dir", "shared raw NetCDF cache; default ombrix_outputs/cache, or OMBRIX_CACHE_DIR"},
      {"out_dir", "optional artifact output directory"},
      {"scan_lookback_hours", "latest scan discovery lookback; default 6"},
      {"glm_fetch_count", "recent GLM files for overlay products; default 90"},
  };
}

// The hours can be given in two ways: an explicit list, or a start and an end. With none of these
// fields the text promises the range from 0 to 48. Latitude and longitude are described as a pair,
// one being of no use without the other.
Json point_timeseries_schema() {
  return {
      {"model", "optional model id; default hrrr"},
      {"date_yyyymmdd", "YYYYMMDD, required"},
      {"cycle_utc", "optional integer UTC cycle; omitted means latest available for date/forecast_hours/source"},
      {"source", "optional source id; default nomads"},
      {"lat", "point latitude in degrees; use with lon"},
      {"lon", "point longitude in degrees; use with lat"},
      {"forecast_hours", "optional explicit forecast-hour list; default range forecast_hour_start..forecast_hour_end"},
      {"forecast_hour_start", "optional range start; default 0"},
      {"forecast_hour_end", "optional range end; default 48"},
      {"variables",
       "optional variables; defaults to meteogram-ready T/Td/Tw/RH/wind/gust/QPF/cloud/MSLP/VPD/HDW/fire composite"},
      {"cache_dir", kCacheDirDescription},
      {"method", "nearest or inverse-distance-4; default nearest"},
  };
}

}  // namespace

std::string agent_capabilities_json_impl() {
  // The order written here does not survive, as keys are sorted: agent_api is printed first
  // although it stands third.
  const Json document = {
      {"package", std::string(kPackageName)},
      {"version", std::string(kPackageVersion)},
      {"agent_api", "ombrix-agent-v1"},
      {"entrypoints", entry_points()},
      {"models", model_objects()},
      {"domains", domains_object()},
      {"render_maps_request_schema", render_maps_schema()},
      {"render_glm_lightning_request_schema", lightning_schema()},
      {"render_goes_satellite_request_schema", satellite_schema()},
      {"sample_point_timeseries_request_schema", point_timeseries_schema()},
  };
  // The argument is the indent in spaces per level. dump throws if a string is not valid UTF-8, so
  // slugs and descriptions must be.
  return document.dump(2);
}

}  // namespace ombrix_python
