/*
 * Writes ids, cycles, run requests and resolved URLs as JSON, and reads ids, cycles, run requests
 * and points from parsed values. The objects are ordered, so keys come out in the order they are
 * assigned. Record readers name their fields in a kFields array and fetch each one by its position
 * there, then pass nested values to the matching read function. Ids are written and matched by
 * variant name, not by slug.
 */
#include "ombrix_core/json_forms.hpp"

#include <fmt/format.h>

#include <array>
#include <string>

namespace ombrix_core {
namespace {

// "one of `A`, `B`, ..." as the reader lists the names it accepts.
template <typename Id, std::size_t N>
std::string expected_names(const std::array<Id, N>& all) {
  std::string out = "one of ";
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", all[i].variant_name());
  }
  return out;
}

// Accepts a name in two forms, the string "Hrrr" or the one-member object {"Hrrr": null}. The
// match is exact, with none of the trimming, lower-casing or aliases that from_str allows. An
// object with no members or several falls through to the type error.
template <typename Id, std::size_t N>
Id read_variant(const json::Value& value, const std::array<Id, N>& all, std::string_view enum_name) {
  if (value.kind == json::Value::Kind::Object && value.members.size() == 1) {
    const auto& member = value.members.front();
    for (const Id& id : all) {
      // The name is matched before its value is looked at, so an unknown name is reported as such
      // whatever value it holds.
      if (id.variant_name() != member.key) continue;
      if (!member.value.is_null()) throw json::invalid_type(member.value, "unit variant");
      return id;
    }
    throw json::ReadError(fmt::format("unknown variant `{}`, expected {}", member.key, expected_names(all)),
                          member.key_end);
  }
  if (value.kind != json::Value::Kind::String) throw json::invalid_type(value, fmt::format("enum {}", enum_name));
  for (const Id& id : all) {
    if (id.variant_name() == value.text) return id;
  }
  throw json::ReadError(fmt::format("unknown variant `{}`, expected {}", value.text, expected_names(all)), value.end);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const ModelId& model) { j = std::string(model.variant_name()); }
// Without an overload for the bare enumerator, the JSON library would write it as its number.
void to_json(nlohmann::ordered_json& j, const ModelId::Value& model) { to_json(j, ModelId(model)); }
void to_json(nlohmann::ordered_json& j, const SourceId& source) { j = std::string(source.variant_name()); }
void to_json(nlohmann::ordered_json& j, const SourceId::Value& source) { to_json(j, SourceId(source)); }

void to_json(nlohmann::ordered_json& j, const std::optional<SourceId>& source) {
  if (source) {
    to_json(j, *source);
  } else {
    // An absent source is written as null, which read_optional_source_id turns back into an absent
    // one.
    j = nullptr;
  }
}

void to_json(nlohmann::ordered_json& j, const CycleSpec& cycle) {
  // Starting from a fresh object drops whatever j held before.
  j = nlohmann::ordered_json::object();
  j["date_yyyymmdd"] = cycle.date_yyyymmdd;
  j["hour_utc"] = cycle.hour_utc;
}

void to_json(nlohmann::ordered_json& j, const ModelRunRequest& request) {
  j = nlohmann::ordered_json::object();
  j["model"] = request.model;
  j["cycle"] = request.cycle;
  j["forecast_hour"] = request.forecast_hour;
  j["product"] = request.product;
}

void to_json(nlohmann::ordered_json& j, const ResolvedUrl& url) {
  j = nlohmann::ordered_json::object();
  j["source"] = url.source;
  j["grib_url"] = url.grib_url;
  // Both branches are wrapped because the conditional needs one common type; the key is written
  // even when there is no index URL.
  j["idx_url"] = url.idx_url ? nlohmann::ordered_json(*url.idx_url) : nlohmann::ordered_json(nullptr);
}

ModelId read_model_id(const json::Value& value) { return read_variant(value, ModelId::all(), "ModelId"); }
SourceId read_source_id(const json::Value& value) { return read_variant(value, SourceId::all(), "SourceId"); }

std::optional<SourceId> read_optional_source_id(const json::Value& value) {
  if (value.is_null()) return std::nullopt;
  return read_source_id(value);
}

CycleSpec read_cycle_spec(const json::Value& value) {
  static constexpr std::array<json::FieldSpec, 2> kFields = {{{"date_yyyymmdd"}, {"hour_utc"}}};
  const json::RecordReader record(value, "CycleSpec", kFields, true);
  CycleSpec cycle;
  // The numbers given to require are positions in kFields, so reordering that array means
  // renumbering these calls.
  cycle.date_yyyymmdd = json::read_string(record.require(0));
  cycle.hour_utc = json::read_u8(record.require(1));
  return cycle;
}

ModelRunRequest read_model_run_request(const json::Value& value) {
  static constexpr std::array<json::FieldSpec, 4> kFields = {
      {{"model"}, {"cycle"}, {"forecast_hour"}, {"product"}}};
  const json::RecordReader record(value, "ModelRunRequest", kFields, true);
  ModelRunRequest request;
  // Fields are read in this order, so of several bad values the first one here is the one
  // reported.
  request.model = read_model_id(record.require(0));
  request.cycle = read_cycle_spec(record.require(1));
  request.forecast_hour = json::read_u16(record.require(2));
  request.product = json::read_string(record.require(3));
  return request;
}

GeoPoint read_geo_point(const json::Value& value) {
  static constexpr std::array<json::FieldSpec, 2> kFields = {{{"lat_deg"}, {"lon_deg"}}};
  const json::RecordReader record(value, "GeoPoint", kFields, true);
  // The braces fill GeoPoint by position and evaluate left to right, so the latitude is read, and
  // can fail, before the longitude.
  return GeoPoint{json::read_f64(record.require(0)), json::read_f64(record.require(1))};
}

}  // namespace ombrix_core
