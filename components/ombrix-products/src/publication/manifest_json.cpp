// JSON forms of the manifest records: members in declaration order, optional
// members omitted when absent except the finish time and details, which are null.

#include "ombrix_core/json_forms.hpp"
#include "ombrix_products/publication.hpp"

namespace ombrix_products::publication {
namespace {

using Json = nlohmann::ordered_json;

// Tests presence, not value: a forecast hour of 0 is still written, and only an absent one leaves
// its key out.
template <typename T>
void put_if(Json& j, const char* key, const std::optional<T>& value) {
  if (value) j[key] = *value;
}

// Keeps the key in the output even when there is no value, as null.
template <typename T>
Json value_or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

void put_unless_empty(Json& j, const char* key, const std::vector<std::string>& values) {
  if (!values.empty()) j[key] = values;
}

}  // namespace

void to_json(Json& j, const PublishedArtifactRecord& record) {
  // Replaces whatever j held. Keys then appear in the output in the order they are assigned below,
  // so moving a line changes the written text.
  j = Json::object();
  j["artifact_key"] = record.artifact_key;
  // Throws when the path is not valid UTF-8, so such a record fails while the JSON is being built.
  j["relative_path"] = path_json_text(record.relative_path);
  j["state"] = state_text(record.state);
  j["detail"] = value_or_null(record.detail);
  // Indexing with a new key inserts it as null, so the check has to come before
  // j["content_identity"] is touched.
  if (record.content_identity) to_json(j["content_identity"], *record.content_identity);
  put_unless_empty(j, "input_fetch_keys", record.input_fetch_keys);
}

void to_json(Json& j, const PublishedFetchIdentity& identity) {
  j = Json::object();
  j["fetch_key"] = identity.fetch_key;
  j["planned_family"] = identity.planned_family;
  put_unless_empty(j, "planned_family_aliases", identity.planned_family_aliases);
  j["request"] = identity.request;
  j["source_override"] = identity.source_override;
  j["resolved_source"] = identity.resolved_source;
  j["resolved_url"] = identity.resolved_url;
  j["resolved_family"] = identity.resolved_family;
  j["bytes_len"] = identity.bytes_len;
  j["bytes_sha256"] = identity.bytes_sha256;
}

void to_json(Json& j, const RunPublicationManifest& m) {
  j = Json::object();
  j["schema_version"] = m.schema_version;
  j["run_kind"] = m.run_kind;
  j["run_label"] = m.run_label;
  j["output_root"] = path_json_text(m.output_root);
  j["attempt_id"] = m.attempt_id;
  j["attempt_started_unix_ms"] = m.attempt_started_unix_ms;
  if (m.build_provenance) publication_provenance::to_json(j["build_provenance"], *m.build_provenance);
  put_if(j, "model", m.model);
  put_if(j, "date_yyyymmdd", m.date_yyyymmdd);
  put_if(j, "cycle_utc", m.cycle_utc);
  put_if(j, "forecast_hour", m.forecast_hour);
  put_if(j, "source", m.source);
  put_if(j, "domain_slug", m.domain_slug);
  j["state"] = state_text(m.state);
  j["started_unix_ms"] = m.started_unix_ms;
  j["finished_unix_ms"] = value_or_null(m.finished_unix_ms);
  j["detail"] = value_or_null(m.detail);
  if (!m.input_fetches.empty()) {
    // ordered_json keeps its members in a vector, so adding another key to j may move this list.
    // It is filled completely before the next key is added.
    auto& list = j["input_fetches"] = Json::array();
    for (const auto& f : m.input_fetches) to_json(list.emplace_back(), f);
  }
  // Written even when there are no artifacts, as [], unlike the input fetches, whose key is then
  // left out.
  auto& list = j["artifacts"] = Json::array();
  // emplace_back() appends a null element and returns a reference to it, which the record's
  // to_json turns into an object in place.
  for (const auto& a : m.artifacts) to_json(list.emplace_back(), a);
}

}  // namespace ombrix_products::publication
