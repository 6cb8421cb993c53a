#pragma once

// Validation, completion and measuring of cross-section requests.

#include <string_view>

#include "ombrix_python/wrf_render/cross_section_spec.hpp"

namespace ombrix_python::wrf_render::cross_section {

// Checks the request, fills its defaults and measures its path; ValueError
// (PythonError) with the first failing check's message.
spec::CrossSectionRequestMetadata normalize_cross_section_request_impl(spec::CrossSectionRequestSpec request);

void validate_lat_lon_point(std::string_view name, double lat, double lon);
void ensure_non_empty(std::string_view value, std::string_view name);

// On a sphere of radius 6370 km; degrees in.
double haversine_distance_km(double lat1, double lon1, double lat2, double lon2);
// Degrees clockwise from north in [0, 360).
double initial_bearing_deg(double lat1, double lon1, double lat2, double lon2);

}  // namespace ombrix_python::wrf_render::cross_section
