#pragma once

// What a product run publishes and how: the content identity of every written
// file and download, the atomic writer every published file and cache entry goes
// through, and the run manifest that records the inputs, artifacts and build of
// one domain run.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ombrix_core/cycle.hpp"
#include "ombrix_core/ids.hpp"
#include "ombrix_io/fetch.hpp"
#include "ombrix_products/error.hpp"
#include "ombrix_products/publication_provenance.hpp"

namespace ombrix_products::publication {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- content identity

// 64 lower-case hexadecimal digits of the SHA-256 digest.
std::string sha256_hex(std::span<const std::uint8_t> bytes);

struct ArtifactContentIdentity {
  std::uint64_t bytes_len = 0;
  std::string sha256;

  friend bool operator==(const ArtifactContentIdentity&, const ArtifactContentIdentity&) = default;
};

// Length and digest of the whole file. Throws ProductsError::Io when it cannot be read.
ArtifactContentIdentity artifact_identity_from_path(const fs::path& path);

// ---------------------------------------------------------------- atomic writes

// Writes the bytes under the path so that a reader finds either the old file or
// the whole new one, never a missing or partial file; the folder chain is created.
// Throws ProductsError::Io ("<path>: <system message>"); on failure the old file
// stays and no temporary file remains.
void atomic_write_bytes(const fs::path& path, std::span<const std::uint8_t> bytes);
void atomic_write_bytes(const fs::path& path, std::string_view text);

// Pretty JSON: two-space indentation, ": " between key and value, [] and {} for
// empty containers, members in insertion order, no final newline. Throws
// ProductsError::Json when a text is not valid UTF-8.
std::string pretty_json(const nlohmann::ordered_json& value);

// The JSON form of a path member; throws ProductsError::Json "path contains
// invalid UTF-8 characters" when the path is not valid UTF-8.
std::string path_json_text(const fs::path& path);

// Serialises the value (through its to_json) before any file is touched, then
// writes it with atomic_write_bytes.
template <typename T>
void atomic_write_json(const fs::path& path, const T& value) {
  std::string text;
  try {
    nlohmann::ordered_json json;
    to_json(json, value);
    text = pretty_json(json);
  } catch (const nlohmann::ordered_json::exception& e) {
    throw ProductsError::json(e.what());
  }
  atomic_write_bytes(path, text);
}

void to_json(nlohmann::ordered_json& j, const ArtifactContentIdentity& identity);

// ---------------------------------------------------------------- run manifest

enum class RunPublicationState : std::uint8_t { Planned, Running, Complete, Partial, Failed };
enum class PublishedArtifactState : std::uint8_t { Planned, Running, Complete, Failed, Blocked, CacheHit };

std::string_view state_text(RunPublicationState state);
std::string_view state_text(PublishedArtifactState state);

// One planned output of a run.
struct PublishedArtifactRecord {
  std::string artifact_key;
  fs::path relative_path;  // relative to the manifest's output_root
  PublishedArtifactState state = PublishedArtifactState::Planned;
  std::optional<std::string> detail;
  std::optional<ArtifactContentIdentity> content_identity;
  std::vector<std::string> input_fetch_keys;
};

// One distinct input download.
struct PublishedFetchIdentity {
  std::string fetch_key;  // "{model}:{date}:{HH}z:f{FFF}:{planned family}->{product}"
  std::string planned_family;
  std::vector<std::string> planned_family_aliases;
  ombrix_core::ModelRunRequest request;
  std::optional<ombrix_core::SourceId> source_override;
  ombrix_core::SourceId resolved_source = ombrix_core::SourceId::Aws;
  std::string resolved_url;
  std::string resolved_family;
  std::uint64_t bytes_len = 0;
  std::string bytes_sha256;
};

inline constexpr std::uint32_t kRunManifestSchemaVersion = 4;

struct RunPublicationManifest {
  std::uint32_t schema_version = kRunManifestSchemaVersion;
  std::string run_kind;
  std::string run_label;
  fs::path output_root;
  std::string attempt_id;
  std::uint64_t attempt_started_unix_ms = 0;
  std::optional<publication_provenance::BuildProvenance> build_provenance;
  std::optional<std::string> model;
  std::optional<std::string> date_yyyymmdd;
  std::optional<std::uint8_t> cycle_utc;
  std::optional<std::uint16_t> forecast_hour;
  std::optional<std::string> source;
  std::optional<std::string> domain_slug;
  RunPublicationState state = RunPublicationState::Planned;
  std::uint64_t started_unix_ms = 0;
  std::optional<std::uint64_t> finished_unix_ms;
  std::optional<std::string> detail;
  std::vector<PublishedFetchIdentity> input_fetches;
  std::vector<PublishedArtifactRecord> artifacts;

  // Any failed artifact fails the run; else any blocked one makes it partial;
  // else, while some artifact is planned or running, nothing changes; else the
  // run is complete. Every change sets the finish time.
  void finalize_from_artifact_states();

  // Replaces the fetch keys of the first artifact with that key; false (and the
  // list dropped) when there is none.
  bool update_artifact_input_fetch_keys(std::string_view artifact_key, std::vector<std::string> fetch_keys);

  // Marks every artifact still planned or running as failed, saying so in its
  // detail; returns how many. Called once all lanes have joined, so that a
  // finished run never shows work in progress.
  std::size_t fail_unfinished_artifacts();
};

void to_json(nlohmann::ordered_json& j, const PublishedArtifactRecord& record);
void to_json(nlohmann::ordered_json& j, const PublishedFetchIdentity& identity);
void to_json(nlohmann::ordered_json& j, const RunPublicationManifest& manifest);

// Whole milliseconds since the Unix epoch, 0 before it.
std::uint64_t now_unix_ms();

// "{prefix}_run_manifest.json" and "{prefix}_run_manifest.{attempt_id}.json" in the folder.
fs::path publication_manifest_path(const fs::path& output_dir, std::string_view prefix);
fs::path attempt_manifest_path(const fs::path& output_dir, std::string_view prefix, std::string_view attempt_id);

// Writes the manifest to the publication path, then to the attempt path; the two
// files hold the same text. A failed first write leaves the attempt file unwritten.
// Returns (publication path, attempt path). Throws ProductsError.
std::pair<fs::path, fs::path> publish_run_manifest_with_attempt(const fs::path& publication_path,
                                                                const fs::path& output_dir, std::string_view prefix,
                                                                const RunPublicationManifest& manifest);

// Fills the build provenance when absent (captured once per process), fails the
// artifacts left unfinished, derives the run state and publishes both files.
std::pair<fs::path, fs::path> finalize_and_publish_run_manifest(RunPublicationManifest& manifest,
                                                                const fs::path& output_dir, std::string_view prefix);

// The identity of one finished download under a planned family; the aliases lose
// the planned family, are sorted and de-duplicated. `bytes_sha256` is the digest of the result's
// bytes when the download cache already has it (it checked them against it on reading them, or
// computed it on storing them); without one the bytes are hashed here.
PublishedFetchIdentity fetch_identity_from_cached_result_with_aliases(std::string_view planned_family,
                                                                      std::vector<std::string> aliases,
                                                                      const ombrix_io::FetchRequest& fetch_request,
                                                                      const ombrix_io::FetchResult& fetch_result,
                                                                      std::string_view bytes_sha256 = {});

}  // namespace ombrix_products::publication
