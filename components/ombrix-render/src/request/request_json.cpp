/*
 * Parses JSON text strictly and reads colours, styles and modes from the resulting tree.
 * parse_json_strict builds the tree; the from_json readers fetch each field through member, which
 * takes an object by name or an array by position, and hand it to a typed reader that refuses a
 * wrong type. Bad input surfaces as JsonFormError. The to_json functions write forms that the
 * matching readers accept.
 */
#include "ombrix_render/request_json.hpp"

#include <fmt/format.h>

#include <array>
#include <set>
#include <string>
#include <vector>

namespace ombrix_render::request {
namespace {

using json = nlohmann::json;

// Member `name` of an object form, or element `index` of the array form.
const json& member(const json& j, const char* name, std::size_t index) {
  // The result refers into j, so j must outlive it. {"r":1,"g":2,"b":3,"a":4} and [1,2,3,4] read
  // as the same colour; surplus entries are ignored.
  if (j.is_object()) {
    const auto it = j.find(name);
    if (it == j.end()) throw JsonFormError(fmt::format("missing field `{}`", name));
    return *it;
  }
  if (j.is_array()) {
    if (index >= j.size()) throw JsonFormError(fmt::format("invalid length {}, expected more elements", j.size()));
    return j[index];
  }
  throw JsonFormError(fmt::format("invalid type: {}, expected a map or a sequence", j.type_name()));
}

template <typename T>
T unsigned_value(const json& j, const char* what) {
  // 3.0 is refused, as it is stored as a float. For a u8, 255 passes and 256 throws below.
  if (!j.is_number_integer()) throw JsonFormError(fmt::format("invalid type: {}, expected {}", j.type_name(), what));
  if (j.is_number_unsigned()) {
    const auto v = j.get<std::uint64_t>();
    if (v > std::numeric_limits<T>::max()) {
      throw JsonFormError(fmt::format("invalid value: integer `{}`, expected {}", v, what));
    }
    return static_cast<T>(v);
  }
  // Parsed text brings only negative numbers here, since the parser stores the others as unsigned.
  throw JsonFormError(fmt::format("invalid value: integer `{}`, expected {}", j.get<std::int64_t>(), what));
}

bool bool_value(const json& j) {
  if (!j.is_boolean()) throw JsonFormError(fmt::format("invalid type: {}, expected a boolean", j.type_name()));
  return j.get<bool>();
}

double number_value(const json& j) {
  if (!j.is_number()) throw JsonFormError(fmt::format("invalid type: {}, expected f64", j.type_name()));
  return j.get<double>();
}

}  // namespace

json parse_json_strict(std::string_view text) {
  // One set of seen keys per open object, innermost last.
  std::vector<std::set<std::string>> seen;
  // Without this check the parser would quietly keep one of two equal keys. Returning true keeps
  // each value in the tree.
  const json::parser_callback_t check = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start: seen.emplace_back(); break;
      case json::parse_event_t::object_end: seen.pop_back(); break;
      case json::parse_event_t::key: {
        const auto key = parsed.get<std::string>();
        // Only the innermost object's keys matter: {"a":{"a":1}} passes, {"a":1,"a":2} throws.
        if (!seen.back().insert(key).second) throw JsonFormError(fmt::format("duplicate field `{}`", key));
        break;
      }
      default: break;
    }
    return true;
  };
  // Syntax errors are translated here; the duplicate-field error from the callback passes through
  // as it is.
  try {
    return json::parse(text.begin(), text.end(), check);
  } catch (const json::parse_error& e) {
    throw JsonFormError(e.what());
  }
}

Color color_from_json(const json& j) {
  return Color{unsigned_value<std::uint8_t>(member(j, "r", 0), "u8"), unsigned_value<std::uint8_t>(member(j, "g", 1), "u8"),
               unsigned_value<std::uint8_t>(member(j, "b", 2), "u8"), unsigned_value<std::uint8_t>(member(j, "a", 3), "u8")};
}

ExtendMode extend_mode_from_json(const json& j) {
  // Positions are ExtendMode numbers and must stay the same as in extend_mode_to_json.
  static constexpr std::array<std::string_view, 4> kNames = {"Neither", "Min", "Max", "Both"};
  if (!j.is_string()) throw JsonFormError(fmt::format("invalid type: {}, expected variant identifier", j.type_name()));
  const auto name = j.get<std::string>();
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<ExtendMode>(i);
  }
  throw JsonFormError(fmt::format("unknown variant `{}`, expected one of `Neither`, `Min`, `Max`, `Both`", name));
}

ContourStyle contour_style_from_json(const json& j) {
  return ContourStyle{color_from_json(member(j, "color", 0)), unsigned_value<std::uint32_t>(member(j, "width", 1), "u32"),
                      bool_value(member(j, "labels", 2)), bool_value(member(j, "show_extrema", 3))};
}

WindBarbStyle wind_barb_style_from_json(const json& j) {
  // A stride of 0 is accepted here and raised to 1 by WindBarbLayer::from_fields.
  return WindBarbStyle{unsigned_value<std::size_t>(member(j, "stride_x", 0), "usize"),
                       unsigned_value<std::size_t>(member(j, "stride_y", 1), "usize"),
                       color_from_json(member(j, "color", 2)),
                       unsigned_value<std::uint32_t>(member(j, "width", 3), "u32"),
                       number_value(member(j, "length_px", 4))};
}

ProductVisualMode visual_mode_from_json(const json& j) {
  if (!j.is_string()) throw JsonFormError(fmt::format("invalid type: {}, expected variant identifier", j.type_name()));
  const auto text = j.get<std::string>();
  // Names come from the shared table, but the list in the error text is separate and must be kept
  // in step.
  if (const auto mode = visual_mode_from_text(text)) return *mode;
  throw JsonFormError(fmt::format(
      "unknown variant `{}`, expected one of `filled_meteorology`, `upper_air_analysis`, `overlay_analysis`, "
      "`severe_diagnostic`, `panel_member`, `comparison_panel`",
      text));
}

nlohmann::ordered_json color_to_json(const Color& c) {
  // An ordered object keeps insertion order, giving r, g, b, a; plain json would sort the keys to
  // a, b, g, r.
  nlohmann::ordered_json j;
  j["r"] = c.r;
  j["g"] = c.g;
  j["b"] = c.b;
  j["a"] = c.a;
  return j;
}

nlohmann::ordered_json extend_mode_to_json(ExtendMode mode) {
  static constexpr std::array<const char*, 4> kNames = {"Neither", "Min", "Max", "Both"};
  return kNames[static_cast<std::size_t>(mode)];
}

}  // namespace ombrix_render::request
