// From specification text to document text: parse, check the arrays, run the
// service, write the document, in that order (the first failure ends the call).
#include "ombrix_python/wrf_render/api.hpp"

#include "ombrix_python/wrf_render/cross_section.hpp"
#include "ombrix_python/wrf_render/render.hpp"

namespace ombrix_python::wrf_render::api {

// Accepts two forms: the bare projection record, or a holder around it. Text that is not JSON
// fails the first attempt too and is parsed again below, so its error carries the "projection
// spec" wording. Exceptions other than ReadError are not caught and leave at once.
spec::ProjectionSpec parse_projection_str(std::string_view text) {
  try {
    return spec::read_projection_spec(ombrix_core::json::parse(text));
  } catch (const ombrix_core::json::ReadError&) {
    // Not a bare record: the holder reading decides, and its message is the one reported.
  }
  return parse_json_str(text, "projection spec", spec::read_projection_spec_holder);
}

spec::RenderSpec parse_render_spec(std::string_view text) {
  return parse_json_str(text, "projected map render spec", spec::read_render_spec);
}

spec::ProjectedSurfaceSpec parse_projected_surface_spec(std::string_view text) {
  return parse_json_str(text, "projected surface spec", spec::read_projected_surface_spec);
}

spec::CrossSectionRequestSpec parse_cross_section_request_spec(std::string_view text) {
  return parse_json_str(text, "cross-section request spec", spec::read_cross_section_request_spec);
}

std::string describe_projected_projection_json(std::string_view spec_json) {
  return render::serialize_pretty(projection::projection_description(parse_projection_str(spec_json)));
}

// The specification is read before the arrays are touched, so when both are bad the caller hears
// about the specification. The extracted arrays are named locals, which keeps them alive while the
// description is built and serialised.
std::string describe_projected_geometry_json(std::string_view spec_json, const projection::StridedArrayView& lat,
                                             const projection::StridedArrayView& lon, bool include_projected_domain) {
  const auto spec = parse_projected_surface_spec(spec_json);
  const auto [lat_data, lon_data] = projection::extract_lat_lon_arrays(lat, lon);
  return render::serialize_pretty(projection::geometry_description(spec, lat_data, lon_data, include_projected_domain));
}

// Same path as the geometry description, but the flag here adds the geometry to the overlays.
std::string build_projected_basemap_overlays_json(std::string_view spec_json, const projection::StridedArrayView& lat,
                                                  const projection::StridedArrayView& lon, bool include_geometry) {
  const auto spec = parse_projected_surface_spec(spec_json);
  const auto [lat_data, lon_data] = projection::extract_lat_lon_arrays(lat, lon);
  return render::serialize_pretty(
      projection::projected_overlay_description(spec, lat_data, lon_data, include_geometry));
}

// Needs no arrays: the request is parsed, normalised and written back as JSON.
std::string normalize_cross_section_request_json(std::string_view spec_json) {
  return render::serialize_pretty(
      cross_section::normalize_cross_section_request_impl(parse_cross_section_request_spec(spec_json)));
}

std::string render_projected_map_json(std::string_view spec_json, const projection::RenderArrayViews& arrays) {
  auto spec = parse_render_spec(spec_json);
  // Runs before the arrays are extracted, so a specification that cannot be rendered is refused
  // without that work.
  render::check_render_spec(spec);
  auto extracted = projection::extract_projected_render_arrays(arrays);
  // Both values are handed over by move to spare copying the arrays, so neither may be read after
  // this call.
  return render::serialize_pretty(render::render_projected_map_impl(std::move(spec), std::move(extracted)));
}

}  // namespace ombrix_python::wrf_render::api
