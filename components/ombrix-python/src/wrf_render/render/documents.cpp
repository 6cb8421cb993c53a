// The "projected_projection", "projected_geometry",
// "projected_basemap_overlays" and "projected_map_render" documents.
#include <span>

#include "member_writers.hpp"
#include "ombrix_python/wrf_render/render.hpp"

namespace ombrix_python::wrf_render::render {

namespace {

// Builds four JSON documents, each by an overload that creates its own writer, fills one root
// object and takes the text at the end. Members common to several documents come from the shared
// writers, while the helpers here add coordinate lists and basemap shapes. Optional blocks are
// left out entirely when absent, so a reader must test for the key instead of for null. Member
// order is simply the order of the calls.
void write_points(PrettyWriter& w, const std::vector<ombrix_render::request::XY>& points) {
  w.begin_array();
  for (const auto& [x, y] : points) {
    w.begin_array();
    w.number(x);
    w.number(y);
    w.end_array();
  }
  w.end_array();
}

// Writes the name as well as the array, unlike write_points, which writes a bare value so that it
// can also serve as an array element.
void write_numbers(PrettyWriter& w, std::string_view name, std::span<const double> values) {
  w.key(name).begin_array();
  for (const double v : values) w.number(v);
  w.end_array();
}

void write_line_overlays(PrettyWriter& w, const std::vector<ombrix_render::request::ProjectedLineOverlay>& lines) {
  w.key("line_overlays").begin_array();
  for (const auto& line : lines) {
    w.begin_object();
    // write_points adds no key of its own, so the name has to be written just before it.
    w.key("points");
    write_points(w, line.points);
    write_color(w, "color", line.color);
    w.member("width", line.width);
    w.member("role", ombrix_render::request::line_role_text(line.role));
    w.end_object();
  }
  w.end_array();
}

void write_polygon_fills(PrettyWriter& w, const std::vector<ombrix_render::request::ProjectedPolygonFill>& fills) {
  w.key("polygon_fills").begin_array();
  for (const auto& fill : fills) {
    w.begin_object();
    // Nests three deep: an array of rings, each an array of points, each an [x, y] pair. A fill
    // with two rings therefore gives two inner arrays, and one without rings gives an empty array.
    w.key("rings").begin_array();
    for (const auto& ring : fill.rings) write_points(w, ring);
    w.end_array();
    write_color(w, "color", fill.color);
    w.member("role", ombrix_render::request::polygon_role_text(fill.role));
    w.end_object();
  }
  w.end_array();
}

}  // namespace

std::string serialize_pretty(const spec::ProjectedProjectionDescription& record) {
  PrettyWriter w;
  w.begin_object();
  w.member("kind", record.kind);
  w.member("schema_version", record.schema_version);
  write_proj_parameters(w, "projection_info", record.projection_info);
  write_projection(w, record.projection);
  w.end_object();
  return w.take();
}

// The geometry members land directly in the root object, between the header and the optional
// domain, because write_geometry_members opens no object around them.
std::string serialize_pretty(const spec::ProjectedGeometryMetadata& record) {
  PrettyWriter w;
  w.begin_object();
  w.member("kind", record.kind);
  w.member("schema_version", record.schema_version);
  write_geometry_members(w, record);
  if (record.projected_domain) {
    const auto& domain = *record.projected_domain;
    w.key("projected_domain").begin_object();
    write_numbers(w, "x", domain.x);
    write_numbers(w, "y", domain.y);
    // The braces fill the extent by position, as x_min, x_max, y_min, y_max. All four are numbers,
    // so a swapped pair would compile and mislabel the bounds.
    write_extent_object(w, "extent", {domain.x_min, domain.x_max, domain.y_min, domain.y_max});
    w.end_object();
  }
  w.end_object();
  return w.take();
}

std::string serialize_pretty(const spec::ProjectedBasemapOverlayMetadata& record) {
  PrettyWriter w;
  w.begin_object();
  // Kind and schema version live in the nested geometry record, which therefore has to carry the
  // values meant for this document.
  w.member("kind", record.geometry.kind);
  w.member("schema_version", record.geometry.schema_version);
  w.member("basemap_style", spec::basemap_style_text(record.basemap_style));
  write_geometry_members(w, record.geometry);
  // The counts are written unconditionally, so the totals remain available when the shapes
  // themselves are left out below.
  w.key("counts").begin_object();
  w.member("line_overlays", std::uint64_t{record.counts.line_overlays});
  w.member("line_points", std::uint64_t{record.counts.line_points});
  w.member("polygon_fills", std::uint64_t{record.counts.polygon_fills});
  w.member("polygon_rings", std::uint64_t{record.counts.polygon_rings});
  w.member("polygon_points", std::uint64_t{record.counts.polygon_points});
  w.end_object();
  // Presence, not size, decides: a list that is present but empty still produces its key with an
  // empty array.
  if (record.line_overlays) write_line_overlays(w, *record.line_overlays);
  if (record.polygon_fills) write_polygon_fills(w, *record.polygon_fills);
  w.end_object();
  return w.take();
}

std::string serialize_pretty(const spec::ProjectedMapRenderMetadata& record) {
  PrettyWriter w;
  w.begin_object();
  w.member("kind", record.geometry.kind);
  w.member("schema_version", record.geometry.schema_version);
  w.member("output_path", record.output_path);
  // Appends its members to the root after output_path; "layers" then follows as an object of its
  // own.
  write_geometry_members(w, record.geometry);
  w.key("layers").begin_object();
  w.member("basemap_style", spec::basemap_style_text(record.layers.basemap_style));
  w.member("contours", record.layers.contours);
  w.member("overlay_fill", record.layers.overlay_fill);
  w.member("wind_barbs", record.layers.wind_barbs);
  w.end_object();
  w.end_object();
  return w.take();
}

}  // namespace ombrix_python::wrf_render::render
