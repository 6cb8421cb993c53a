// The render specification and the projected surface specification. Both
// carry the same run of frame members (canvas size, colour bar, titles, visual
// mode, basemap style, domain frame); optional members take null as absent.
#include <array>

#include "json_forms.hpp"
#include "ombrix_python/request_paths.hpp"
#include "ombrix_python/wrf_render/spec.hpp"

namespace ombrix_python::wrf_render::spec {

namespace json = ombrix_core::json;

namespace {

// A name's position here is cast straight to BasemapStyle and basemap_style_text indexes back by
// the same number, so the order must match the enum.
constexpr std::array<std::string_view, 3> kBasemapNames = {"filled", "white", "none"};
// Same rule as the basemap names: read_visual_mode casts the position to ProductVisualMode, so an
// entry moved here silently changes which mode a text selects.
constexpr std::array<std::string_view, 6> kVisualModeNames = {"filled_meteorology", "upper_air_analysis",
                                                              "overlay_analysis",   "severe_diagnostic",
                                                              "panel_member",       "comparison_panel"};

// The record members before the frame run, then the frame run itself.
constexpr std::array<json::FieldSpec, 19> kRenderFields = {{{"output_path"},
                                                            {"product_key"},
                                                            {"field_units"},
                                                            {"scale"},
                                                            {"projection"},
                                                            {"width"},
                                                            {"height"},
                                                            {"colorbar"},
                                                            {"tick_step"},
                                                            {"title"},
                                                            {"subtitle_left"},
                                                            {"subtitle_center"},
                                                            {"subtitle_right"},
                                                            {"visual_mode"},
                                                            {"basemap_style"},
                                                            {"domain_frame"},
                                                            {"contour"},
                                                            {"overlay"},
                                                            {"wind_barbs"}}};
// Offset that turns a render field index into a frame index: `tick_step` is field 8 here, and 8 -
// 5 = 3 is its case in read_frame_member.
constexpr std::size_t kRenderFrameStart = 5;
// Count of leading mandatory members, `output_path` to `projection`. It equals kRenderFrameStart
// because the frame run follows them directly, but an optional member placed before the run would
// make the two differ.
constexpr std::size_t kRenderRequired = 5;

// From `width` onward this must list the frame members in the same order as kRenderFields, since
// one function decodes both runs by position.
constexpr std::array<json::FieldSpec, 12> kSurfaceFields = {{{"projection"},
                                                             {"width"},
                                                             {"height"},
                                                             {"colorbar"},
                                                             {"tick_step"},
                                                             {"title"},
                                                             {"subtitle_left"},
                                                             {"subtitle_center"},
                                                             {"subtitle_right"},
                                                             {"visual_mode"},
                                                             {"basemap_style"},
                                                             {"domain_frame"}}};
// Only `projection` precedes the frame run here, so `title`, field 5, becomes frame index 4, the
// same index that field 9 gives in the render record.
constexpr std::size_t kSurfaceFrameStart = 1;

constexpr std::array<json::FieldSpec, 2> kContourFields = {{{"levels"}, {"style"}}};
constexpr std::array<json::FieldSpec, 2> kOverlayFields = {{{"scale"}, {"visual_mode"}}};
constexpr std::string_view kContourAccepts = "an object with `levels` and, optionally, `style`";
constexpr std::string_view kOverlayAccepts = "an object with `scale` and, optionally, `visual_mode`";

// The cast is in range because the variant index comes from a lookup in kVisualModeNames.
ProductVisualMode read_visual_mode(const json::Value& value) {
  return static_cast<ProductVisualMode>(forms::read_unit_variant(value, kVisualModeNames));
}

BasemapStyle read_basemap_style(const json::Value& value) {
  return static_cast<BasemapStyle>(forms::read_unit_variant(value, kBasemapNames));
}

// Wraps a decoder for a member that is present in the text: a JSON null gives an empty optional,
// anything else goes to `read`, whose errors pass through. Absent members never get here, so their
// fields keep the value the struct started with.
template <typename Read>
auto optional_of(const json::Value& value, Read read) {
  return json::read_optional(&value, read);
}

// Member `index` of the frame run (0 = width ... 10 = domain_frame).
void read_frame_member(FrameMembers& frame, std::size_t index, const json::Value& v) {
  // Callers subtract the start of their own run first; an index from the full field table would
  // land on the wrong member.
  switch (index) {
    case 0: frame.width = optional_of(v, json::read_u32); break;
    case 1: frame.height = optional_of(v, json::read_u32); break;
    case 2: frame.colorbar = optional_of(v, json::read_bool); break;
    case 3: frame.tick_step = optional_of(v, json::read_f64); break;
    case 4: frame.title = optional_of(v, json::read_string); break;
    case 5: frame.subtitle_left = optional_of(v, json::read_string); break;
    case 6: frame.subtitle_center = optional_of(v, json::read_string); break;
    case 7: frame.subtitle_right = optional_of(v, json::read_string); break;
    case 8: frame.visual_mode = optional_of(v, read_visual_mode); break;
    case 9: frame.basemap_style = optional_of(v, read_basemap_style); break;
    // Takes index 10 and anything above it, so callers must handle the members that follow the run
    // before delegating here.
    default: frame.domain_frame = optional_of(v, json::read_bool); break;
  }
}

// `levels` is mandatory; `style` may be left out or null, and both leave the optional empty or at
// its initial state. A style that is given must be complete, because read_contour_style insists on
// its four members.
ContourSpec read_contour_spec(const json::Value& value) {
  forms::expect_record(value, kContourAccepts);
  const json::RecordReader reader(value, "ContourSpec", kContourFields, true, 1);
  ContourSpec spec;
  forms::visit_in_text_order(reader, kContourFields, [&](std::size_t i, const json::Value& v) {
    if (i == 0) {
      spec.levels = forms::read_f64_list(v);
    } else {
      spec.style = optional_of(v, read_contour_style);
    }
  });
  reader.require(0);
  return spec;
}

OverlaySpec read_overlay_spec(const json::Value& value) {
  forms::expect_record(value, kOverlayAccepts);
  const json::RecordReader reader(value, "OverlaySpec", kOverlayFields, true, 1);
  // Held in an optional until the visit ends, because the members may come in either order and
  // OverlaySpec is built in one step at the end.
  std::optional<ScaleSpec> scale;
  std::optional<ProductVisualMode> mode;
  forms::visit_in_text_order(reader, kOverlayFields, [&](std::size_t i, const json::Value& v) {
    if (i == 0) {
      scale = read_scale_spec(v);
    } else {
      mode = optional_of(v, read_visual_mode);
    }
  });
  // Must stay ahead of the return: it throws when `scale` was not given, which is what makes
  // dereferencing the optional valid.
  reader.require(0);
  return OverlaySpec{std::move(*scale), mode};
}

}  // namespace

// Unchecked lookup: `style` must be one of the three named values, or the index runs past the
// table.
std::string_view basemap_style_text(BasemapStyle style) { return kBasemapNames[static_cast<std::size_t>(style)]; }

RenderSpec read_render_spec(const json::Value& value) {
  const json::RecordReader reader(value, "RenderSpec", kRenderFields, true, kRenderRequired);
  RenderSpec spec;
  std::optional<ScaleSpec> scale;
  // Members are decoded in the order they stand in the text, so with two bad members the error
  // reported is the one that comes first in the document, not the first in the field table.
  forms::visit_in_text_order(reader, kRenderFields, [&](std::size_t i, const json::Value& v) {
    switch (i) {
      case 0: spec.output_path = json::read_string(v); break;
      case 1: spec.product_key = json::read_string(v); break;
      case 2: spec.field_units = json::read_string(v); break;
      case 3: scale = read_scale_spec(v); break;
      case 4: spec.projection = read_projection_spec(v); break;
      // Fields 16 to 18 come after the frame run and need their own cases. Without this one,
      // `contour` would reach the default as 16 - 5 = 11 and be read as the boolean
      // `domain_frame`.
      case 16: spec.contour = optional_of(v, read_contour_spec); break;
      case 17: spec.overlay = optional_of(v, read_overlay_spec); break;
      case 18: spec.wind_barbs = optional_of(v, read_wind_barb_style); break;
      default: read_frame_member(spec.frame, i - kRenderFrameStart, v); break;
    }
  });
  // Goes through the mandatory members in declared order, so when both `scale` and `product_key`
  // are missing, `product_key` is the one named.
  for (std::size_t i = 0; i < kRenderRequired; ++i) reader.require(i);
  // Checked only after the whole record has been read, so a malformed or missing member is
  // reported ahead of a refused path.
  check_caller_path("output_path", spec.output_path);
  // Valid because the loop above includes index 3, `scale`, and would have thrown had it been
  // absent.
  spec.scale = std::move(*scale);
  return spec;
}

ProjectedSurfaceSpec read_projected_surface_spec(const json::Value& value) {
  const json::RecordReader reader(value, "ProjectedSurfaceSpec", kSurfaceFields, true, 1);
  ProjectedSurfaceSpec spec;
  forms::visit_in_text_order(reader, kSurfaceFields, [&](std::size_t i, const json::Value& v) {
    if (i == 0) {
      spec.projection = read_projection_spec(v);
    } else {
      // Field 0 is handled above, so the subtraction cannot wrap: i runs from 1 to 11 and the
      // frame index from 0 to 10.
      read_frame_member(spec.frame, i - kSurfaceFrameStart, v);
    }
  });
  reader.require(0);
  return spec;
}

}  // namespace ombrix_python::wrf_render::spec
