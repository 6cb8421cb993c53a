// The map renderer's style records (colour, contour style, wind-barb style) in
// the JSON forms the specifications accept: an object by member name, or an
// array of the members in order.
#include <array>

#include <fmt/format.h>

#include "json_forms.hpp"
#include "ombrix_python/wrf_render/spec.hpp"

namespace ombrix_python::wrf_render::spec {

namespace json = ombrix_core::json;

namespace {

// The order serves three uses: member names, array positions, and the index into `channels` in
// read_color.
constexpr std::array<json::FieldSpec, 4> kColorFields = {{{"r"}, {"g"}, {"b"}, {"a"}}};
constexpr std::array<json::FieldSpec, 4> kContourStyleFields = {{{"color"}, {"width"}, {"labels"}, {"show_extrema"}}};
constexpr std::array<json::FieldSpec, 5> kWindBarbFields = {
    {{"stride_x"}, {"stride_y"}, {"color"}, {"width"}, {"length_px"}}};

// Decodes the members given, in text order, then insists on all of them in declared order.
template <std::size_t N, typename Decode>
void read_all_required(const json::Value& value, std::string_view record, std::string_view accepts,
                       const std::array<json::FieldSpec, N>& fields, Decode decode) {
  // Rejects a value that is neither form first, so the caller gets the description in `accepts`
  // instead of a complaint about members.
  forms::expect_record(value, accepts);
  const json::RecordReader reader(value, record, fields, true);
  forms::visit_in_text_order(reader, fields, decode);
  // Runs after decoding, so a bad value is reported before a missing one; among missing members
  // the first in declared order is named.
  for (std::size_t i = 0; i < N; ++i) reader.require(i);
}

}  // namespace

Color read_color(const json::Value& value) {
  constexpr std::string_view kAccepts = "a colour [r, g, b, a] or {\"r\", \"g\", \"b\", \"a\"}, each 0 to 255";
  // Gives a wrong-length array the colour wording: [1, 2, 3] says "invalid length 3, expected a
  // colour ...". Longer arrays are caught as well. An object with too few members goes on and is
  // refused by name.
  if (value.kind == json::Value::Kind::Array && value.items.size() != 4) {
    throw json::ReadError(fmt::format("invalid length {}, expected {}", value.items.size(), kAccepts), value.end);
  }
  // The zeros are never returned, because read_all_required throws unless the four channels were
  // given.
  std::array<std::uint8_t, 4> channels{};
  read_all_required(value, "Color", kAccepts, kColorFields, [&](std::size_t i, const json::Value& v) { channels[i] = json::read_u8(v); });
  return Color{channels[0], channels[1], channels[2], channels[3]};
}

// The decoder fills `style` by reference while the members are visited. An error part-way leaves
// by exception, so no half-filled style reaches the caller.
ContourStyle read_contour_style(const json::Value& value) {
  ContourStyle style;
  read_all_required(value, "ContourStyle", "an object with `color`, `width`, `labels` and `show_extrema`",
                    kContourStyleFields, [&](std::size_t i, const json::Value& v) {
    switch (i) {
      case 0: style.color = read_color(v); break;
      case 1: style.width = json::read_u32(v); break;
      case 2: style.labels = json::read_bool(v); break;
      // The default stands for index 3 only; a fifth entry in kContourStyleFields would fall in
      // here and overwrite `show_extrema` unless it gets its own case.
      default: style.show_extrema = json::read_bool(v); break;
    }
  });
  return style;
}

WindBarbStyle read_wind_barb_style(const json::Value& value) {
  WindBarbStyle style;
  read_all_required(value, "WindBarbStyle", "an object with `stride_x`, `stride_y`, `color`, `width` and `length_px`",
                    kWindBarbFields, [&](std::size_t i, const json::Value& v) {
    switch (i) {
      // The strides are read as 64-bit values and then converted to size_t, which keeps the full
      // range where size_t is 64 bits wide.
      case 0: style.stride_x = static_cast<std::size_t>(json::read_u64(v)); break;
      case 1: style.stride_y = static_cast<std::size_t>(json::read_u64(v)); break;
      case 2: style.color = read_color(v); break;
      case 3: style.width = json::read_u32(v); break;
      default: style.length_px = json::read_f64(v); break;
    }
  });
  return style;
}

}  // namespace ombrix_python::wrf_render::spec
