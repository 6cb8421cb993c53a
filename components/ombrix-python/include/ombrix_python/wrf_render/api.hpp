#pragma once

// The entry of the projected-map service below the Python binding: parsing
// the specification texts, and the description functions from specification
// text and array views to document text. Failures are PythonError.

#include <string>
#include <string_view>

#include "ombrix_core/json_read.hpp"
#include "ombrix_python/python_error.hpp"
#include "ombrix_python/wrf_render/cross_section_spec.hpp"
#include "ombrix_python/wrf_render/projection.hpp"
#include "ombrix_python/wrf_render/spec.hpp"

namespace ombrix_python::wrf_render::api {

// A bare ProjectionSpec, else one held under "projection"; ValueError
// "Invalid projection spec: {}" with the second reading's message.
spec::ProjectionSpec parse_projection_str(std::string_view text);

// Reads the whole text as one record; ValueError "Invalid {label}: {message at line L column C}".
template <typename Read>
auto parse_json_str(std::string_view text, std::string_view label, Read read)
    -> decltype(read(ombrix_core::json::Value{})) {
  try {
    return read(ombrix_core::json::parse(text));
  } catch (const ombrix_core::json::ReadError& e) {
    throw PythonError::value_error("Invalid " + std::string(label) + ": " + e.display());
  }
}

spec::RenderSpec parse_render_spec(std::string_view text);
spec::ProjectedSurfaceSpec parse_projected_surface_spec(std::string_view text);
spec::CrossSectionRequestSpec parse_cross_section_request_spec(std::string_view text);

std::string describe_projected_projection_json(std::string_view spec_json);
std::string describe_projected_geometry_json(std::string_view spec_json, const projection::StridedArrayView& lat,
                                             const projection::StridedArrayView& lon, bool include_projected_domain);
std::string build_projected_basemap_overlays_json(std::string_view spec_json, const projection::StridedArrayView& lat,
                                                  const projection::StridedArrayView& lon, bool include_geometry);
std::string normalize_cross_section_request_json(std::string_view spec_json);
// Renders the map and writes its PNG; answers the "projected_map_render" document.
std::string render_projected_map_json(std::string_view spec_json, const projection::RenderArrayViews& arrays);

}  // namespace ombrix_python::wrf_render::api
