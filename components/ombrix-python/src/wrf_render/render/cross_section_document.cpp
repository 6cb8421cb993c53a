// The "cross_section_request" document: every member written, absent ones as null.
#include "member_writers.hpp"
#include "ombrix_python/wrf_render/render.hpp"

namespace ombrix_python::wrf_render::render {

namespace {

// Turns a cross-section request and its path metrics into one JSON text. The public serializer
// opens the root object, hands the request to a chain of helpers that append to the same writer,
// adds the metrics and takes the finished text. The writer's position is the only state they
// share, so call order is member order, and each helper must close what it opens before it
// returns.
void write_point(PrettyWriter& w, std::string_view name, const spec::CrossSectionPointSpec& point) {
  w.key(name).begin_object();
  w.member("lat", point.lat);
  w.member("lon", point.lon);
  w.member("label", point.label);
  w.end_object();
}

// Wraps the shared scale writer, which needs an actual scale, so that a field without one still
// gets its key.
void write_optional_scale(PrettyWriter& w, std::string_view name, const std::optional<spec::ScaleSpec>& scale) {
  if (scale) {
    write_scale(w, name, *scale);
  } else {
    w.key(name).null();
  }
}

// The key goes out before the test because both outcomes need it: the value that follows is either
// null or the style object.
void write_contour_style(PrettyWriter& w, const std::optional<spec::ContourStyle>& style) {
  w.key("style");
  if (!style) return w.null();
  w.begin_object();
  write_color(w, "color", style->color);
  w.member("width", style->width);
  w.member("labels", style->labels);
  w.member("show_extrema", style->show_extrema);
  w.end_object();
}

// Follows the same key-first pattern as the contour style, so a wind entry without a style carries
// "style": null and no default values are filled in here.
void write_wind_style(PrettyWriter& w, const std::optional<spec::WindBarbStyle>& style) {
  w.key("style");
  if (!style) return w.null();
  w.begin_object();
  // Brace initialization converts the stride to the 64-bit type and would not compile if that
  // could lose values.
  w.member("stride_x", std::uint64_t{style->stride_x});
  w.member("stride_y", std::uint64_t{style->stride_y});
  write_color(w, "color", style->color);
  w.member("width", style->width);
  w.member("length_px", style->length_px);
  w.end_object();
}

void write_optional_u32(PrettyWriter& w, std::string_view name, const std::optional<std::uint32_t>& value) {
  if (value) {
    w.member(name, *value);
  } else {
    w.key(name).null();
  }
}

// Expects the writer to be inside an open object, since it begins with a key. The sections follow
// in a fixed order, and the last end_object closes "request" itself, leaving the root open for the
// caller.
void write_request(PrettyWriter& w, const spec::CrossSectionRequestSpec& r) {
  w.key("request").begin_object();

  w.key("path").begin_object();
  write_point(w, "start", r.path.start);
  write_point(w, "end", r.path.end);
  if (r.path.sample_count) {
    w.member("sample_count", *r.path.sample_count);
  } else {
    w.key("sample_count").null();
  }
  w.end_object();

  w.key("field").begin_object();
  w.member("product_key", r.field.product_key);
  w.member("field_units", r.field.field_units);
  write_optional_scale(w, "scale", r.field.scale);
  w.end_object();

  // No contours gives an empty array, not null, so a reader can iterate over it without a check.
  // The same holds for a contour's levels.
  w.key("contours").begin_array();
  for (const auto& contour : r.contours) {
    w.begin_object();
    w.member("product_key", contour.product_key);
    w.key("levels").begin_array();
    for (const double level : contour.levels) w.number(level);
    w.end_array();
    w.member("field_units", contour.field_units);
    write_contour_style(w, contour.style);
    w.end_object();
  }
  w.end_array();

  w.key("overlay");
  if (r.overlay) {
    w.begin_object();
    w.member("product_key", r.overlay->product_key);
    // An overlay that is present has a scale by type, so this calls write_scale directly, unlike
    // the field above.
    write_scale(w, "scale", r.overlay->scale);
    w.member("field_units", r.overlay->field_units);
    w.end_object();
  } else {
    w.null();
  }

  w.key("wind");
  if (r.wind) {
    w.begin_object();
    w.member("u_product_key", r.wind->u_product_key);
    w.member("v_product_key", r.wind->v_product_key);
    w.member("field_units", r.wind->field_units);
    write_wind_style(w, r.wind->style);
    w.end_object();
  } else {
    w.null();
  }

  w.key("axis").begin_object();
  w.member("coordinate", spec::vertical_coordinate_text(r.axis.coordinate));
  w.member("top", r.axis.top);
  w.member("bottom", r.axis.bottom);
  w.member("units", r.axis.units);
  w.member("vertical_scale", r.axis.vertical_scale);
  w.end_object();

  w.key("render").begin_object();
  w.member("output_path", r.render.output_path);
  write_optional_u32(w, "width", r.render.width);
  write_optional_u32(w, "height", r.render.height);
  w.member("title", r.render.title);
  w.member("subtitle_left", r.render.subtitle_left);
  w.member("subtitle_center", r.render.subtitle_center);
  w.member("subtitle_right", r.render.subtitle_right);
  w.end_object();

  w.end_object();
}

}  // namespace

std::string serialize_pretty(const spec::CrossSectionRequestMetadata& record) {
  PrettyWriter w;
  w.begin_object();
  w.member("kind", record.kind);
  w.member("schema_version", std::uint32_t{record.schema_version});
  w.member("status", record.status);
  write_request(w, record.request);
  w.key("path_metrics").begin_object();
  // Taken from the computed metrics, separately from the request's path.sample_count, which is
  // null when the request left it out.
  w.member("sample_count", record.path_metrics.sample_count);
  w.member("great_circle_km", record.path_metrics.great_circle_km);
  w.member("initial_bearing_deg", record.path_metrics.initial_bearing_deg);
  w.end_object();
  w.end_object();
  return w.take();
}

}  // namespace ombrix_python::wrf_render::render
