/*
 * Draws a lightning map from a JSON request and returns a report as JSON text. The request is read
 * into a record whose members may each be absent, the area is resolved, and defaults fill the gaps
 * in the render request. Only then does the renderer run, inside as_runtime_error, so trouble with
 * the area is reported as a ValueError before any drawing starts.
 */
#include "ombrix_python/lightning.hpp"

#include <array>

#include "ombrix_products/error.hpp"
#include "ombrix_products/lightning.hpp"
#include "ombrix_python/domains.hpp"
#include "ombrix_python/json_reply.hpp"
#include "ombrix_python/python_error.hpp"
#include "ombrix_python/request_paths.hpp"
#include "wrf_render/spec/json_forms.hpp"

namespace ombrix_python {
namespace {

namespace json = ombrix_core::json;
namespace lightning = ombrix_products::lightning;

constexpr std::string_view kPrefix = "Invalid render-glm-lightning request: ";

}  // namespace

RenderGlmLightningRequestJson read_render_glm_lightning_request(const json::Value& value) {
  // The position in this array is the index passed to record.get below, so a field inserted in the
  // middle shifts the ones after it. The output folder may be given as out_dir or out.
  static constexpr std::array<json::FieldSpec, 9> kFields = {{{"domain"},
                                                               {"bounds"},
                                                               {"label"},
                                                               {"data_dir"},
                                                               {"out_dir", {"out"}},
                                                               {"width"},
                                                               {"height"},
                                                               {"max_age_min"},
                                                               {"high_speed_png"}}};
  const json::RecordReader record(value, "RenderGlmLightningRequestJson", kFields);
  RenderGlmLightningRequestJson r;
  r.domain = json::read_optional(record.get(0), json::read_string);
  r.bounds = json::read_optional(record.get(1), wrf_render::spec::forms::read_f64_list);
  r.label = json::read_optional(record.get(2), json::read_string);
  r.data_dir = json::read_optional(record.get(3), json::read_string);
  r.out_dir = json::read_optional(record.get(4), json::read_string);
  r.width = json::read_optional(record.get(5), json::read_u32);
  r.height = json::read_optional(record.get(6), json::read_u32);
  r.max_age_min = json::read_optional(record.get(7), json::read_f64);
  r.high_speed_png = json::read_optional(record.get(8), json::read_bool);
  // Both folder paths are checked as part of reading, ahead of the domain lookup and the
  // rendering.
  check_caller_path("data_dir", r.data_dir);
  check_caller_path("out_dir", r.out_dir);
  return r;
}

// Given bounds win over the name: domain then only supplies the slug, "custom" if absent, and is
// not looked up. Without bounds the name must resolve, with "california" as the default.
std::string render_glm_lightning_json_impl(const RenderGlmLightningRequestJson& request) {
  // The domain is resolved (and custom bounds checked) before any folder or file is touched.
  const DomainSpec domain = request.bounds ? bounds_domain(request.domain.value_or("custom"), *request.bounds)
                                           : resolve_named_domain(request.domain.value_or("california"));
  lightning::GlmLightningRenderRequest render;
  render.data_dir = request.data_dir ? std::filesystem::path(*request.data_dir) : lightning::default_glm_data_dir();
  render.domain = domain.slug;
  // A label from the request is used as it stands, even if empty; otherwise the slug supplies one.
  render.domain_label = request.label ? *request.label : domain_label_for_slug(domain.slug);
  render.out_dir = request.out_dir.value_or("ombrix_outputs");
  render.bounds = {domain.bounds[0], domain.bounds[1], domain.bounds[2], domain.bounds[3]};
  // A request without members thus renders california at 1500 by 1300 with max_age_min at 30.0.
  render.max_age_min = request.max_age_min.value_or(30.0);
  render.width = request.width.value_or(1500);
  render.height = request.height.value_or(1300);
  render.png.compression = request.high_speed_png.value_or(false) ? ombrix_render::render::PngCompressionMode::Fast
                                                                  : ombrix_render::render::PngCompressionMode::Default;
  // The report is built inside the same lambda, so a failure there is handled like one in the
  // drawing.
  return as_runtime_error([&] { return lightning::render_report_json(lightning::render_glm_lightning_map(render)); });
}

std::string render_glm_lightning_json(std::string_view request_json) {
  return render_glm_lightning_json_impl(read_request(request_json, kPrefix, read_render_glm_lightning_request));
}

}  // namespace ombrix_python
