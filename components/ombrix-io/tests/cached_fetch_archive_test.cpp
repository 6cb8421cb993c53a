// The cached fetch against a loopback archive: a verified entry saves the
// download, a damaged one is moved aside and fetched again.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "cache_test_support.hpp"
#include "local_archive.hpp"
#include "ombrix_io/cache.hpp"
#include "ombrix_io/decodable_fetch.hpp"
#include "ombrix_io/extract.hpp"

#include <cstring>
#include <thread>

namespace {

using ombrix_core::ModelId;
using ombrix_core::SourceId;
using ombrix_io::FetchRequest;
using ombrix_io::fetch_bytes_with_cache;
using ombrix_io::testing::TempDir;
using ombrix_io::testing::names_in;
using ombrix_test::LocalArchive;
using ombrix_test::run;
namespace fs = std::filesystem;

// Picks the same message as the pattern "TMP:2 m above ground" in the requests below.
const ombrix_core::FieldSelector kTwoMetreTemperature{ombrix_core::CanonicalField::Temperature,
                                     ombrix_core::VerticalSelector::height_above_ground_m(2)};

// The road of a field: the cached fetch, then the field as the field cache keeps it from those
// bytes, else extraction and a store.
ombrix_io::cache::CachedSelectedField cached_field(const FetchRequest& fetch, const fs::path& root,
                                                   const aero_core::download::client::DownloadClient& client) {
  const auto bytes = fetch_bytes_with_cache(fetch, root, true, client);
  // The lookup takes the digest of the bytes just fetched, which ties a kept field to the file it
  // was extracted from.
  if (auto hit = ombrix_io::cache::load_cached_selected_field(root, fetch, kTwoMetreTemperature, bytes.bytes_sha256)) {
    return std::move(*hit);
  }
  auto extracted = ombrix_io::extract_fields_partial_from_model_bytes(fetch.request.model, bytes.result.bytes,
                                                                      std::vector{kTwoMetreTemperature});
  // Checked before fields[0] is used, which would read past the end of an empty list.
  if (extracted.fields.size() != 1) throw std::runtime_error("2 m temperature missing");
  return ombrix_io::cache::store_cached_selected_field(root, fetch, extracted.fields[0], bytes.bytes_sha256);
}

// One archive serves the whole suite, while each test gets a cache folder of its own, as a new
// fixture object is built per test. Published files stay between tests, so the tests use different
// cycles to keep out of each other's way.
class CachedFetchArchive : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { archive_ = new LocalArchive(); }
  static void TearDownTestSuite() {
    delete archive_;
    archive_ = nullptr;
  }
  // The exact request counts in the tests rely on a log that starts empty.
  void SetUp() override { archive_->server().reset(); }

  static LocalArchive* archive_;
  TempDir cache;
};

LocalArchive* CachedFetchArchive::archive_ = nullptr;

TEST_F(CachedFetchArchive, HitThenDamageThenRefetch) {
  const auto request = run(ModelId::Hrrr, "20240601", 6, 3, "sfc");
  archive_->publish(request, {SourceId::Aws});
  const FetchRequest fetch{request, SourceId::Aws, {"TMP:2 m above ground"}};
  const auto client = archive_->client();

  const auto first = fetch_bytes_with_cache(fetch, cache.path(), true, client);
  EXPECT_FALSE(first.cache_hit);
  EXPECT_EQ(first.result.resolved_source, SourceId::Aws);
  EXPECT_EQ(archive_->server().log().size(), 2u);  // the inventory, then the one message

  const auto second = fetch_bytes_with_cache(fetch, cache.path(), true, client);
  EXPECT_TRUE(second.cache_hit);
  EXPECT_EQ(second.result.bytes, first.result.bytes);
  EXPECT_EQ(second.result.resolved_url, first.result.resolved_url);
  EXPECT_EQ(archive_->server().log().size(), 2u);  // nothing downloaded

  {
    // Opening for reading and writing together keeps the content, where writing alone would empty
    // the file. Byte 20 changes and the length does not, so the size cannot give the damage away.
    // The block closes the stream, which puts the byte on disk before the next fetch.
    std::fstream f(first.bytes_path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(20);
    f.put('\x7f');
  }
  const auto third = fetch_bytes_with_cache(fetch, cache.path(), true, client);
  EXPECT_FALSE(third.cache_hit);
  EXPECT_EQ(third.result.bytes, first.result.bytes);
  // Two requests from the first fetch and two more now, the inventory and the message again.
  EXPECT_EQ(archive_->server().log().size(), 4u);
  const auto names = names_in(first.bytes_path.parent_path());
  const auto quarantined = std::count_if(names.begin(), names.end(), [](const std::string& n) {
    return n.find(".corrupt-fetch_metadata_mismatch-") != std::string::npos;
  });
  // The bytes and their metadata are moved aside as a pair.
  EXPECT_EQ(quarantined, 2);
  // The copy fetched again was stored as a good entry, not just returned.
  EXPECT_TRUE(fetch_bytes_with_cache(fetch, cache.path(), true, client).cache_hit);
}

// Two pattern lists that clean to one text ("tmp_500_mb") are two requests: run one after the
// other, each finds its own entry the second time and nothing is downloaded again or moved aside.
TEST_F(CachedFetchArchive, PatternListsThatCleanAlikeAreEachAHitOnTheirSecondRun) {
  const auto request = run(ModelId::Hrrr, "20240601", 10, 5, "sfc");
  archive_->publish(request, {SourceId::Aws});
  const FetchRequest one_level{request, SourceId::Aws, {"TMP:500 mb"}};
  // Separate patterns add up: a message matching either one is taken, so this request gets more
  // than the single pattern above.
  const FetchRequest every_level{request, SourceId::Aws, {"TMP", "500 mb"}};
  const auto client = archive_->client();

  // Both requests are stored before either is repeated. In a shared folder the second store would
  // replace the first, and the repeat of the first request would miss.
  const auto first_one = fetch_bytes_with_cache(one_level, cache.path(), true, client);
  const auto first_every = fetch_bytes_with_cache(every_level, cache.path(), true, client);
  EXPECT_FALSE(first_one.cache_hit);
  EXPECT_FALSE(first_every.cache_hit);
  EXPECT_NE(first_one.result.bytes, first_every.result.bytes);  // one TMP message, then both
  const auto requests_made = archive_->server().log().size();

  const auto second_one = fetch_bytes_with_cache(one_level, cache.path(), true, client);
  const auto second_every = fetch_bytes_with_cache(every_level, cache.path(), true, client);
  EXPECT_TRUE(second_one.cache_hit);
  EXPECT_TRUE(second_every.cache_hit);
  EXPECT_EQ(second_one.result.bytes, first_one.result.bytes);
  EXPECT_EQ(second_every.result.bytes, first_every.result.bytes);
  EXPECT_EQ(archive_->server().log().size(), requests_made);
  EXPECT_NE(first_one.bytes_path.parent_path(), first_every.bytes_path.parent_path());
  for (const auto& entry : fs::recursive_directory_iterator(cache.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".corrupt-"), std::string::npos) << entry.path();
  }
}

TEST_F(CachedFetchArchive, WithoutTheCacheNothingIsWritten) {
  const auto request = run(ModelId::Hrrr, "20240601", 7, 1, "sfc");
  archive_->publish(request, {SourceId::Aws});
  // With no source named, candidates are tried in turn until one delivers. With no patterns the
  // whole file is taken, so the result can be compared with the published file.
  const FetchRequest fetch{request, std::nullopt, {}};
  const auto result = fetch_bytes_with_cache(fetch, cache.path(), false, archive_->client());
  EXPECT_FALSE(result.cache_hit);
  EXPECT_EQ(result.result.bytes, archive_->file_bytes(request, SourceId::Aws));
  // The path is filled in even though nothing is written: it is where the entry would have been.
  EXPECT_EQ(result.bytes_path, ombrix_io::cache::fetch_cache_paths(cache.path(), fetch).first);
  EXPECT_TRUE(names_in(cache.path()).empty());
}

}  // namespace

namespace {

TEST_F(CachedFetchArchive, ExtractedFieldIsServedFromTheCacheTheSecondTime) {
  const auto request = run(ModelId::Hrrr, "20240601", 8, 2, "sfc");
  archive_->publish(request, {SourceId::Aws});
  const FetchRequest fetch{request, SourceId::Aws, {"TMP:2 m above ground"}};
  // This call misses, extracts and stores; the next one finds the stored field and skips
  // extraction.
  const auto first = cached_field(fetch, cache.path(), archive_->client());
  EXPECT_FALSE(first.cache_hit);
  const auto second = cached_field(fetch, cache.path(), archive_->client());
  EXPECT_TRUE(second.cache_hit);
  ASSERT_EQ(second.field.values.size(), 12u);
  // Compares bit patterns, so the stored field has to match exactly, down to the sign of a zero.
  EXPECT_EQ(std::memcmp(second.field.values.data(), first.field.values.data(), 12 * sizeof(float)), 0);
  EXPECT_EQ(second.field.grid.lon_deg, first.field.grid.lon_deg);
  EXPECT_EQ(second.field.grid.lon_deg.front(), -100.0f);  // stored as 260
  EXPECT_EQ(second.field.units, "K");
}

TEST_F(CachedFetchArchive, ConcurrentCallersAgreeAndLeaveOneGoodEntry) {
  const auto request = run(ModelId::Hrrr, "20240601", 9, 4, "sfc");
  archive_->publish(request, {SourceId::Aws});
  const FetchRequest fetch{request, SourceId::Aws, {"TMP:2 m above ground"}};
  // Sized before the threads start. Each thread writes its own slot and the outer vector never
  // grows, so no lock is needed.
  std::vector<std::vector<float>> results(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back([&, t] {
      // A client for each thread, so the threads share just the archive and the cache folder.
      const auto client = archive_->client();
      results[t] = cached_field(fetch, cache.path(), client).field.values;
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& values : results) {
    ASSERT_EQ(values.size(), 12u);
    EXPECT_EQ(std::memcmp(values.data(), results[0].data(), 12 * sizeof(float)), 0);
  }
  // Eight writers on one entry may overlap. A quarantined file would mean that one of them read a
  // half-written pair, and a temporary that a write was not finished.
  const auto folder = ombrix_io::cache::artifact_cache_dir(cache.path(), fetch);
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const auto name = entry.path().filename().string();
    EXPECT_EQ(name.find(".corrupt-"), std::string::npos) << name;
    EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
  }
  // Read straight from disk without a client, so bytes and metadata have to agree whichever thread
  // wrote last.
  const auto entry = ombrix_io::cache::load_cached_fetch(cache.path(), fetch);
  ASSERT_TRUE(entry.has_value());
  // The field must be found under the digest of the bytes that were kept in the end.
  const auto hit =
      ombrix_io::cache::load_cached_selected_field(cache.path(), fetch, kTwoMetreTemperature, entry->bytes_sha256);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(std::memcmp(hit->field.values.data(), results[0].data(), 12 * sizeof(float)), 0);
}

}  // namespace

// Downloads that must decode: which bytes the decoders cannot read, and what a fetch does with
// them (moves them aside, fetches once more, fails naming the file when that copy fails too).
namespace {

using ombrix_io::IoError;
using ombrix_io::fetch_decodable_bytes_with_cache;
using ombrix_io::model_bytes_decode_failure;
using Bytes = std::vector<std::uint8_t>;

// The request's file, published at AWS.
fs::path publish(LocalArchive& archive, const ombrix_core::ModelRunRequest& request) {
  archive.publish(request, {SourceId::Aws});
  // The archive path starts with a slash, and joining an absolute path would discard the root, so
  // the slash is dropped first.
  return archive.root() / archive.path_of(request, SourceId::Aws).substr(1);
}

// The offsets of a published file's messages, as the generator's index lists them.
std::vector<std::size_t> message_offsets(const fs::path& grib) {
  std::ifstream in(grib.string() + ".idx");
  std::vector<std::size_t> offsets;
  for (std::string line; std::getline(in, line);) {
    // The offset stands between the first two colons. For "3:1234:d=..." first is 1 and the second
    // colon is at 6, so 6 - 1 - 1 = 4 characters are read from position 2, giving 1234.
    const auto first = line.find(':');
    offsets.push_back(std::stoul(line.substr(first + 1, line.find(':', first + 1) - first - 1)));
  }
  return offsets;
}

// Counts GET requests for the GRIB file itself; requests for its inventory and HEAD probes do not
// count.
std::size_t downloads_of(LocalArchive& archive, const fs::path& grib) {
  const std::string path = "/" + fs::relative(grib, archive.root()).string();
  std::size_t count = 0;
  for (const auto& entry : archive.server().log()) count += entry.method == "GET" && entry.path == path;
  return count;
}

// Clears from up to but not including to, so two neighbouring offsets clear exactly one message.
void zero(Bytes& bytes, std::size_t from, std::size_t to) { std::fill(bytes.begin() + from, bytes.begin() + to, 0); }

TEST_F(CachedFetchArchive, BytesTheDecodersCannotRead) {
  const auto request = run(ModelId::Hrrr, "20240602", 0, 1, "sfc");
  const auto grib = publish(*archive_, request);
  const auto whole = archive_->file_bytes(request, SourceId::Aws);
  const auto offsets = message_offsets(grib);
  // The cases index offsets up to 4, and the texts they expect are built from these offsets.
  ASSERT_EQ(offsets.size(), 6u);
  const std::size_t size = whole.size();
  struct Case {
    const char* name;
    // Edits a copy of the whole file in place; it may also change its length.
    std::function<void(Bytes&)> change;
    std::optional<std::string> failure;  // nothing: decodable
  };
  // The tail cases sit on both sides of a limit: 15 stray bytes at the end pass as padding and 16
  // do not. A GRIB2 indicator section is 16 bytes long, so a shorter tail cannot hold a message
  // even when it begins with the tag. Before the first message there is no such allowance in the
  // 100-byte case.
  const std::vector<Case> cases = {
      {"whole file", [](Bytes&) {}, std::nullopt},
      // The parser skips a run of zeros to the next message: a message zeroed in place is lost
      // without a parse error, as in a download of index ranges that fell into a zeroed stretch.
      {"third message zeroed in place", [&](Bytes& b) { zero(b, offsets[2], offsets[3]); },
       fmt::format("{} bytes at offset {} belong to no GRIB2 message", offsets[3] - offsets[2], offsets[2])},
      {"zeroed from inside a message", [&](Bytes& b) { zero(b, offsets[2] + 20, offsets[4]); },
       "Parse error: Invalid section"},
      {"padding after the last message", [](Bytes& b) { b.insert(b.end(), 15, 0); }, std::nullopt},
      {"padding holding a message tag", [](Bytes& b) { b.insert(b.end(), {'G', 'R', 'I', 'B', 0, 0, 0, 2}); },
       std::nullopt},
      {"sixteen stray bytes after the last message", [&](Bytes& b) { b.insert(b.end(), 16, 0); },
       fmt::format("16 bytes at offset {} belong to no GRIB2 message", size)},
      {"stray bytes before the first message", [](Bytes& b) { b.insert(b.begin(), 100, 0xff); },
       "100 bytes at offset 0 belong to no GRIB2 message"},
      {"last message cut short", [](Bytes& b) { b.pop_back(); }, "Parse error: Message extends beyond file"},
      {"zeros only", [](Bytes& b) { zero(b, 0, b.size()); }, "no GRIB2 message in the file"},
      {"nothing", [](Bytes& b) { b.clear(); }, "no GRIB2 message in the file"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so that changes do not add up.
    Bytes bytes = whole;
    c.change(bytes);
    const auto failure = model_bytes_decode_failure(ModelId::Hrrr, bytes);
    if (!c.failure) {
      EXPECT_EQ(failure, std::nullopt) << c.name;
    } else {
      ASSERT_TRUE(failure.has_value()) << c.name;
      // The expected text is the beginning of the reason; the decoder may add details after it.
      EXPECT_TRUE(failure->starts_with(*c.failure)) << c.name << ": " << *failure;
    }
  }
  // No reader of WRF's NetCDF files is built: their bytes are not judged.
  EXPECT_EQ(model_bytes_decode_failure(ModelId::WrfGdex, Bytes(64, 0)), std::nullopt);
}

// An archive that serves damaged bytes every time: the first copy and one more are fetched, both
// are moved aside (nothing is kept as a good entry), and the error names the file and its source.
TEST_F(CachedFetchArchive, AFileThatNeverDecodesIsFetchedTwiceAndKeptNowhere) {
  for (const bool use_cache : {true, false}) {
    SCOPED_TRACE(use_cache ? "with the cache" : "without the cache");
    // Cleared on each pass, so the download count below belongs to that pass alone.
    archive_->server().reset();
    const TempDir root;
    // A different cycle hour gives each pass its own file in the archive.
    const auto request = run(ModelId::Hrrr, "20240602", use_cache ? 1 : 2, 1, "sfc");
    const auto grib = publish(*archive_, request);
    Bytes damaged = archive_->file_bytes(request, SourceId::Aws);
    // The middle third is cleared: for 900 bytes, those from 300 up to 600. The length is kept, so
    // the transfer itself looks complete.
    zero(damaged, damaged.size() / 3, 2 * damaged.size() / 3);
    // Replaces the published file on disk, so each download gets the same damaged bytes. The
    // temporary stream is closed at the end of the statement, before the fetch begins.
    std::ofstream(grib, std::ios::binary).write(reinterpret_cast<const char*>(damaged.data()),
                                                static_cast<std::streamsize>(damaged.size()));
    // Without patterns each fetch is a single GET of the whole file, which lets the number of
    // downloads stand for the number of fetches.
    const FetchRequest fetch{request, SourceId::Aws, {}};

    try {
      fetch_decodable_bytes_with_cache(fetch, root.path(), use_cache, archive_->client());
      // Unlike FAIL, this does not leave the function, so the checks after the block and the
      // second pass still run.
      ADD_FAILURE() << "damaged bytes were served";
    } catch (const IoError& e) {
      EXPECT_EQ(e.kind(), IoError::Kind::Grib);
      // Both copies come from one address and one source, so the error takes its short form and
      // names them once.
      const std::string url = archive_->server().url(archive_->path_of(request, SourceId::Aws));
      EXPECT_TRUE(std::string(e.what()).starts_with("grib error: " + url +
                                                    " from aws cannot be decoded, nor can the copy fetched again: "))
          << e.what();
    }
    EXPECT_EQ(downloads_of(*archive_, grib), 2u);

    if (!use_cache) {
      // With the cache off there is no kept copy to move aside, and the root stays empty.
      EXPECT_TRUE(ombrix_io::testing::names_in(root.path()).empty());
      continue;
    }
    const auto folder = ombrix_io::cache::artifact_cache_dir(root.path(), fetch);
    std::size_t aside = 0;
    for (const auto& name : ombrix_io::testing::names_in(folder)) {
      // Under either of these names a damaged copy would be looked up again as a good entry.
      EXPECT_NE(name, "fetch.grib2");
      EXPECT_NE(name, "fetch_meta.json");
      // The second copy is moved aside under the same reason as the first, so the total below is
      // reached only if the names differ and neither pair replaces the other.
      aside += name.starts_with("fetch.grib2.corrupt-fetch_bytes_decode_error-") ||
               name.starts_with("fetch_meta.json.corrupt-fetch_bytes_decode_error-");
    }
    EXPECT_EQ(aside, 4u);  // both copies, bytes and metadata
  }
}

}  // namespace
