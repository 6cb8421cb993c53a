#pragma once

// Writers of the value shapes shared by the documents; each appends one
// member (name and value) at the writer's current position.

#include <string_view>

#include "ombrix_python/wrf_render/metadata.hpp"
#include "pretty_writer.hpp"

namespace ombrix_python::wrf_render::render {

void write_color(PrettyWriter& w, std::string_view name, const spec::Color& color);
void write_color_value(PrettyWriter& w, const spec::Color& color);
void write_projection(PrettyWriter& w, const spec::ProjectionDescription& projection);
void write_proj_parameters(PrettyWriter& w, std::string_view name, const spec::ProjParameters& parameters);
void write_extent_object(PrettyWriter& w, std::string_view name, const spec::ProjectedExtent& extent);
// The run of geometry members from `grid_shape` to `projected_corners`.
void write_geometry_members(PrettyWriter& w, const spec::ProjectedGeometryMetadata& meta);
// A colour scale as {"kind", ...}.
void write_scale(PrettyWriter& w, std::string_view name, const spec::ScaleSpec& scale);

}  // namespace ombrix_python::wrf_render::render
