#pragma once
// The lightning entry: a GLM flash map of one domain from a local folder of GLM files.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ombrix_core/json_read.hpp"

namespace ombrix_python {

struct RenderGlmLightningRequestJson {
  std::optional<std::string> domain;
  std::optional<std::vector<double>> bounds;
  std::optional<std::string> label;
  std::optional<std::string> data_dir;
  std::optional<std::string> out_dir;  // also "out"
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<double> max_age_min;
  std::optional<bool> high_speed_png;
};

// Reader errors are ombrix_core::json::ReadError; a folder holding a NUL is ValueError.
RenderGlmLightningRequestJson read_render_glm_lightning_request(const ombrix_core::json::Value& value);

// Resolves the domain and defaults, draws the map and returns the report as
// pretty JSON. Throws PythonError (ValueError for refused domains, RuntimeError
// for failed work).
std::string render_glm_lightning_json_impl(const RenderGlmLightningRequestJson& request);

// The Python entry: the text read as the request ("Invalid render-glm-lightning request: {}"), then the work.
std::string render_glm_lightning_json(std::string_view request_json);

}  // namespace ombrix_python
