/*
 * Pins the folder names of the fetch cache and the behaviour of its file writes and quarantine.
 * The folder tests compare whole paths, some with their digests, so a change to the cleaning, the
 * length limit or the digest input fails here. The file tests work in temporary folders and check
 * what is left beside the target as well as the target itself.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "cache_test_support.hpp"
#include "ombrix_io/cache.hpp"

namespace {

using namespace ombrix_io::cache;
using ombrix_io::IoError;
using ombrix_io::testing::TempDir;
using ombrix_io::testing::make_request;
using ombrix_io::testing::names_in;

TEST(SanitizeComponent, Table) {
  // Letters come out in lower case, a run of other characters becomes one underscore, and
  // underscores at either end are dropped. Bytes outside ASCII count as separators, which leaves
  // only the t of the sixth case. A text with nothing left becomes "default", so a path component
  // is never empty.
  const std::pair<std::string, std::string> cases[] = {
      {"", "default"},
      {"___", "default"},
      {"TMP:2 m above ground", "tmp_2_m_above_ground"},
      {"A--B", "a_b"},
      {"pgrb2.0p25", "pgrb2_0p25"},
      {"\xC3\x89t\xC3\xA9", "t"},
      {"../../etc/passwd", "etc_passwd"},
      {"ecmwf-open-data", "ecmwf_open_data"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_component(in), out) << in;
}

TEST(ArtifactCacheDir, Components) {
  const fs::path root = "/cache";
  // With no source named the folder is "auto", and with no patterns it is "full". The forecast
  // hour is padded to three digits.
  EXPECT_EQ(artifact_cache_dir(root, make_request(ombrix_core::ModelId::EcmwfOpenData, "20240601", 6, 3, "pgrb2.0p25")),
            fs::path("/cache/ecmwf_open_data/20240601/06z/f003/pgrb2_0p25/auto/full"));
  // Four digits widen the hour to f1000 rather than being cut.
  auto r = make_request(ombrix_core::ModelId::Hrrr, "20240601", 0, 1000, "nat-na");
  r.source_override = ombrix_core::SourceId::Nomads;
  // The colon and spaces are lost in cleaning, so a digest follows the readable part after two
  // underscores.
  r.variable_patterns = {"TMP:2 m above ground", "UGRD:10 m above ground"};
  EXPECT_EQ(artifact_cache_dir(root, r),
            fs::path("/cache/hrrr/20240601/00z/f1000/nat_na/nomads/"
                     "tmp_2_m_above_ground_ugrd_10_m_above_ground__8a2b70907dc92b92"));
}

// A list the cleaning keeps whole keeps the name it always had, so caches already on disk are
// found; a list that loses characters gets a digest of its exact text, so lists that clean alike
// never share a folder.
TEST(ArtifactCacheDir, PatternListsThatCleanAlikeGetFoldersOfTheirOwn) {
  const auto folder = [](std::vector<std::string> patterns) {
    auto r = make_request(ombrix_core::ModelId::Hrrr, "20240601", 6, 3, "sfc");
    r.variable_patterns = std::move(patterns);
    return artifact_cache_dir("/c", r).filename().string();
  };
  EXPECT_EQ(folder({"refc", "cape"}), "refc_cape");
  EXPECT_EQ(folder({"tmp2m"}), "tmp2m");
  EXPECT_EQ(folder({}), "full");
  // Within a row the lists clean to one text. The second row keeps a pattern spelled "full" out of
  // the folder used for no patterns, and the third does the same for "default", the name given to
  // text that cleans to nothing.
  const std::vector<std::vector<std::string>> alike[] = {
      {{"TMP:500 mb"}, {"TMP", "500 mb"}, {"tmp_500_mb"}, {"tmp", "500", "mb"}, {"tmp-500-mb"}},
      {{}, {"full"}},
      {{""}, {"default"}, {"/"}},
      {{"a", "b"}, {"a", "", "b"}, {"a_b"}},
  };
  for (const auto& lists : alike) {
    std::set<std::string> names;
    for (const auto& list : lists) names.insert(folder(list));
    // The set drops repeats, so its size matches the number of lists only when no two share a
    // name.
    EXPECT_EQ(names.size(), lists.size()) << *names.begin();
  }
}

TEST(ArtifactCacheDir, NoComponentLeavesTheRoot) {
  // A date made of dots and slashes cleans to nothing and becomes "default", while the product
  // keeps its "etc" as a plain name. No ".." survives to climb out of the root.
  auto r = make_request(ombrix_core::ModelId::Hrrr, "../../..", 6, 3, "../../etc");
  r.variable_patterns = {"/", ".."};
  EXPECT_EQ(artifact_cache_dir("/cache", r),
            fs::path("/cache/hrrr/default/06z/f003/etc/auto/default__a29d93376185552d"));
}

TEST(ArtifactCacheDir, LongPatternListsAreShortened) {
  auto r = make_request(ombrix_core::ModelId::Gfs, "20240601", 12, 6, "pgrb2.0p25");
  // Exactly at the limit: nothing is cut and no suffix is added.
  r.variable_patterns = {std::string(60, 'a'), std::string(59, 'b')};  // 60 + 1 + 59 = 120 bytes cleaned
  EXPECT_EQ(artifact_cache_dir("/c", r).filename().string().size(), 120u);
  r.variable_patterns = {std::string(60, 'a'), std::string(60, 'b')};  // 121 bytes
  // One byte over, the text is cut to 120 bytes, which costs the second pattern its last b. The
  // pattern count and the digest come after the cut, so the whole name has 120 + 25 = 145 bytes.
  EXPECT_EQ(artifact_cache_dir("/c", r).filename().string(),
            std::string(60, 'a') + "_" + std::string(59, 'b') + "__2vars__a1ce56f111c35f5d");
}

TEST(Sha256Hex, KnownDigests) {
  // The digest of no bytes at all, from an empty span.
  EXPECT_EQ(sha256_hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::string abc = "abc";
  EXPECT_EQ(sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size())),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(AtomicWrite, CreatesTheFolderChainAndLeavesNoTemporary) {
  TempDir dir;
  const auto target = dir.path() / "a" / "b" / "c" / "data.bin";
  const std::vector<std::uint8_t> bytes = {1, 2, 3};
  atomic_write_bytes(target, bytes);
  atomic_write_bytes(target, {});  // an empty write still replaces the file
  EXPECT_EQ(fs::file_size(target), 0u);
  // The listing includes hidden names, so a leftover temporary would show up even with a leading
  // dot.
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"data.bin"});
}

// Eight threads make 200 writes each, 1600 replacements of one file. Writers sharing a temporary
// name could take it from under each other, which would show as an IoError or a leftover file.
TEST(AtomicWrite, ThreadsWritingOneTargetAtOnceNeverFailEachOther) {
  TempDir dir;
  const auto target = dir.path() / "shared.bin";
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const std::vector<std::uint8_t> bytes(64, static_cast<std::uint8_t>(t));
      for (int i = 0; i < 200; ++i) {
        // Caught inside the thread, because an exception leaving a thread function ends the whole
        // test program.
        try {
          atomic_write_bytes(target, bytes);
        } catch (const IoError&) {
          ++failures;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"shared.bin"});
  EXPECT_EQ(fs::file_size(target), 64u);
}

TEST(AtomicWrite, UncreatableFolderIsACacheError) {
  TempDir dir;
  // The stream is a temporary, so the file is closed before the write below is tried. A regular
  // file in the place of a folder makes creating "sub" fail, whatever the user's permissions.
  std::ofstream(dir.path() / "blocker") << "a file where a folder should be";
  try {
    atomic_write_bytes(dir.path() / "blocker" / "sub" / "data.bin", std::vector<std::uint8_t>{1});
    FAIL() << "wrote below a file";
  } catch (const IoError& e) {
    EXPECT_EQ(e.kind(), IoError::Kind::Cache);
    // A result of 0 from rfind with start 0 means the text begins with this prefix.
    EXPECT_EQ(e.display().rfind("cache error: ", 0), 0u) << e.display();
  }
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"blocker"});
}

TEST(Quarantine, MovesExistingFilesAsideAndSkipsMissingOnes) {
  TempDir dir;
  std::ofstream(dir.path() / "fetch.grib2") << "x";
  // The missing path comes first, so that stopping at it would leave the existing file in place
  // and fail the test.
  quarantine_cache_paths({dir.path() / "missing.json", dir.path() / "fetch.grib2"}, "fetch_metadata_mismatch");
  const auto names = names_in(dir.path());
  ASSERT_EQ(names.size(), 1u);
  // The process id is checked, but what follows it is left open.
  EXPECT_EQ(names[0].rfind("fetch.grib2.corrupt-fetch_metadata_mismatch-" + std::to_string(::getpid()) + "-", 0), 0u)
      << names[0];
}

}  // namespace
