/*
 * Tests run manifests from in-memory state through JSON to the files on disk. Most cases start
 * from one small builder, change a few members, then settle the run state from its artifacts,
 * serialise, or publish into a temporary folder. Publishing writes the same document twice, first
 * under a stable name and then under a name carrying the attempt id, and the last tests pin that
 * order by making one of the two writes fail. Fetch identities, which a manifest lists as its
 * inputs, are checked separately for their key, aliases and digest.
 */
#include <gtest/gtest.h>

#include "ombrix_products/publication.hpp"
#include "temp_folder.hpp"

namespace {

using namespace ombrix_products::publication;
using ombrix_core::ModelId;
using ombrix_core::SourceId;
using ombrix_products::ProductsError;
using ombrix_products::testing::folder_entries;
using ombrix_products::testing::read_text;
using ombrix_products::testing::TempFolder;
using AS = PublishedArtifactState;
namespace pp = ombrix_products::publication_provenance;

// Builds a running manifest with fixed identity and times. Later tests repeat these values
// literally, in the JSON text and in the attempt file name, so a change here must be made there
// too. Each path is the key plus ".png", which gives "direct:t2m.png" for "direct:t2m".
RunPublicationManifest manifest_with(std::vector<std::pair<std::string, AS>> artifacts) {
  RunPublicationManifest m;
  m.run_kind = "hrrr_non_ecape_hour";
  m.run_label = "hrrr_20240102_06z_f001_conus";
  m.output_root = "/out/conus";
  m.attempt_id = "0123456789abcdef";
  m.attempt_started_unix_ms = m.started_unix_ms = 1700000000000;
  m.state = RunPublicationState::Running;
  for (auto& [key, state] : artifacts) m.artifacts.push_back({key, key + ".png", state, std::nullopt, std::nullopt, {}});
  return m;
}

TEST(RunManifest, RunStateFollowsTheArtifactStates) {
  struct Case {
    std::string label;
    std::vector<std::pair<std::string, AS>> artifacts;
    RunPublicationState state;
    std::optional<std::string> detail;
    bool finished;
  };
  // The rows fix the precedence: failed, then blocked, then pending, then complete. In the second
  // row a running artifact does not stop the run from finishing as partial, and the count of 2
  // covers only the blocked ones. Failed keys are joined in artifact order.
  const Case cases[] = {
      {"no artifacts", {}, RunPublicationState::Complete, std::nullopt, true},
      {"blocked beside pending",
       {{"a", AS::Complete}, {"b", AS::Blocked}, {"c", AS::Blocked}, {"d", AS::Running}},
       RunPublicationState::Partial,
       "2 artifact(s) blocked",
       true},
      {"failed wins over blocked",
       {{"direct:first", AS::Failed}, {"x", AS::Blocked}, {"derived:second", AS::Failed}},
       RunPublicationState::Failed,
       "failed artifact(s): direct:first, derived:second",
       true},
      {"pending leaves the run as it was",
       {{"a", AS::Complete}, {"b", AS::Planned}},
       RunPublicationState::Running,
       "still going",
       false},
      {"cache hits count as complete", {{"a", AS::Complete}, {"b", AS::CacheHit}}, RunPublicationState::Complete,
       std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto m = manifest_with(c.artifacts);
    // A detail set beforehand shows what settling does with it: a complete run clears it, a failed
    // or partial one replaces it, and a run with pending work keeps it.
    m.detail = "still going";
    // Read before the call, so it is a lower bound for the finish time. Both may fall in the same
    // millisecond, hence the comparison allows equality.
    const auto before = now_unix_ms();
    m.finalize_from_artifact_states();
    EXPECT_EQ(m.state, c.state);
    EXPECT_EQ(m.detail, c.detail);
    ASSERT_EQ(m.finished_unix_ms.has_value(), c.finished);
    if (c.finished) {
      EXPECT_GE(*m.finished_unix_ms, before);
    }
  }
}

// Keys need not be unique: the update stops at the first match and leaves the second alone. An
// unknown key returns false and changes nothing.
TEST(RunManifest, FetchKeysGoToTheFirstArtifactWithTheKey) {
  auto m = manifest_with({{"direct:t2m", AS::Complete}, {"direct:t2m", AS::Complete}});
  EXPECT_TRUE(m.update_artifact_input_fetch_keys("direct:t2m", {"k1", "k2"}));
  EXPECT_EQ(m.artifacts[0].input_fetch_keys, (std::vector<std::string>{"k1", "k2"}));
  EXPECT_TRUE(m.artifacts[1].input_fetch_keys.empty());
  EXPECT_FALSE(m.update_artifact_input_fetch_keys("derived:none", {"k3"}));
  EXPECT_TRUE(m.artifacts[1].input_fetch_keys.empty());
}

// The cycle and the product "sfc" are fixed, and both show up in the expected fetch keys. Only the
// hour and the source override vary.
ombrix_io::FetchRequest hrrr_request(std::uint16_t forecast_hour, std::optional<SourceId> source) {
  ombrix_io::FetchRequest request;
  request.request = {ModelId::Hrrr, ombrix_core::CycleSpec::new_cycle("20240102", 6), forecast_hour, "sfc"};
  request.source_override = source;
  return request;
}

TEST(FetchIdentity, KeyAliasesAndDigestOfADownload) {
  const ombrix_io::FetchResult result{{'a', 'b', 'c'}, "https://example.test/hrrr.grib2", SourceId::Google};
  // The alias list names the planned family itself and repeats "nat"; both are dropped, leaving
  // nat and prs. Hour 1000 checks that three digits are a minimum width: it prints as f1000, while
  // hour 1 below prints as f001.
  const auto id = fetch_identity_from_cached_result_with_aliases("sfc", {"sfc", "nat", "prs", "nat"},
                                                                 hrrr_request(1000, std::nullopt), result);
  EXPECT_EQ(id.fetch_key, "hrrr:20240102:06z:f1000:sfc->sfc");
  EXPECT_EQ(id.planned_family_aliases, (std::vector<std::string>{"nat", "prs"}));
  EXPECT_EQ(id.bytes_len, 3u);
  EXPECT_EQ(id.bytes_sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(id.resolved_family, "sfc");

  // The planned family stands left of the arrow and the resolved one right, so an alias gives
  // "prs-alias->sfc". Its only alias equals the planned family, which leaves the list empty and
  // the member out of the JSON.
  const auto only_planned = fetch_identity_from_cached_result_with_aliases("prs-alias", {"prs-alias"},
                                                                           hrrr_request(1, SourceId::Aws), result);
  EXPECT_EQ(only_planned.fetch_key, "hrrr:20240102:06z:f001:prs-alias->sfc");
  nlohmann::ordered_json j;
  to_json(j, only_planned);
  EXPECT_FALSE(j.contains("planned_family_aliases"));
  EXPECT_EQ(j["source_override"], "Aws");
  // An unset source override is written as null, unlike an empty alias list, which is omitted.
  to_json(j, id);
  EXPECT_TRUE(j["source_override"].is_null());
}

// The whole document of a finished manifest: member order, omitted optionals,
// null finish time and details, nested provenance and fetch identities.
TEST(RunManifest, JsonFormPinsOrderOmissionsAndNulls) {
  // This manifest is never settled, so its state stays "running" and its finish time null.
  auto m = manifest_with({{"direct:t2m", AS::Complete}, {"derived:sbcape", AS::Blocked}});
  m.cycle_utc = 6;
  m.artifacts[0].content_identity = ArtifactContentIdentity{3, "abc"};
  m.artifacts[0].input_fetch_keys = {"hrrr:20240102:06z:f001:sfc->sfc"};
  m.artifacts[1].detail = "missing pressure bundle";
  m.input_fetches.push_back(fetch_identity_from_cached_result_with_aliases(
      "sfc", {}, hrrr_request(1, std::nullopt), ombrix_io::FetchResult{{}, "u", SourceId::Aws}));
  pp::BuildProvenance provenance;
  provenance.ombrix = {"ombrix", "/src", "f00d", "refs/heads/main", false};
  // The unset third toolchain member must be missing from the text, not null.
  provenance.toolchain = {"release", "x86_64-linux", std::nullopt};
  m.build_provenance = provenance;

  nlohmann::ordered_json j;
  to_json(j, m);
  // The comparison is on text, so member order and indentation count as well as values. The second
  // artifact has neither content identity nor fetch keys and omits both, but an unset detail stays
  // as null.
  EXPECT_EQ(pretty_json(j), R"({
  "schema_version": 4,
  "run_kind": "hrrr_non_ecape_hour",
  "run_label": "hrrr_20240102_06z_f001_conus",
  "output_root": "/out/conus",
  "attempt_id": "0123456789abcdef",
  "attempt_started_unix_ms": 1700000000000,
  "build_provenance": {
    "ombrix": {
      "name": "ombrix",
      "path": "/src",
      "git_sha": "f00d",
      "git_ref": "refs/heads/main",
      "dirty": false
    },
    "toolchain": {
      "profile": "release",
      "target_triple": "x86_64-linux"
    }
  },
  "cycle_utc": 6,
  "state": "running",
  "started_unix_ms": 1700000000000,
  "finished_unix_ms": null,
  "detail": null,
  "input_fetches": [
    {
      "fetch_key": "hrrr:20240102:06z:f001:sfc->sfc",
      "planned_family": "sfc",
      "request": {
        "model": "Hrrr",
        "cycle": {
          "date_yyyymmdd": "20240102",
          "hour_utc": 6
        },
        "forecast_hour": 1,
        "product": "sfc"
      },
      "source_override": null,
      "resolved_source": "Aws",
      "resolved_url": "u",
      "resolved_family": "sfc",
      "bytes_len": 0,
      "bytes_sha256": "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"
    }
  ],
  "artifacts": [
    {
      "artifact_key": "direct:t2m",
      "relative_path": "direct:t2m.png",
      "state": "complete",
      "detail": null,
      "content_identity": {
        "bytes_len": 3,
        "sha256": "abc"
      },
      "input_fetch_keys": [
        "hrrr:20240102:06z:f001:sfc->sfc"
      ]
    },
    {
      "artifact_key": "derived:sbcape",
      "relative_path": "derived:sbcape.png",
      "state": "blocked",
      "detail": "missing pressure bundle"
    }
  ]
})");

  // The document above is reused on purpose: its input fetches and provenance must be gone
  // afterwards, so serialising replaces the whole object. An empty artifact list remains as an
  // array.
  auto empty = manifest_with({});
  to_json(j, empty);
  EXPECT_EQ(j["artifacts"].dump(), "[]");
  EXPECT_FALSE(j.contains("input_fetches"));
  EXPECT_FALSE(j.contains("build_provenance"));
}

TEST(RunManifest, PartialRunPublishesIdenticalStableAndAttemptFiles) {
  TempFolder dir;
  auto m = manifest_with({{"direct:a", AS::Complete}, {"direct:b", AS::Blocked}, {"derived:c", AS::Blocked},
                          {"windowed:d", AS::Running}});
  const auto before = now_unix_ms();
  const auto [stable, attempt] = finalize_and_publish_run_manifest(m, dir.path(), "conus");
  EXPECT_EQ(stable, dir / "conus_run_manifest.json");
  EXPECT_EQ(attempt, dir / "conus_run_manifest.0123456789abcdef.json");
  EXPECT_EQ(read_text(stable), read_text(attempt));

  const auto doc = nlohmann::json::parse(read_text(stable));
  // The run state is settled before the running artifact is turned into a failed one. In the other
  // order failed would win over blocked, and the run would read "failed" with windowed:d in its
  // detail.
  EXPECT_EQ(doc["state"], "partial");
  EXPECT_EQ(doc["detail"], "2 artifact(s) blocked");
  EXPECT_GE(doc["finished_unix_ms"].get<std::uint64_t>(), before);
  // The builder sets no provenance, so the publishing call has to supply it.
  ASSERT_TRUE(doc.contains("build_provenance"));
  EXPECT_FALSE(doc["build_provenance"]["toolchain"]["profile"].get<std::string>().empty());
  // The lane that never reported is not left looking busy in a finished run.
  EXPECT_EQ(doc["artifacts"][3]["state"], "failed");
  EXPECT_EQ(doc["artifacts"][3]["detail"], "artifact was still running when its run finished");
}

// With nothing failed or blocked, settling alone would leave this run running. Publishing fails
// the planned artifact and then the run, whose detail names that artifact. The caller's manifest
// is updated in place, as the checks on m show.
TEST(RunManifest, RunLeftUnfinishedByItsArtifactsIsPublishedAsFailed) {
  TempFolder dir;
  auto m = manifest_with({{"direct:a", AS::Complete}, {"derived:b", AS::Planned}});
  finalize_and_publish_run_manifest(m, dir.path(), "run");
  EXPECT_EQ(m.state, RunPublicationState::Failed);
  EXPECT_EQ(m.detail, "failed artifact(s): derived:b");
  EXPECT_TRUE(m.finished_unix_ms.has_value());
  EXPECT_EQ(m.artifacts[1].detail, "artifact was still planned when its run finished");
}

TEST(RunManifest, PathsWithoutJsonFormWriteNeitherFile) {
  TempFolder dir;
  auto m = manifest_with({{"direct:a", AS::Complete}});
  // The byte 0xFE cannot occur in valid UTF-8, so this path has no JSON string form.
  m.artifacts[0].relative_path = "bad\xFE.png";
  try {
    publish_run_manifest_with_attempt(publication_manifest_path(dir.path(), "p"), dir.path(), "p", m);
    ADD_FAILURE() << "published";
  } catch (const ProductsError& e) {
    EXPECT_EQ(e.display(), "path contains invalid UTF-8 characters");
  }
  // An empty folder shows that the document is built before either file is opened.
  EXPECT_TRUE(folder_entries(dir.path()).empty());
}

TEST(RunManifest, NamePartsWithSeparatorsAreRefusedBeforeWriting) {
  TempFolder dir;
  auto m = manifest_with({});
  // The prefix becomes part of a file name. Had it been accepted, "../escape" would lead from
  // "out" back into the temporary folder, where the final check would see it.
  EXPECT_THROW(finalize_and_publish_run_manifest(m, dir / "out", "../escape"), ProductsError);
  m.attempt_id = "../../elsewhere";
  // Here the stable path is fine and only the attempt id is bad. The stable file must still not
  // appear, so the id is checked before the first write.
  EXPECT_THROW(publish_run_manifest_with_attempt(dir / "out" / "p_run_manifest.json", dir / "out", "p", m),
               ProductsError);
  EXPECT_TRUE(folder_entries(dir.path()).empty());
}

TEST(RunManifest, RunIdentityMembersComeBetweenProvenanceAndState) {
  auto m = manifest_with({});
  m.model = "hrrr";
  m.date_yyyymmdd = "20240102";
  // Zero is a real cycle: a member is written because it is set, not because it is non-zero.
  m.cycle_utc = 0;
  m.forecast_hour = 1000;
  m.source = "aws";
  m.domain_slug = "conus";
  // The ordered type keeps insertion order. Plain nlohmann::json sorts its keys and would hide a
  // wrong order.
  nlohmann::ordered_json j;
  to_json(j, m);
  std::vector<std::string> keys;
  for (const auto& item : j.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "run_kind", "run_label", "output_root", "attempt_id",
                                            "attempt_started_unix_ms", "model", "date_yyyymmdd", "cycle_utc",
                                            "forecast_hour", "source", "domain_slug", "state", "started_unix_ms",
                                            "finished_unix_ms", "detail", "artifacts"}));
  EXPECT_EQ(j["cycle_utc"], 0);
  EXPECT_EQ(j["forecast_hour"], 1000);
}

TEST(RunManifest, FailedAttemptWriteComesAfterTheStableFileWasReplaced) {
  TempFolder dir;
  auto m = manifest_with({});
  ombrix_products::testing::write_text(dir / "p_run_manifest.json", "old");
  // A non-empty directory at the attempt path cannot be replaced by a file, which makes the second
  // write fail.
  std::filesystem::create_directories(dir / "p_run_manifest.0123456789abcdef.json" / "occupied");
  EXPECT_THROW(publish_run_manifest_with_attempt(dir / "p_run_manifest.json", dir.path(), "p", m), ProductsError);
  // The stable file already holds the new document, so a failed attempt write does not roll it
  // back. The text "old" would not even parse.
  EXPECT_EQ(nlohmann::json::parse(read_text(dir / "p_run_manifest.json"))["run_label"], m.run_label);
}

TEST(RunManifest, FailedStableWriteLeavesNoAttemptFile) {
  TempFolder dir;
  auto m = manifest_with({});
  std::filesystem::create_directories(dir / "p_run_manifest.json" / "occupied");
  EXPECT_THROW(finalize_and_publish_run_manifest(m, dir.path(), "p"), ProductsError);
  // Only the blocking directory remains: the attempt file is not written once the stable one
  // fails, and no temporary file stays behind.
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"p_run_manifest.json"});
}

}  // namespace
