#include <chrono>

#include <fmt/format.h>

#include "ombrix_products/publication.hpp"

namespace ombrix_products::publication {

namespace pp = publication_provenance;

std::string_view state_text(RunPublicationState state) {
  static constexpr std::string_view kTexts[] = {"planned", "running", "complete", "partial", "failed"};
  return kTexts[static_cast<std::size_t>(state)];
}

std::string_view state_text(PublishedArtifactState state) {
  static constexpr std::string_view kTexts[] = {"planned", "running", "complete", "failed", "blocked", "cache_hit"};
  return kTexts[static_cast<std::size_t>(state)];
}

std::uint64_t now_unix_ms() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void RunPublicationManifest::finalize_from_artifact_states() {
  std::vector<std::string_view> failed;
  std::size_t blocked = 0;
  bool pending = false;
  for (const auto& a : artifacts) {
    switch (a.state) {
      case PublishedArtifactState::Failed: failed.push_back(a.artifact_key); break;
      case PublishedArtifactState::Blocked: ++blocked; break;
      case PublishedArtifactState::Planned:
      case PublishedArtifactState::Running: pending = true; break;
      case PublishedArtifactState::Complete:
      case PublishedArtifactState::CacheHit: break;
    }
  }
  if (!failed.empty()) {
    state = RunPublicationState::Failed;
    detail = fmt::format("failed artifact(s): {}", fmt::join(failed, ", "));
  } else if (blocked > 0) {
    state = RunPublicationState::Partial;
    detail = fmt::format("{} artifact(s) blocked", blocked);
  } else if (pending) {
    return;
  } else {
    state = RunPublicationState::Complete;
    detail.reset();
  }
  finished_unix_ms = now_unix_ms();
}

bool RunPublicationManifest::update_artifact_input_fetch_keys(std::string_view artifact_key,
                                                              std::vector<std::string> fetch_keys) {
  for (auto& a : artifacts) {
    if (a.artifact_key == artifact_key) {
      a.input_fetch_keys = std::move(fetch_keys);
      return true;
    }
  }
  return false;
}

std::size_t RunPublicationManifest::fail_unfinished_artifacts() {
  std::size_t count = 0;
  for (auto& a : artifacts) {
    if (a.state != PublishedArtifactState::Planned && a.state != PublishedArtifactState::Running) continue;
    a.detail = fmt::format("artifact was still {} when its run finished", state_text(a.state));
    a.state = PublishedArtifactState::Failed;
    ++count;
  }
  return count;
}

namespace {

// The prefix and attempt id become parts of file names in the output folder; a
// separator in them would place a manifest somewhere else.
void require_name_part(std::string_view part) {
  if (part.find('/') != std::string_view::npos || part.find('\0') != std::string_view::npos) {
    throw ProductsError::other(fmt::format("run manifest name part '{}' is not a plain file name", part));
  }
}

}  // namespace

fs::path publication_manifest_path(const fs::path& output_dir, std::string_view prefix) {
  require_name_part(prefix);
  return output_dir / fmt::format("{}_run_manifest.json", prefix);
}

fs::path attempt_manifest_path(const fs::path& output_dir, std::string_view prefix, std::string_view attempt_id) {
  require_name_part(prefix);
  require_name_part(attempt_id);
  return output_dir / fmt::format("{}_run_manifest.{}.json", prefix, attempt_id);
}

std::pair<fs::path, fs::path> publish_run_manifest_with_attempt(const fs::path& publication_path,
                                                                const fs::path& output_dir, std::string_view prefix,
                                                                const RunPublicationManifest& manifest) {
  auto attempt_path = attempt_manifest_path(output_dir, prefix, manifest.attempt_id);
  // Serialised once, so both files hold the same text and a value without a JSON
  // form fails before either file is touched.
  nlohmann::ordered_json json;
  to_json(json, manifest);
  const auto text = pretty_json(json);
  atomic_write_bytes(publication_path, text);
  atomic_write_bytes(attempt_path, text);
  return {publication_path, std::move(attempt_path)};
}

std::pair<fs::path, fs::path> finalize_and_publish_run_manifest(RunPublicationManifest& manifest,
                                                                const fs::path& output_dir, std::string_view prefix) {
  if (!manifest.build_provenance) manifest.build_provenance = pp::build_provenance_of_this_process();
  // The run state follows the artifacts as they were left by the lanes (a blocked
  // artifact makes the run partial even beside unfinished ones). Artifacts still
  // planned or running at publication will never finish, so they are failed, and
  // a run that was left unfinished by them is derived again and fails.
  manifest.finalize_from_artifact_states();
  const bool left_unfinished =
      manifest.state == RunPublicationState::Planned || manifest.state == RunPublicationState::Running;
  if (manifest.fail_unfinished_artifacts() > 0 && left_unfinished) manifest.finalize_from_artifact_states();
  return publish_run_manifest_with_attempt(publication_manifest_path(output_dir, prefix), output_dir, prefix, manifest);
}

}  // namespace ombrix_products::publication
