// Colour scales of the render specification: an internally tagged record
// whose `kind` ("palette" or "discrete") may stand anywhere in the object, or
// first in the array form; the other members are read as the variant's record.
#include <array>

#include <fmt/format.h>

#include "json_forms.hpp"
#include "ombrix_python/wrf_render/spec.hpp"

namespace ombrix_python::wrf_render::spec {

namespace json = ombrix_core::json;

namespace {

// The position of a name is its PaletteSpec value and also the index into kPaletteTable, so a new
// palette has to be added at the same place in the enum, this list and the table.
constexpr std::array<std::string_view, 18> kPaletteNames = {
    "cape",        "three_cape", "ehi",  "srh",      "stp",    "lapse_rate",     "uh",     "ml_metric",
    "reflectivity", "winds",     "temperature", "dewpoint", "rh", "rel_vort", "sim_ir", "geopot_anomaly",
    "precip",      "shaded_overlay"};

// PaletteSpec position -> WeatherPalette position.
constexpr std::array<std::uint8_t, 18> kPaletteTable = {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 16, 17, 18, 19};

// Order follows ExtendMode, as the position is cast to it. These names are capitalised, unlike the
// palette names.
constexpr std::array<std::string_view, 4> kExtendNames = {"Neither", "Min", "Max", "Both"};
// The position decides the variant: read_scale_spec treats 0 as the palette form and the other as
// the discrete form.
constexpr std::array<std::string_view, 2> kKindNames = {"palette", "discrete"};

// The order also defines the array form. `levels` is field 1 here but field 0 in the discrete
// record, so the switch cases of the two readers are not interchangeable.
constexpr std::array<json::FieldSpec, 4> kPaletteFields = {{{"palette"}, {"levels"}, {"extend"}, {"mask_below"}}};
constexpr std::array<json::FieldSpec, 4> kDiscreteFields = {{{"levels"}, {"colors"}, {"extend"}, {"mask_below"}}};
constexpr std::string_view kScaleAccepts =
    "an object with `kind` \"palette\" (and `palette`, `levels`) or `kind` \"discrete\" (and `levels`, `colors`)";

ExtendMode read_extend(const json::Value& value) {
  return static_cast<ExtendMode>(forms::read_tagged_name(value, kExtendNames));
}

std::vector<Color> read_colors(const json::Value& value) {
  // An object or a scalar is refused here; an empty array passes and gives an empty list.
  if (value.kind != json::Value::Kind::Array) throw json::invalid_type(value, "a sequence");
  std::vector<Color> colors;
  colors.reserve(value.items.size());
  for (std::size_t i = 0; i < value.items.size(); ++i) {
    try {
      colors.push_back(read_color(value.items[i]));
    } catch (const json::ReadError&) {
      // Passes the element's index on as the location of the failure, so a bad third colour is
      // reported under [2]. It must run inside the handler, where the original error is still
      // active.
      forms::rethrow_within(fmt::format("[{}]", i));
    }
  }
  return colors;
}

// The array form of a variant needs all four members, but a missing `extend`
// still reads as Both, so an array stopping after `levels` or `extend` is
// short by `mask_below`, the fourth.
void check_variant_array_length(const json::Value& members, std::string_view record) {
  // Objects skip this check, since their missing members are found by name. The count excludes
  // `kind`, which read_scale_spec has already taken off the front.
  if (members.kind != json::Value::Kind::Array || members.items.size() >= 4) return;
  // With `kind` removed, two or three items both report 3, while an empty array reports 0 and a
  // single item reports 1.
  const std::size_t reported = members.items.size() >= 2 ? 3 : members.items.size();
  throw json::ReadError(fmt::format("invalid length {}, expected struct {} with 4 elements", reported, record),
                        members.end);
}

PaletteScale read_palette_scale(const json::Value& members) {
  constexpr std::string_view kRecord = "variant ScaleSpec::Palette";
  // Comes before the RecordReader is built so that a short array gets this message and not one
  // from the general reader.
  check_variant_array_length(members, kRecord);
  const json::RecordReader reader(members, kRecord, kPaletteFields, true);
  PaletteScale scale;
  forms::visit_in_text_order(reader, kPaletteFields, [&](std::size_t i, const json::Value& v) {
    switch (i) {
      case 0: scale.palette = static_cast<PaletteSpec>(forms::read_tagged_name(v, kPaletteNames)); break;
      case 1: scale.levels = forms::read_f64_list(v); break;
      case 2: scale.extend = read_extend(v); break;
      // Null is accepted and leaves no mask. `extend` has no such wrapper: it can be omitted,
      // which keeps the value PaletteScale starts with, but a given value goes straight to
      // read_extend.
      default: scale.mask_below = json::read_optional(&v, json::read_f64); break;
    }
  });
  // In object form these two are what make `palette` and `levels` mandatory; a missing `palette`
  // is named first.
  reader.require(0);
  reader.require(1);
  return scale;
}

DiscreteScale read_discrete_scale(const json::Value& members) {
  constexpr std::string_view kRecord = "variant ScaleSpec::Discrete";
  check_variant_array_length(members, kRecord);
  const json::RecordReader reader(members, kRecord, kDiscreteFields, true);
  DiscreteScale scale;
  forms::visit_in_text_order(reader, kDiscreteFields, [&](std::size_t i, const json::Value& v) {
    switch (i) {
      case 0: scale.levels = forms::read_f64_list(v); break;
      // Colours and levels are read independently, and their counts are not compared here.
      case 1: scale.colors = read_colors(v); break;
      case 2: scale.extend = read_extend(v); break;
      default: scale.mask_below = json::read_optional(&v, json::read_f64); break;
    }
  });
  reader.require(0);
  reader.require(1);
  return scale;
}

// The kind name, a string only; its refusals name `kind`.
std::size_t read_kind(const json::Value& value) {
  // The try covers both the type check and the lookup, so either refusal comes out with `kind` as
  // its location.
  try {
    if (value.kind != json::Value::Kind::String) throw json::invalid_type(value, forms::name_list(kKindNames));
    for (std::size_t i = 0; i < kKindNames.size(); ++i) {
      // Exact, case-sensitive comparison: "Palette" is an unknown variant.
      if (kKindNames[i] == value.text) return i;
    }
    throw json::ReadError(fmt::format("unknown variant `{}`, expected {}", value.text, forms::name_list(kKindNames)),
                          value.end);
  } catch (const json::ReadError&) {
    // Must not return, as no value is produced on this path.
    forms::rethrow_within("kind");
  }
}

json::ReadError missing_kind(const json::Value& value) {
  return json::ReadError("missing field `kind`", value.end);
}

}  // namespace

// Unchecked index, so `palette` has to be a valid PaletteSpec value.
std::string_view palette_name(PaletteSpec palette) { return kPaletteNames[static_cast<std::size_t>(palette)]; }

// The positions drift apart because the table skips 7 and 15: `uh` stays at 6, `ml_metric` goes
// from 7 to 8, and `sim_ir` goes from 14 to 16. A plain cast between the enums would pick the
// wrong palette from `ml_metric` on.
WeatherPalette weather_palette_for(PaletteSpec palette) {
  return static_cast<WeatherPalette>(kPaletteTable[static_cast<std::size_t>(palette)]);
}

// Works in two passes: first `kind` is found and separated, then the remaining members go to the
// reader of that variant. This lets `kind` stand last in an object, and means a bad `kind` is
// reported even when an earlier member is also bad.
ScaleSpec read_scale_spec(const json::Value& value) {
  std::optional<std::size_t> kind;
  json::Value members;  // everything but `kind`, in the scale's own form
  // Errors about the remainder, such as a short array, take their position from `end`, so it has
  // to be that of the original value.
  members.end = value.end;
  if (value.kind == json::Value::Kind::Object) {
    members.kind = json::Value::Kind::Object;
    for (const auto& member : value.members) {
      if (member.key != "kind") {
        // Copied in text order, repeats included, so the variant reader sees the same sequence the
        // document had.
        members.members.push_back(member);
        continue;
      }
      // Tested before the second value is read, so a repeated `kind` is reported as a duplicate
      // even if its value is invalid too.
      if (kind) throw json::ReadError("duplicate field `kind`", member.key_end);
      kind = read_kind(member.value);
    }
    if (!kind) throw missing_kind(value);
  } else if (value.kind == json::Value::Kind::Array) {
    if (value.items.empty()) throw missing_kind(value);
    kind = read_kind(value.items.front());
    members.kind = json::Value::Kind::Array;
    // Dropping the first item lines the rest up with the variant's field table: in ["discrete",
    // levels, colors, extend, mask_below], `levels` moves from index 1 to field 0.
    members.items.assign(value.items.begin() + 1, value.items.end());
  } else {
    throw json::invalid_type(value, kScaleAccepts);
  }
  if (*kind == 0) return ScaleSpec{read_palette_scale(members)};
  return ScaleSpec{read_discrete_scale(members)};
}

}  // namespace ombrix_python::wrf_render::spec
