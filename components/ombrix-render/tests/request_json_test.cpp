/*
 * Pins the JSON that colours, styles and enum names are read from, and the exact text given when a
 * value is refused. Objects and arrays go first through parse_json_strict, which rejects broken
 * syntax and repeated keys, then through a reader that checks fields, types and ranges. Enum
 * readers are given plain strings directly.
 */
#include <gtest/gtest.h>

#include "ombrix_render/request_json.hpp"

namespace ombrix_render::request {
namespace {

// Returns the message of a JsonFormError, or an empty string if f succeeds, so matching a message
// also proves that f threw. Other exceptions pass through and fail the test.
std::string refusal(const std::function<void()>& f) {
  try {
    f();
  } catch (const JsonFormError& e) {
    return e.what();
  }
  return "";
}

TEST(ColorJson, ObjectArrayAndRefusals) {
  // Unknown keys such as x are ignored, while a missing channel is an error.
  EXPECT_EQ(color_from_json(parse_json_strict(R"({"r": 1, "g": 2, "b": 3, "a": 4, "x": 9})")), (Color{1, 2, 3, 4}));
  EXPECT_EQ(color_from_json(parse_json_strict("[5, 6, 7, 8]")), (Color{5, 6, 7, 8}));
  EXPECT_EQ(refusal([] { color_from_json(parse_json_strict(R"({"r": 1, "g": 2, "b": 3})")); }), "missing field `a`");
  EXPECT_EQ(refusal([] { color_from_json(parse_json_strict(R"({"r": 256, "g": 2, "b": 3, "a": 4})")); }),
            "invalid value: integer `256`, expected u8");
  EXPECT_EQ(refusal([] { color_from_json(parse_json_strict(R"({"r": -1, "g": 2, "b": 3, "a": 4})")); }),
            "invalid value: integer `-1`, expected u8");
  EXPECT_EQ(refusal([] { parse_json_strict(R"({"r": 1, "r": 2, "g": 2, "b": 3, "a": 4})"); }), "duplicate field `r`");
  // The same key in two different objects is not a duplicate.
  EXPECT_NO_THROW(parse_json_strict(R"({"color": {"r": 1}, "other": {"r": 2}})"));
  // Only the refusal is checked, not the parser's wording.
  EXPECT_NE(refusal([] { parse_json_strict("{"); }), "");
  EXPECT_EQ(color_to_json(Color{1, 2, 3, 4}).dump(), R"({"r":1,"g":2,"b":3,"a":4})");
}

TEST(StyleJson, ExtendContourBarbAndMode) {
  EXPECT_EQ(extend_mode_from_json("Both"), ExtendMode::Both);
  EXPECT_EQ(refusal([] { extend_mode_from_json("both"); }),
            "unknown variant `both`, expected one of `Neither`, `Min`, `Max`, `Both`");
  EXPECT_EQ(extend_mode_to_json(ExtendMode::Min).dump(), "\"Min\"");

  const auto cs = contour_style_from_json(
      parse_json_strict(R"({"color": {"r": 0, "g": 0, "b": 0, "a": 255}, "width": 2, "labels": true, "show_extrema": false})"));
  EXPECT_EQ(cs, (ContourStyle{{0, 0, 0, 255}, 2, true, false}));
  EXPECT_EQ(contour_style_from_json(parse_json_strict(R"([[1, 2, 3, 4], 1, false, true])")),
            (ContourStyle{{1, 2, 3, 4}, 1, false, true}));
  // The number 1 is not accepted as true.
  EXPECT_EQ(refusal([] { contour_style_from_json(parse_json_strict(R"({"color": [0,0,0,0], "width": 1, "labels": 1, "show_extrema": false})")); }),
            "invalid type: number, expected a boolean");

  // Array order is stride_x, stride_y, color, width, length_px.
  const auto bs = wind_barb_style_from_json(parse_json_strict(R"([0, 3, [0, 0, 0, 255], 1, 22.5])"));
  EXPECT_EQ(bs.stride_x, 0u);  // raised to 1 only when the layer is made
  EXPECT_EQ(bs.length_px, 22.5);
  EXPECT_EQ(refusal([] { wind_barb_style_from_json(parse_json_strict(R"({"stride_x": 1, "stride_y": 1, "color": [0,0,0,0], "width": 1})")); }),
            "missing field `length_px`");

  // This enum is read in snake case, unlike ExtendMode above.
  EXPECT_EQ(visual_mode_from_json("severe_diagnostic"), ProductVisualMode::SevereDiagnostic);
  EXPECT_NE(refusal([] { visual_mode_from_json("SevereDiagnostic"); }), "");
}

}  // namespace
}  // namespace ombrix_render::request
