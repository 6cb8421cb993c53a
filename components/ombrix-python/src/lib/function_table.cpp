/*
 * Describes the functions offered to Python as constant data: a name, a parameter list and a call
 * kind for each. The parameter arrays come first and the table rows refer to them, so one array
 * can serve several functions. text_signature turns a row into the signature line that Python's
 * help tools read, and find_function gets a row by its name. Nothing here is changed at run time.
 */
#include "ombrix_python/function_table.hpp"

#include <array>

namespace ombrix_python {
namespace {

// Parameter lists shared by several functions.
constexpr std::array<ParamSpec, 1> kRequestJson = {{{"request_json"}}};
// The second string is the default as Python source text, printed after the equals sign; a
// parameter without one is shown as required. Here only product can be left out.
constexpr std::array<ParamSpec, 5> kResolveUrls = {
    {{"model"}, {"date"}, {"hour"}, {"forecast_hour"}, {"product", "None"}}};
constexpr std::array<ParamSpec, 3> kLatestRun = {{{"model"}, {"date"}, {"source", "None"}}};
constexpr std::array<ParamSpec, 5> kAvailableHours = {
    {{"model"}, {"date"}, {"hour"}, {"product", "None"}, {"source", "None"}}};
constexpr std::array<ParamSpec, 7> kProbeSources = {{{"model"},
                                                     {"date"},
                                                     {"hour"},
                                                     {"forecast_hour"},
                                                     {"product", "None"},
                                                     {"source", "None"},
                                                     {"variable_patterns", "None"}}};
constexpr std::array<ParamSpec, 2> kListDomains = {{{"kind", "None"}, {"limit", "None"}}};
constexpr std::array<ParamSpec, 1> kSpecJson = {{{"spec_json"}}};
constexpr std::array<ParamSpec, 1> kSpec = {{{"spec"}}};
// The trailing true makes the parameter keyword-only, which gives the signature (spec_json, lat,
// lon, *, include_projected_domain=False).
constexpr std::array<ParamSpec, 4> kGeometryJson = {
    {{"spec_json"}, {"lat"}, {"lon"}, {"include_projected_domain", "False", true}}};
constexpr std::array<ParamSpec, 4> kGeometry = {
    {{"spec"}, {"lat"}, {"lon"}, {"include_projected_domain", "False", true}}};
// The geometry is included by default here, whereas include_projected_domain above defaults to
// False.
constexpr std::array<ParamSpec, 4> kOverlaysJson = {
    {{"spec_json"}, {"lat"}, {"lon"}, {"include_geometry", "True", true}}};
constexpr std::array<ParamSpec, 4> kOverlays = {{{"spec"}, {"lat"}, {"lon"}, {"include_geometry", "True", true}}};
// Used by both render_projected_map and render_wrf_map, so an edit changes the signature of each.
// The JSON list below differs only in its first parameter and should stay in step.
constexpr std::array<ParamSpec, 8> kRenderMap = {{{"spec"},
                                                  {"lat"},
                                                  {"lon"},
                                                  {"field"},
                                                  {"contour_field", "None"},
                                                  {"overlay_field", "None"},
                                                  {"wind_u", "None"},
                                                  {"wind_v", "None"}}};
constexpr std::array<ParamSpec, 8> kRenderMapJson = {{{"spec_json"},
                                                      {"lat"},
                                                      {"lon"},
                                                      {"field"},
                                                      {"contour_field", "None"},
                                                      {"overlay_field", "None"},
                                                      {"wind_u", "None"},
                                                      {"wind_v", "None"}}};
constexpr std::array<ParamSpec, 2> kSoundingColumn = {{{"column"}, {"output_path"}}};
constexpr std::array<ParamSpec, 2> kSoundingColumnJson = {{{"column_json"}, {"output_path"}}};

constexpr std::span<const ParamSpec> kNone{};

// Rows with kNone use NoArguments and rows with a parameter list use FastCall; keep the two
// columns matched. The count is part of the type: a row too many does not compile, while a row too
// few leaves a blank entry at the end, so change 29 together with the rows.
constexpr std::array<FunctionSpec, 29> kTable = {{
    {"workspace_name", kNone, CallKind::NoArguments},
    {"list_models_json", kNone, CallKind::NoArguments},
    {"resolve_urls_json", kResolveUrls, CallKind::FastCall},
    {"latest_run_json", kLatestRun, CallKind::FastCall},
    {"available_forecast_hours_json", kAvailableHours, CallKind::FastCall},
    {"probe_sources_json", kProbeSources, CallKind::FastCall},
    {"agent_capabilities_json", kNone, CallKind::NoArguments},
    {"list_domains_json", kListDomains, CallKind::FastCall},
    {"render_maps_json", kRequestJson, CallKind::FastCall},
    {"render_glm_lightning_json", kRequestJson, CallKind::FastCall},
    {"render_goes_satellite_json", kRequestJson, CallKind::FastCall},
    {"sample_point_timeseries_json", kRequestJson, CallKind::FastCall},
    {"warm_point_timeseries_store_json", kRequestJson, CallKind::FastCall},
    {"sample_point_timeseries_store_json", kRequestJson, CallKind::FastCall},
    {"cli_main", kNone, CallKind::NoArguments},
    {"describe_projected_projection_json", kSpecJson, CallKind::FastCall},
    {"describe_projected_projection", kSpec, CallKind::FastCall},
    {"describe_projected_geometry_json", kGeometryJson, CallKind::FastCall},
    {"describe_projected_geometry", kGeometry, CallKind::FastCall},
    {"build_projected_basemap_overlays_json", kOverlaysJson, CallKind::FastCall},
    {"build_projected_basemap_overlays", kOverlays, CallKind::FastCall},
    {"normalize_cross_section_request_json", kSpecJson, CallKind::FastCall},
    {"normalize_cross_section_request", kSpec, CallKind::FastCall},
    {"render_projected_map", kRenderMap, CallKind::FastCall},
    {"render_projected_map_json", kRenderMapJson, CallKind::FastCall},
    {"render_wrf_map", kRenderMap, CallKind::FastCall},
    {"render_wrf_map_json", kRenderMapJson, CallKind::FastCall},
    {"render_sounding_column", kSoundingColumn, CallKind::FastCall},
    {"render_sounding_column_json", kSoundingColumnJson, CallKind::FastCall},
}};

}  // namespace

// Builds text such as "list_domains_json(kind=None, limit=None)" followed by the end marker. The
// parameters appear in array order.
std::string FunctionSpec::text_signature() const {
  std::string out(name);
  out += '(';
  bool first = true;
  bool star_written = false;
  for (const ParamSpec& p : params) {
    if (!first) out += ", ";
    first = false;
    // Python allows one bare star, and each parameter after it is keyword-only. It is therefore
    // written once, before the first such parameter, and keyword-only entries must stand last in
    // their array.
    if (p.keyword_only && !star_written) {
      out += "*, ";
      star_written = true;
    }
    out += p.name;
    if (!p.required()) {
      out += '=';
      out += p.default_text;
    }
  }
  // CPython looks for this exact ending in a built-in's docstring to split the signature from the
  // help text; with other spacing the signature would show up as plain documentation.
  out += ")\n--\n\n";
  return out;
}

// The span views a table with static storage, so it stays valid for the life of the program.
std::span<const FunctionSpec> function_table() { return kTable; }

// Matches the exact name, case included, by a walk through the table. The pointer leads into the
// table, so the caller must not free it; an unknown name gives nullptr.
const FunctionSpec* find_function(std::string_view name) {
  for (const FunctionSpec& f : kTable) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

}  // namespace ombrix_python
