/*
 * Exercises the on-disk fetch cache through its store, load and peek functions: what is written,
 * when an entry counts as a hit, and what becomes of a damaged one. The tests store an eight-byte
 * result in a temporary directory, often alter the files by hand, and then look the entry up. A
 * load that meets a broken entry reports a miss and renames its files with a corrupt suffix and a
 * reason, after which a store writes a fresh pair in the same folder. A peek moves nothing.
 */
#include <gtest/gtest.h>

#include <regex>

#include "cache_test_support.hpp"
#include "special_files.hpp"
#include "ombrix_io/cache.hpp"

namespace {

using namespace ombrix_io::cache;
using ombrix_io::FetchRequest;
using ombrix_io::FetchResult;
using ombrix_io::testing::TempDir;
using ombrix_io::testing::make_request;
using ombrix_io::testing::names_in;
using ombrix_io::testing::read_text;
using ombrix_io::testing::write_text;

// GoogleTest builds a new fixture for each test, so a changed request or cache directory doesn't
// carry over to the next one.
class FetchCache : public ::testing::Test {
 protected:
  FetchCache() : request(make_request(ombrix_core::ModelId::Hrrr, "20240601", 6, 3, "sfc")) {
    request.variable_patterns = {"TMP:2 m above ground"};
    // A zero byte sits in the middle, so code that treated the content as a C string would cut it
    // short.
    result.bytes = {'G', 'R', 'I', 'B', 0, 1, 2, 3};
    result.resolved_url = "https://example.test/hrrr.t06z.wrfsfcf03.grib2";
    result.resolved_source = ombrix_core::SourceId::Google;
  }
  fs::path folder() const { return artifact_cache_dir(dir.path(), request); }
  // The files left in the entry's folder, with quarantine names reduced to "{name}.corrupt-{reason}";
  // the entry's lock file, which stays from its first store on, is left out.
  std::vector<std::string> entry_files() const {
    std::vector<std::string> out;
    // The two trailing numbers can't be known in advance, so they are cut off:
    // fetch.grib2.corrupt-fetch_metadata_mismatch-12-3 loses its -12-3. Names that don't match
    // pass through unchanged.
    static const std::regex kQuarantine(R"((.*\.corrupt-[a-z_]+)-\d+-\d+)");
    for (auto name : names_in(folder())) {
      if (name != "fetch.lock") out.push_back(std::regex_replace(name, kQuarantine, "$1"));
    }
    return out;
  }

  TempDir dir;
  FetchRequest request;
  FetchResult result;
};

TEST_F(FetchCache, StoreThenLoadIsAHit) {
  EXPECT_FALSE(load_cached_fetch(dir.path(), request).has_value());
  const auto stored = store_cached_fetch(dir.path(), request, result);
  EXPECT_FALSE(stored.cache_hit);
  const auto hit = load_cached_fetch(dir.path(), request);
  ASSERT_TRUE(hit.has_value());
  EXPECT_TRUE(hit->cache_hit);
  EXPECT_EQ(hit->result.bytes, result.bytes);
  EXPECT_EQ(hit->result.resolved_url, result.resolved_url);
  EXPECT_EQ(hit->result.resolved_source, ombrix_core::SourceId::Google);
  EXPECT_EQ(hit->bytes_path, folder() / "fetch.grib2");
  // Both hand back the digest of the bytes the metadata records (sha256sum's of the eight bytes).
  const std::string digest = "3e643554c6bb92a34c50d546e4de19e300d553cb2800c85128506aaa7f27e9d7";
  EXPECT_EQ(stored.bytes_sha256, digest);
  EXPECT_EQ(hit->bytes_sha256, digest);
}

TEST_F(FetchCache, MetadataLayout) {
  store_cached_fetch(dir.path(), request, result);
  // The whole text is compared, so key order, the two-space indent and the absence of a final
  // newline all count. Other tests edit this file by searching for exact fragments and depend on
  // the same layout.
  EXPECT_EQ(read_text(folder() / "fetch_meta.json"),
            "{\n"
            "  \"schema_version\": 2,\n"
            "  \"payload\": {\n"
            "    \"request\": {\n"
            "      \"model\": \"Hrrr\",\n"
            "      \"cycle\": {\n"
            "        \"date_yyyymmdd\": \"20240601\",\n"
            "        \"hour_utc\": 6\n"
            "      },\n"
            "      \"forecast_hour\": 3,\n"
            "      \"product\": \"sfc\"\n"
            "    },\n"
            "    \"source_override\": null,\n"
            "    \"variable_patterns\": [\n"
            "      \"TMP:2 m above ground\"\n"
            "    ],\n"
            "    \"resolved_source\": \"Google\",\n"
            "    \"resolved_url\": \"https://example.test/hrrr.t06z.wrfsfcf03.grib2\",\n"
            "    \"resolved_family\": \"sfc\",\n"
            "    \"bytes_len\": 8,\n"
            "    \"bytes_sha256\": \"" + sha256_hex(result.bytes) + "\"\n"
            "  }\n"
            "}");
}

TEST_F(FetchCache, DamagedEntriesAreMovedAsideAndMiss) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& bytes, const fs::path& meta)> damage;
    std::vector<std::string> files_after;
  };
  // The reason follows from the damage: a missing partner gives incomplete_fetch_cache, a
  // disagreement with the bytes or the request gives fetch_metadata_mismatch, and unparsable text
  // gives fetch_metadata_decode_error. The flipped byte leaves the length at eight, so the digest
  // has to catch it; its string needs the explicit length because it holds a zero byte.
  const Case cases[] = {
      {"metadata alone", [](const fs::path& b, const fs::path&) { fs::remove(b); },
       {"fetch_meta.json.corrupt-incomplete_fetch_cache"}},
      {"bytes alone", [](const fs::path&, const fs::path& m) { fs::remove(m); },
       {"fetch.grib2.corrupt-incomplete_fetch_cache"}},
      {"flipped byte", [](const fs::path& b, const fs::path&) { write_text(b, std::string("GRIB\0\1\2\4", 8)); },
       {"fetch.grib2.corrupt-fetch_metadata_mismatch", "fetch_meta.json.corrupt-fetch_metadata_mismatch"}},
      {"truncated bytes", [](const fs::path& b, const fs::path&) { write_text(b, "GRIB"); },
       {"fetch.grib2.corrupt-fetch_metadata_mismatch", "fetch_meta.json.corrupt-fetch_metadata_mismatch"}},
      {"metadata lies about the length",
       [](const fs::path&, const fs::path& m) {
         auto text = read_text(m);
         // The 14 characters span the whole fragment with its digit. If the layout changes, find
         // returns npos and replace throws, so the case can't pass without having done its damage.
         text.replace(text.find("\"bytes_len\": 8"), 14, "\"bytes_len\": 9");
         write_text(m, text);
       },
       {"fetch.grib2.corrupt-fetch_metadata_mismatch", "fetch_meta.json.corrupt-fetch_metadata_mismatch"}},
      {"metadata of another pattern list",
       [](const fs::path&, const fs::path& m) {
         auto text = read_text(m);
         // Splits the one pattern into two. Bytes, length and digest still fit, so the comparison
         // of the pattern lists has to reject the entry.
         text.replace(text.find("\"TMP:2 m above ground\""), 22, "\"TMP:2 m\", \"above ground\"");
         write_text(m, text);
       },
       {"fetch.grib2.corrupt-fetch_metadata_mismatch", "fetch_meta.json.corrupt-fetch_metadata_mismatch"}},
      {"unreadable metadata", [](const fs::path&, const fs::path& m) { write_text(m, "{\"schema_version\": 2,"); },
       {"fetch.grib2.corrupt-fetch_metadata_decode_error", "fetch_meta.json.corrupt-fetch_metadata_decode_error"}},
  };
  for (const auto& c : cases) {
    // Clears the quarantined files of the previous case, since files_after is compared with the
    // folder's full listing, the lock file aside.
    fs::remove_all(dir.path());
    store_cached_fetch(dir.path(), request, result);
    const auto [bytes_path, meta_path] = fetch_cache_paths(dir.path(), request);
    c.damage(bytes_path, meta_path);
    EXPECT_FALSE(load_cached_fetch(dir.path(), request).has_value()) << c.what;
    EXPECT_EQ(entry_files(), c.files_after) << c.what;
    // The next store makes the entry whole again.
    store_cached_fetch(dir.path(), request, result);
    EXPECT_TRUE(load_cached_fetch(dir.path(), request).has_value()) << c.what;
  }
}

// A FIFO at either name of an entry is opened by no one: the entry misses at once and is moved
// aside like any unreadable entry, so the next store makes it whole.
TEST_F(FetchCache, AFifoAtAnEntrysNameMissesWithoutWaiting) {
  const std::pair<const char*, const char*> cases[] = {{"fetch.grib2", "fetch_bytes_read_error"},
                                                       {"fetch_meta.json", "fetch_metadata_read_error"}};
  for (const auto& [name, reason] : cases) {
    SCOPED_TRACE(name);
    fs::remove_all(dir.path());
    store_cached_fetch(dir.path(), request, result);
    fs::remove(folder() / name);
    ombrix_test::make_fifo(folder() / name);
    {
      // Opening a FIFO for reading normally blocks until a writer opens it too. The writer tells
      // through reader_met whether the load did so, and the inner scope ends it before the folder
      // is listed.
      const ombrix_test::FifoWriterStandIn writer(folder() / name);
      EXPECT_FALSE(load_cached_fetch(dir.path(), request).has_value());
      EXPECT_FALSE(writer.reader_met()) << "the load waited on the FIFO";
    }
    // Both files carry the same reason although just one was replaced, because the entry is moved
    // as a whole.
    EXPECT_EQ(entry_files(), (std::vector<std::string>{std::string("fetch.grib2.corrupt-") + reason,
                                                       std::string("fetch_meta.json.corrupt-") + reason}));
    store_cached_fetch(dir.path(), request, result);
    EXPECT_TRUE(load_cached_fetch(dir.path(), request).has_value());
  }
}

TEST_F(FetchCache, LegacyMetadataIsAcceptedByLengthAlone) {
  store_cached_fetch(dir.path(), request, result);
  const auto meta = folder() / "fetch_meta.json";
  // Version 3 is not the current form; its payload still satisfies the legacy one,
  // whose family and digest are recomputed (the wrong digest here is ignored).
  auto text = read_text(meta);
  // With version 2 the digest replaced below would be a mismatch. Version 3 has the record read in
  // its legacy form, so the entry still loads.
  text.replace(text.find("\"schema_version\": 2"), 19, "\"schema_version\": 3");
  text.replace(text.find(sha256_hex(result.bytes)), 64, std::string(64, '0'));
  write_text(meta, text);
  EXPECT_TRUE(load_cached_fetch(dir.path(), request).has_value());

  // A bare legacy record in array form.
  write_text(meta, R"([{"model":"Hrrr","cycle":{"date_yyyymmdd":"20240601","hour_utc":6},"forecast_hour":3,"product":"sfc"},)"
                   R"(null,["TMP:2 m above ground"],"Google","https://example.test/x",8])");
  const auto hit = load_cached_fetch(dir.path(), request);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->result.resolved_url, "https://example.test/x");
}

TEST_F(FetchCache, RequestsWhosePatternsCleanAlikeKeepEntriesOfTheirOwn) {
  auto other = request;
  // Joined with a space, these two patterns read like the single one in request, so a folder name
  // made from the cleaned text alone would collide.
  other.variable_patterns = {"TMP:2 m", "above ground"};
  auto other_result = result;
  other_result.resolved_url = "https://example.test/other.grib2";
  EXPECT_NE(artifact_cache_dir(dir.path(), other), folder());
  store_cached_fetch(dir.path(), request, result);
  store_cached_fetch(dir.path(), other, other_result);
  // The second pass shows that loading either entry leaves both usable.
  for (int run = 0; run < 2; ++run) {
    const auto mine = load_cached_fetch(dir.path(), request);
    const auto theirs = load_cached_fetch(dir.path(), other);
    ASSERT_TRUE(mine.has_value() && theirs.has_value());
    EXPECT_EQ(mine->result.resolved_url, result.resolved_url);
    EXPECT_EQ(theirs->result.resolved_url, other_result.resolved_url);
  }
  EXPECT_EQ(entry_files(), (std::vector<std::string>{"fetch.grib2", "fetch_meta.json"}));
}

}  // namespace

namespace {

// The facts of an entry without its bytes: given only for a current entry that describes the
// request and whose bytes file has the recorded length; the full load stays the judge otherwise.
TEST_F(FetchCache, FactsOfAnEntryWithoutReadingItsBytes) {
  EXPECT_FALSE(peek_cached_fetch(dir.path(), request).has_value());
  store_cached_fetch(dir.path(), request, result);
  const auto facts = peek_cached_fetch(dir.path(), request);
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(facts->resolved_url, result.resolved_url);
  EXPECT_EQ(facts->resolved_source, ombrix_core::SourceId::Google);
  EXPECT_EQ(facts->bytes_len, result.bytes.size());
  EXPECT_EQ(facts->bytes_path, folder() / "fetch.grib2");
  EXPECT_EQ(facts->bytes_sha256, sha256_hex(result.bytes));  // what the field records name

  auto other = request;
  other.variable_patterns = {"TMP:2 m", "above ground"};
  EXPECT_FALSE(peek_cached_fetch(dir.path(), other).has_value());

  // Four bytes stand against the recorded eight. The peek declines and leaves the files in place,
  // then the load moves both aside, which is where the mismatch names in the final listing come
  // from.
  write_text(folder() / "fetch.grib2", "GRIB");  // cut short
  EXPECT_FALSE(peek_cached_fetch(dir.path(), request).has_value());
  EXPECT_FALSE(load_cached_fetch(dir.path(), request).has_value());

  store_cached_fetch(dir.path(), request, result);
  // The store before this put a fresh pair beside the quarantined one. No load may follow the
  // damage here, since it would rename both files and spoil the listing below.
  write_text(folder() / "fetch_meta.json", "{");
  EXPECT_FALSE(peek_cached_fetch(dir.path(), request).has_value());
  // Nothing was moved aside by the look: the entry's files are where they were.
  EXPECT_EQ(entry_files(), (std::vector<std::string>{"fetch.grib2", "fetch.grib2.corrupt-fetch_metadata_mismatch",
                                                     "fetch_meta.json", "fetch_meta.json.corrupt-fetch_metadata_mismatch"}));
}

}  // namespace
