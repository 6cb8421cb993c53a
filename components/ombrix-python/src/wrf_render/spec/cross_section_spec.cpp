// The cross-section request records in their JSON forms: objects by member
// name, or arrays of the members in order that may stop after the last
// required member.
#include <array>

#include "json_forms.hpp"
#include "ombrix_python/request_paths.hpp"
#include "ombrix_python/wrf_render/cross_section_spec.hpp"

namespace ombrix_python::wrf_render::spec {

namespace json = ombrix_core::json;

namespace {

// The order must match the enumerators of CrossSectionVerticalCoordinate: read_axis casts an index
// into this table to the enumeration, and vertical_coordinate_text goes the other way.
constexpr std::array<std::string_view, 3> kCoordinateNames = {"pressure", "height", "altitude"};

// In this and the following tables a position serves three ends: the place in the array form, the
// case number in the reader's switch, and, for the leading entries, being required. Moving an
// entry means changing the switch and perhaps the count passed to read_record.
constexpr std::array<json::FieldSpec, 7> kRequestFields = {
    {{"path"}, {"field"}, {"contours"}, {"overlay"}, {"wind"}, {"axis"}, {"render"}}};
constexpr std::array<json::FieldSpec, 3> kPathFields = {{{"start"}, {"end"}, {"sample_count"}}};
constexpr std::array<json::FieldSpec, 3> kPointFields = {{{"lat"}, {"lon"}, {"label"}}};
constexpr std::array<json::FieldSpec, 3> kFieldFields = {{{"product_key"}, {"field_units"}, {"scale"}}};
constexpr std::array<json::FieldSpec, 4> kContourFields = {{{"product_key"}, {"levels"}, {"field_units"}, {"style"}}};
// The scale is required here and so stands before the units, unlike in kFieldFields, where it is
// optional and comes last.
constexpr std::array<json::FieldSpec, 3> kOverlayFields = {{{"product_key"}, {"scale"}, {"field_units"}}};
constexpr std::array<json::FieldSpec, 4> kWindFields = {
    {{"u_product_key"}, {"v_product_key"}, {"field_units"}, {"style"}}};
constexpr std::array<json::FieldSpec, 5> kAxisFields = {
    {{"coordinate"}, {"top"}, {"bottom"}, {"units"}, {"vertical_scale"}}};
constexpr std::array<json::FieldSpec, 7> kRenderFields = {{{"output_path"},
                                                           {"width"},
                                                           {"height"},
                                                           {"title"},
                                                           {"subtitle_left"},
                                                           {"subtitle_center"},
                                                           {"subtitle_right"}}};

template <typename Read>
auto optional_of(const json::Value& value, Read read) {
  // read_optional takes a pointer; the value is always present here, since only members that were
  // given are visited.
  return json::read_optional(&value, read);
}

// Reads a record whose first `required` members must be given: decodes the
// members present in text order, then reports the first missing required one.
template <typename Decode>
void read_record(const json::Value& value, std::string_view name, std::span<const json::FieldSpec> fields,
                 std::size_t required, Decode decode) {
  const json::RecordReader reader(value, name, fields, true, required);
  forms::visit_in_text_order(reader, fields, decode);
  // Once this loop has passed, each required member has been decoded, which is what lets callers
  // dereference the optionals they fill.
  for (std::size_t i = 0; i < required; ++i) reader.require(i);
}

// The array [40.5, -105.2] sets lat to 40.5 and lon to -105.2 and leaves the label unset. No range
// is checked here.
CrossSectionPointSpec read_point(const json::Value& value) {
  CrossSectionPointSpec point;
  read_record(value, "CrossSectionPointSpec", kPointFields, 2, [&](std::size_t i, const json::Value& v) {
    switch (i) {
      case 0: point.lat = json::read_f64(v); break;
      case 1: point.lon = json::read_f64(v); break;
      // With three entries in the table, default can only mean index 2; the other readers use
      // default for their last member in the same way, so a new field needs its own case.
      default: point.label = optional_of(v, json::read_string); break;
    }
  });
  return point;
}

// Each nested record adds its member name to an error, so a bad latitude in the start point is
// reported under `path.start.lat` by the time it leaves the request reader.
CrossSectionPathSpec read_path(const json::Value& value) {
  CrossSectionPathSpec path;
  read_record(value, "CrossSectionPathSpec", kPathFields, 2, [&](std::size_t i, const json::Value& v) {
    switch (i) {
      case 0: path.start = read_point(v); break;
      case 1: path.end = read_point(v); break;
      // An omitted count stays empty; no default is chosen at this point.
      default: path.sample_count = optional_of(v, json::read_u64); break;
    }
  });
  return path;
}

// Only product_key is required, so units and scale remain empty unless given.
CrossSectionFieldSpec read_field(const json::Value& value) {
  CrossSectionFieldSpec field;
  read_record(value, "CrossSectionFieldSpec", kFieldFields, 1, [&](std::size_t i, const json::Value& v) {
    switch (i) {
      case 0: field.product_key = json::read_string(v); break;
      case 1: field.field_units = optional_of(v, json::read_string); break;
      default: field.scale = optional_of(v, read_scale_spec); break;
    }
  });
  return field;
}

CrossSectionContourFieldSpec read_contour(const json::Value& value) {
  CrossSectionContourFieldSpec contour;
  read_record(value, "CrossSectionContourFieldSpec", kContourFields, 2, [&](std::size_t i, const json::Value& v) {
    switch (i) {
      case 0: contour.product_key = json::read_string(v); break;
      // The list must be given but may be empty, and its values are kept in the order written,
      // neither sorted nor checked for duplicates.
      case 1: contour.levels = forms::read_f64_list(v); break;
      case 2: contour.field_units = optional_of(v, json::read_string); break;
      default: contour.style = optional_of(v, read_contour_style); break;
    }
  });
  return contour;
}

// Accepts an array only, so null is refused and does not stand for an empty list. One bad contour
// ends the whole reading.
std::vector<CrossSectionContourFieldSpec> read_contours(const json::Value& value) {
  if (value.kind != json::Value::Kind::Array) throw json::invalid_type(value, "a sequence");
  std::vector<CrossSectionContourFieldSpec> contours;
  contours.reserve(value.items.size());
  for (const auto& item : value.items) contours.push_back(read_contour(item));
  return contours;
}

// The members are gathered in locals and the record is built in one step at the end, with the
// scale in an optional until it has been read.
CrossSectionOverlayFieldSpec read_overlay(const json::Value& value) {
  std::string product_key;
  std::optional<ScaleSpec> scale;
  std::optional<std::string> units;
  read_record(value, "CrossSectionOverlayFieldSpec", kOverlayFields, 2, [&](std::size_t i, const json::Value& v) {
    switch (i) {
      case 0: product_key = json::read_string(v); break;
      // Read without optional_of because an overlay's scale is required.
      case 1: scale = read_scale_spec(v); break;
      default: units = optional_of(v, json::read_string); break;
    }
  });
  // The scale is set by now: read_record would have thrown if it were missing or refused.
  return CrossSectionOverlayFieldSpec{std::move(product_key), std::move(*scale), std::move(units)};
}

// Both wind components are required; the units and the barb style may be left out.
CrossSectionWindSpec read_wind(const json::Value& value) {
  CrossSectionWindSpec wind;
  read_record(value, "CrossSectionWindSpec", kWindFields, 2, [&](std::size_t i, const json::Value& v) {
    switch (i) {
      case 0: wind.u_product_key = json::read_string(v); break;
      case 1: wind.v_product_key = json::read_string(v); break;
      case 2: wind.field_units = optional_of(v, json::read_string); break;
      default: wind.style = optional_of(v, read_wind_barb_style); break;
    }
  });
  return wind;
}

// No member is required, so an empty object yields the record's own defaults. The top and bottom
// are not compared with each other or with the coordinate.
CrossSectionAxisSpec read_axis(const json::Value& value) {
  CrossSectionAxisSpec axis;
  read_record(value, "CrossSectionAxisSpec", kAxisFields, 0, [&](std::size_t i, const json::Value& v) {
    switch (i) {
      case 0:
        // Both "height" and {"height": null} give index 1. A plain null is refused, so the default
        // coordinate is had only by leaving the member out.
        axis.coordinate = static_cast<CrossSectionVerticalCoordinate>(
            forms::read_unit_variant(v, kCoordinateNames));
        break;
      case 1: axis.top = optional_of(v, json::read_f64); break;
      case 2: axis.bottom = optional_of(v, json::read_f64); break;
      case 3: axis.units = optional_of(v, json::read_string); break;
      default: axis.vertical_scale = optional_of(v, json::read_f64); break;
    }
  });
  return axis;
}

// No member is required, and the sizes are checked only as 32-bit integers. The output path is
// stored as given, and read_cross_section_request_spec checks it afterwards.
CrossSectionRenderSpec read_render(const json::Value& value) {
  CrossSectionRenderSpec render;
  read_record(value, "CrossSectionRenderSpec", kRenderFields, 0, [&](std::size_t i, const json::Value& v) {
    switch (i) {
      case 0: render.output_path = optional_of(v, json::read_string); break;
      case 1: render.width = optional_of(v, json::read_u32); break;
      case 2: render.height = optional_of(v, json::read_u32); break;
      case 3: render.title = optional_of(v, json::read_string); break;
      case 4: render.subtitle_left = optional_of(v, json::read_string); break;
      case 5: render.subtitle_center = optional_of(v, json::read_string); break;
      default: render.subtitle_right = optional_of(v, json::read_string); break;
    }
  });
  return render;
}

}  // namespace

// The index is not checked, so the argument must be an enumerator that has an entry in
// kCoordinateNames.
std::string_view vertical_coordinate_text(CrossSectionVerticalCoordinate coordinate) {
  return kCoordinateNames[static_cast<std::size_t>(coordinate)];
}

// Reads the whole request and is the entry point for the readers above. Path and field are
// required and wait in optionals until read_record has confirmed both; the other members are
// written straight into the request and keep its defaults when absent.
CrossSectionRequestSpec read_cross_section_request_spec(const json::Value& value) {
  std::optional<CrossSectionPathSpec> path;
  std::optional<CrossSectionFieldSpec> field;
  CrossSectionRequestSpec request;
  read_record(value, "CrossSectionRequestSpec", kRequestFields, 2, [&](std::size_t i, const json::Value& v) {
    switch (i) {
      case 0: path = read_path(v); break;
      case 1: field = read_field(v); break;
      // Contours, axis and render bypass optional_of, so their readers see a null as an ordinary
      // value, while overlay and wind pass through it.
      case 2: request.contours = read_contours(v); break;
      case 3: request.overlay = optional_of(v, read_overlay); break;
      case 4: request.wind = optional_of(v, read_wind); break;
      case 5: request.axis = read_axis(v); break;
      default: request.render = read_render(v); break;
    }
  });
  // Runs after the whole record is read, so a malformed or missing member is reported before this
  // check of the path.
  check_caller_path("render.output_path", request.render.output_path);
  request.path = std::move(*path);
  request.field = std::move(*field);
  return request;
}

}  // namespace ombrix_python::wrf_render::spec
