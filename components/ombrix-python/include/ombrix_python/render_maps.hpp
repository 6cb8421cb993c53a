#pragma once
// The main road of the module: one JSON request renders one model hour's maps for one or more
// domains. Light products (direct, light derived, windowed) go to the hour runner in one call;
// heavy entraining-CAPE recipes run as one derived batch per domain, pinned to the same run.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "ombrix_core/ids.hpp"
#include "ombrix_core/json_read.hpp"
#include "ombrix_products/derived/batch.hpp"
#include "ombrix_products/derived/routes.hpp"
#include "ombrix_products/non_ecape/hour.hpp"
#include "ombrix_products/places.hpp"
#include "ombrix_products/windowed/catalog.hpp"

namespace ombrix_python {

using ombrix_products::derived::ProductSourceMode;
using ombrix_products::places::PlaceLabelDensity;
using ombrix_products::shared_context::DomainSpec;

// The request as read; every member optional. Aliases in the comments.
struct RenderMapsRequestJson {
  std::optional<std::string> model;
  std::optional<std::string> date_yyyymmdd;  // also "date"
  std::optional<std::uint8_t> cycle_utc;     // also "cycle"
  std::optional<std::uint16_t> forecast_hour;  // also "forecastHour"
  std::optional<std::string> source;
  std::optional<std::string> source_mode;
  std::optional<std::string> domain;
  std::optional<std::string> region;
  std::optional<std::vector<std::string>> domains;
  std::optional<std::vector<double>> bounds;
  std::optional<std::vector<std::string>> products;
  std::optional<std::vector<std::string>> direct_recipes;
  std::optional<std::vector<std::string>> derived_recipes;
  std::optional<std::vector<std::string>> windowed_products;
  std::map<std::string, std::string> direct_product_overrides;  // null refused
  std::optional<std::string> surface_product_override;
  std::optional<std::string> pressure_product_override;
  std::optional<std::uint32_t> output_width;   // also "width"
  std::optional<std::uint32_t> output_height;  // also "height"
  std::optional<std::string> place_label_density;
  std::optional<std::string> out_dir;  // also "out"
  std::optional<std::string> cache_dir;
  std::optional<bool> use_cache;
  std::optional<bool> no_cache;
  std::optional<bool> allow_large_heavy_domain;
  std::optional<std::uint64_t> domain_jobs;
};

// The routed request: the hour runner's request plus what only the heavy batches read.
struct RenderMapsPlan {
  ombrix_products::non_ecape::NonEcapeMultiDomainRequest request;
  std::vector<std::string> heavy_derived_recipe_slugs;
  PlaceLabelDensity place_label_density = PlaceLabelDensity::MajorAndAux;
};

// The largest side of a map, in pixels; larger sides are refused before any work.
inline constexpr std::uint32_t kMaxOutputSide = 8192;

// Reader errors are ombrix_core::json::ReadError; a folder holding a NUL is ValueError.
RenderMapsRequestJson read_render_maps_request(const ombrix_core::json::Value& value);

// "0"/"off"/"none", "1"/"major", "2"/"major+aux"/"major-and-aux", "3"/"dense"/"full", after ASCII
// lower-casing and "_" turned into "-"; ValueError "unsupported place_label_density '{}'".
PlaceLabelDensity parse_place_label_density(std::string_view text);

// "canonical" or "fastest" in any ASCII case; ValueError otherwise.
ProductSourceMode parse_product_source_mode(std::string_view text);

// A windowed product by its canonical slug, a family prefix with a window suffix, or a whole-slug
// alias; ValueError "unsupported windowed product '{}'" with the normalised slug.
ombrix_products::windowed::HrrrWindowedProduct parse_windowed_product(std::string_view text);

// The product rendered when a request names none.
std::string default_render_product(ombrix_core::ModelId model);

// Appends the text unless an equal text is already in the list.
void push_unique(std::vector<std::string>& list, const std::string& text);

struct RoutedProducts {
  std::vector<std::string> direct;
  std::vector<std::string> light_derived;
  std::vector<std::string> heavy_derived;
  std::vector<ombrix_products::windowed::HrrrWindowedProduct> windowed;
};

// The request's product lists routed to the three catalogues; ValueError for an unknown product
// or windowed products of a model other than HRRR.
RoutedProducts route_requested_products(ombrix_core::ModelId model, const RenderMapsRequestJson& request);

// Every check of the request (ValueError), in order, then the plan. Nothing is written.
RenderMapsPlan build_render_maps_plan(const RenderMapsRequestJson& request);

// The heavy batches' summary object of the reply.
nlohmann::json heavy_derived_summary_value(const std::vector<std::string>& slugs,
                                           const std::vector<ombrix_products::derived::DerivedBatchReport>& reports,
                                           std::uint64_t elapsed_ms);

// Runs the plan and returns the reply object: the hour report alone, the heavy batches' reply, or
// the hour report with the heavy results merged in. RuntimeError for failed work.
nlohmann::json run_render_maps_plan(RenderMapsPlan plan);

// Checks, plans, runs and prints the reply with a two-space indent.
std::string render_maps_json_impl(const RenderMapsRequestJson& request);

// The Python entry: the text read as the request ("Invalid render-maps request: {}"), then the work.
std::string render_maps_json(std::string_view request_json);

}  // namespace ombrix_python
