#pragma once

// The bodies of the module functions. Each returns a new reference or throws;
// the boundary turns what it throws into the Python exception.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string_view>

#include "call_arguments.hpp"

namespace ombrix_module {

using NoArgumentsBody = PyObject* (*)();
using FastCallBody = PyObject* (*)(const CallArguments&);

// The work behind one function of the table; exactly one body is set, matching
// the function's calling kind. A table function without an implementation is
// not registered.
struct Implementation {
  std::string_view name;
  NoArgumentsBody no_arguments = nullptr;
  FastCallBody fast_call = nullptr;
};

// A Python str holding the UTF-8 text.
PyObject* to_python_str(std::string_view text);

// Model catalogue queries.
PyObject* workspace_name_body();
PyObject* list_models_json_body();
PyObject* resolve_urls_json_body(const CallArguments& args);

// Archive queries: latest run, forecast hours, source probes.
PyObject* latest_run_json_body(const CallArguments& args);
PyObject* available_forecast_hours_json_body(const CallArguments& args);
PyObject* probe_sources_json_body(const CallArguments& args);

// Projected-map service: descriptions of projections, geometry, basemap
// overlays and cross-section requests.
PyObject* describe_projected_projection_json_body(const CallArguments& args);
PyObject* describe_projected_projection_body(const CallArguments& args);
PyObject* describe_projected_geometry_json_body(const CallArguments& args);
PyObject* describe_projected_geometry_body(const CallArguments& args);
PyObject* build_projected_basemap_overlays_json_body(const CallArguments& args);
PyObject* build_projected_basemap_overlays_body(const CallArguments& args);
PyObject* normalize_cross_section_request_json_body(const CallArguments& args);
PyObject* normalize_cross_section_request_body(const CallArguments& args);
// render_projected_map and render_wrf_map are one operation under two names, as are their _json forms.
PyObject* render_projected_map_body(const CallArguments& args);
PyObject* render_projected_map_json_body(const CallArguments& args);

// One model hour's maps for one or more domains.
PyObject* render_maps_json_body(const CallArguments& args);

// The named domains of the geometry catalogue.
PyObject* list_domains_json_body(const CallArguments& args);

// Point time series: sampled from the model files, or from a warmed grid store.
PyObject* sample_point_timeseries_json_body(const CallArguments& args);
PyObject* warm_point_timeseries_store_json_body(const CallArguments& args);
PyObject* sample_point_timeseries_store_json_body(const CallArguments& args);

// The full sounding sheet of one column.
PyObject* render_sounding_column_body(const CallArguments& args);
PyObject* render_sounding_column_json_body(const CallArguments& args);

// GLM lightning map of a domain from a local folder of GLM files.
PyObject* render_glm_lightning_json_body(const CallArguments& args);
// GOES-R imagery of a domain from the newest complete scan in the archive.
PyObject* render_goes_satellite_json_body(const CallArguments& args);

// The capabilities document and the agent command line.
PyObject* agent_capabilities_json_body();
PyObject* cli_main_body();

}  // namespace ombrix_module
