#pragma once

// JSON forms of the core types, as written into cache metadata and replies and
// read back. Identifiers are written as their variant names ("EcmwfOpenData",
// "Nomads"); an absent source is null.

#include <optional>

#include <nlohmann/json.hpp>

#include "ombrix_core/cycle.hpp"
#include "ombrix_core/grid.hpp"
#include "ombrix_core/ids.hpp"
#include "ombrix_core/json_read.hpp"
#include "ombrix_core/resolved_url.hpp"

namespace ombrix_core {

void to_json(nlohmann::ordered_json& j, const ModelId& model);
void to_json(nlohmann::ordered_json& j, const ModelId::Value& model);
void to_json(nlohmann::ordered_json& j, const SourceId& source);
void to_json(nlohmann::ordered_json& j, const SourceId::Value& source);
void to_json(nlohmann::ordered_json& j, const std::optional<SourceId>& source);
// {"date_yyyymmdd", "hour_utc"}
void to_json(nlohmann::ordered_json& j, const CycleSpec& cycle);
// {"model", "cycle", "forecast_hour", "product"}
void to_json(nlohmann::ordered_json& j, const ModelRunRequest& request);
// {"source", "grib_url", "idx_url"}
void to_json(nlohmann::ordered_json& j, const ResolvedUrl& url);

// Readers. Identifiers: the variant name as a string (case-sensitive) or an
// object with that one member holding null. Records: an object (undeclared
// members ignored, repeats refused) or an array of the members in order. No
// calendar or hour check: a cycle read back is taken as it stands.
ModelId read_model_id(const json::Value& value);
SourceId read_source_id(const json::Value& value);
std::optional<SourceId> read_optional_source_id(const json::Value& value);
CycleSpec read_cycle_spec(const json::Value& value);
ModelRunRequest read_model_run_request(const json::Value& value);
GeoPoint read_geo_point(const json::Value& value);

}  // namespace ombrix_core
