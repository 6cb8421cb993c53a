#pragma once

// The document texts of the projected-map service: pretty-printed JSON written
// straight from the records, members in record order, two-space indent, no
// trailing newline, non-finite floats as null.

#include <string>

#include "ombrix_python/wrf_render/cross_section_spec.hpp"
#include "ombrix_python/wrf_render/metadata.hpp"

namespace ombrix_python::wrf_render::render {

std::string serialize_pretty(const spec::ProjectedProjectionDescription& record);
std::string serialize_pretty(const spec::ProjectedGeometryMetadata& record);
std::string serialize_pretty(const spec::ProjectedBasemapOverlayMetadata& record);
std::string serialize_pretty(const spec::CrossSectionRequestMetadata& record);

}  // namespace ombrix_python::wrf_render::render
