#pragma once
// JSON forms of the request's style records, as the projected-map service reads
// and writes them.

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string_view>

#include "ombrix_render/request.hpp"

namespace ombrix_render::request {

// A JSON value that does not fit a form: missing, duplicate or unknown members'
// values, wrong types, out-of-range integers, unknown variants.
class JsonFormError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Parses JSON text, refusing an object that names a member twice
// ("duplicate field `name`"); syntax errors are JsonFormError too.
nlohmann::json parse_json_strict(std::string_view text);

// Objects with the members in order, or arrays in that order. Unknown members
// are ignored.
Color color_from_json(const nlohmann::json& j);
ExtendMode extend_mode_from_json(const nlohmann::json& j);
ContourStyle contour_style_from_json(const nlohmann::json& j);
WindBarbStyle wind_barb_style_from_json(const nlohmann::json& j);
ProductVisualMode visual_mode_from_json(const nlohmann::json& j);

// {"r", "g", "b", "a"} in this order.
nlohmann::ordered_json color_to_json(const Color& c);
nlohmann::ordered_json extend_mode_to_json(ExtendMode mode);

}  // namespace ombrix_render::request
