// Latest complete scan discovery and the recent GLM download against the loopback stand-in store,
// with scans laid out relative to the present as a live archive holds them.
#include <gtest/gtest.h>

#include <chrono>

#include "ombrix_products/error.hpp"
#include "ombrix_products/satellite/recent.hpp"
#include "silent_server.hpp"
#include "store_fixture.hpp"

namespace ombrix_products::satellite {
namespace {

using namespace std::chrono_literals;
using batch::S3Object;
using testing::abi_key;
using testing::glm_key;
using testing::error_of;
using testing::kBucket;
using testing::Millis;
using testing::StandInStore;
namespace fs = std::filesystem;

constexpr std::string_view kProduct = "ABI-L2-CMIPC";

// Channel -> key and listed size (the listing's modification times are the server's).
std::map<std::uint8_t, std::pair<std::string, std::uint64_t>> listed(const std::map<std::uint8_t, S3Object>& objects) {
  std::map<std::uint8_t, std::pair<std::string, std::uint64_t>> out;
  for (const auto& [channel, object] : objects) out[channel] = {object.key, object.size_bytes};
  return out;
}

// A start time `minutes_ago` before now, on a whole second with a tenth, as scan starts are.
Millis scan_start(int minutes_ago) {
  return std::chrono::floor<std::chrono::seconds>(testing::now_millis() - std::chrono::minutes(minutes_ago)) + 100ms;
}

// The scan's channel files, each ending a little later than the one before.
std::map<std::uint8_t, S3Object> put_scan(StandInStore& store, Millis start, std::vector<int> channels) {
  std::map<std::uint8_t, S3Object> objects;
  for (const int c : channels) {
    objects[static_cast<std::uint8_t>(c)] =
        store.put(abi_key(kProduct, c, start, start + 150s + std::chrono::seconds(c)), testing::placeholder_bytes(32));
  }
  return objects;
}

TEST(SatelliteDiscovery, HourPrefixesRunBackAcrossTheYear) {
  const Millis t = std::chrono::sys_days{std::chrono::January / 1 / 2025} + 20min;
  EXPECT_EQ(batch::archive_hour_prefixes("P", t, 2), (std::vector<std::string>{"P/2025/001/00/", "P/2024/366/23/"}));
  EXPECT_EQ(batch::archive_hour_prefixes("P", t, 0), std::vector<std::string>{"P/2025/001/00/"});
}

TEST(SatelliteDiscovery, NewestCompleteScanWithOneListingPerHour) {
  StandInStore store;
  const Millis older = scan_start(25), complete = scan_start(15), newest = scan_start(5);
  put_scan(store, older, {2, 13});
  const auto expected = put_scan(store, complete, {2, 13, 5});
  put_scan(store, newest, {2});  // channel 13 not yet published
  // Files that never count: upper-case suffix, a further suffix, a name that does not parse.
  store.put(abi_key(kProduct, 13, newest, newest + 150s) + ".tmp", "x");
  const std::string upper = abi_key(kProduct, 13, newest, newest + 150s);
  store.put(upper.substr(0, upper.size() - 3) + ".NC", "x");
  store.put(testing::hour_prefix(kProduct, newest) + "OR_garbage.nc", "x");

  const std::vector<std::uint8_t> channels = {13, 2};
  const auto scan = batch::discover_latest_complete_scan(store.agent(), kBucket, kProduct, channels, 2, 2, 20000);
  EXPECT_EQ(scan.start, complete);
  EXPECT_EQ(scan.end, complete + 150s + 13s);
  EXPECT_EQ(scan.scan_id, fmt::format("G18_ABI-L2-CMIPC_{:%Y%m%dT%H%M%S}Z", std::chrono::floor<std::chrono::seconds>(complete)));
  EXPECT_EQ(listed(scan.objects), listed({{2, expected.at(2)}, {13, expected.at(13)}}));
  EXPECT_FALSE(scan.objects.at(2).last_modified.empty());
  EXPECT_EQ(store.listing_queries().size(), 2u);
  EXPECT_TRUE(store.timing().sleeps().empty());
}

TEST(SatelliteDiscovery, AMissingChannelFailsAfterEveryAttemptWithTheLastReason) {
  StandInStore store;
  put_scan(store, scan_start(10), {2, 13});
  const std::vector<std::uint8_t> channels = {2, 13, 7};
  EXPECT_EQ(error_of([&] { batch::discover_latest_complete_scan(store.agent(), kBucket, kProduct, channels, 2, 0, 20000); }),
            "no complete GOES ABI scan found for ABI-L2-CMIPC channels [2, 13, 7]: listed recent ABI hours but did not "
            "find a complete channel set");
  EXPECT_EQ(store.listing_queries().size(), 2u);
  EXPECT_TRUE(store.timing().sleeps().empty());

  // Two retries: three searches of both hours and a pause between searches, none after the last.
  store.server().reset();
  error_of([&] { batch::discover_latest_complete_scan(store.agent(), kBucket, kProduct, channels, 2, 2, 20000); });
  EXPECT_EQ(store.listing_queries().size(), 6u);
  EXPECT_EQ(store.timing().sleeps(), (std::vector<std::chrono::milliseconds>{20000ms, 20000ms}));

  EXPECT_EQ(error_of([&] { batch::discover_latest_complete_scan(store.agent(), kBucket, kProduct, {}, 1, 0, 0); }),
            "no complete GOES ABI scan found for ABI-L2-CMIPC channels []: listed recent ABI hours but did not find a "
            "complete channel set");
}

TEST(SatelliteDiscovery, AListingFailureIsRetriedAndTheLastOneIsReported) {
  StandInStore store;
  const Millis start = scan_start(3);
  const auto expected = put_scan(store, start, {2});
  const std::string prefix = "/noaa-goes18/?prefix=" + testing::hour_prefix(kProduct, start);
  store.server().script(prefix, {{{"status", 404}}});
  const std::vector<std::uint8_t> channels = {2};
  const auto scan = batch::discover_latest_complete_scan(store.agent(), kBucket, kProduct, channels, 2, 1, 5);
  EXPECT_EQ(listed(scan.objects), listed(expected));

  store.server().always(prefix, {{"status", 403}});
  const std::string failure =
      error_of([&] { batch::discover_latest_complete_scan(store.agent(), kBucket, kProduct, channels, 2, 1, 5); });
  EXPECT_TRUE(failure.starts_with("no complete GOES ABI scan found for ABI-L2-CMIPC channels [2]: ")) << failure;
  EXPECT_NE(failure.find("status code 403"), std::string::npos) << failure;
}

TEST(SatelliteDiscovery, AStalledArchiveIsListedOnceHoweverLongTheLookBack) {
  // An archive that takes connections and never answers: the first listing runs out of time, and
  // neither the other 72 hours, nor a retry of the listing, nor another search asks it again.
  ombrix_test::SilentServer silent;
  StandInStore store;
  ::setenv(batch::kArchiveBaseVariable, silent.base().c_str(), 1);
  const std::vector<std::uint8_t> channels = {2, 13};
  const std::string failure = error_of(
      [&] { batch::discover_latest_complete_scan(store.agent(3), kBucket, kProduct, channels, 72, 5, 20000); });
  EXPECT_TRUE(failure.starts_with("no complete GOES ABI scan found for ABI-L2-CMIPC channels [2, 13]: ")) << failure;
  EXPECT_NE(failure.find(silent.base() + "/noaa-goes18/?list-type=2"), std::string::npos) << failure;
  EXPECT_EQ(silent.connections(), 1u);
  EXPECT_TRUE(store.timing().sleeps().empty());
}

TEST(SatelliteDiscovery, AnHourOfFifteenHundredObjectsIsReadToTheEnd) {
  StandInStore store;
  const Millis start = scan_start(4);
  const Millis hour = std::chrono::floor<std::chrono::hours>(start);
  // Channel 1 files of earlier starts in the same hour sort before the needed channels 13 and 14.
  for (int i = 0; i < 1500; ++i) {
    const Millis t = hour + std::chrono::milliseconds(i * 1000);
    store.put(abi_key(kProduct, 1, t, t + 1s), "x");
  }
  const auto expected = put_scan(store, start, {13, 14});
  const std::vector<std::uint8_t> channels = {13, 14};
  const auto scan = batch::discover_latest_complete_scan(store.agent(), kBucket, kProduct, channels, 2, 0, 0);
  EXPECT_EQ(listed(scan.objects), listed(expected));
  EXPECT_EQ(store.listing_queries().size(), 3u);  // two pages for the busy hour, one for the other
}

TEST(SatelliteDiscovery, TheFileListedLastWinsAndTheEndNeverPrecedesTheStart) {
  StandInStore store;
  const Millis start = scan_start(2);
  // The same scan file also filed under the previous hour's folder: that hour is listed after the
  // scan's own, so its copy is the one kept. Its end time lies before its start.
  const std::string name = abi_key(kProduct, 13, start, start - 1s);
  const std::string own = name;
  const std::string moved =
      testing::hour_prefix(kProduct, start - 1h) + name.substr(name.rfind('/') + 1);
  store.put(own, "a");
  store.put(moved, "bb");
  const std::vector<std::uint8_t> channels = {13};
  const auto scan = batch::discover_latest_complete_scan(store.agent(), kBucket, kProduct, channels, 3, 0, 0);
  EXPECT_EQ(scan.objects.at(13).key, moved);
  EXPECT_EQ(scan.objects.at(13).size_bytes, 2u);
  EXPECT_EQ(scan.end, start);
}

// GLM files every 20 s up to a scan's end (the scan's hour and the two before it).
struct GlmArchive {
  Millis scan_end;
  std::vector<std::string> keys;  // ascending
};

GlmArchive put_glm(StandInStore& store, int count) {
  // Half an hour before the current hour's start: the window's end stays inside the scan's hour.
  const Millis scan_end = std::chrono::floor<std::chrono::hours>(testing::now_millis()) - 30min + 500ms;
  GlmArchive archive{scan_end, {}};
  const Millis upper = scan_end + 300s;
  for (int i = 0; i < count; ++i) {
    archive.keys.push_back(store.put(glm_key(upper - std::chrono::seconds(20 * i)), testing::placeholder_bytes(40)).key);
  }
  store.put(glm_key(upper + 100ms), testing::placeholder_bytes(40));  // starts after the window
  store.put(testing::hour_prefix("GLM-L2-LCFA", scan_end) + "OR_GLM-L2-LCFA_G18_sbad.NC", "x");  // not ".nc"
  std::sort(archive.keys.begin(), archive.keys.end());
  return archive;
}

TEST(SatelliteGlm, TheNewestFilesUpToTheWindowStayInTheKeyedCache) {
  StandInStore store;
  const auto agent = store.agent();
  const GlmArchive archive = put_glm(store, 500);
  const auto first = batch::download_recent_glm(agent, kBucket, store.cache(), archive.scan_end, 3, 90, true);
  ASSERT_EQ(first.files.size(), 90u);
  const std::vector<std::string> newest(archive.keys.end() - 90, archive.keys.end());
  std::vector<std::string> fetched;
  for (const auto& file : first.files) {
    fetched.push_back(file.key);
    EXPECT_FALSE(file.cache_hit);
    EXPECT_EQ(file.local_path, store.cache() / "satellite" / kBucket / file.key);
    EXPECT_TRUE(fs::exists(file.local_path));
  }
  EXPECT_EQ(fetched, newest);  // oldest first, the one starting at the window's end included
  EXPECT_EQ(first.local_paths().back(), store.cache() / "satellite" / kBucket / archive.keys.back());
  EXPECT_EQ(store.listing_queries().size(), 3u);
  EXPECT_EQ(store.object_gets().size(), 90u);

  // A later batch reuses them and removes nothing another batch may be reading.
  const auto second = batch::download_recent_glm(agent, kBucket, store.cache(), archive.scan_end, 3, 95, true);
  EXPECT_EQ(second.files.size(), 95u);
  EXPECT_EQ(store.object_gets().size(), 95u);
  for (const auto& path : first.local_paths()) EXPECT_TRUE(fs::exists(path));
}

TEST(SatelliteGlm, CountsOfZeroTakeOneAndAnEmptyArchiveFetchesNothing) {
  StandInStore store;
  const auto agent = store.agent();
  const GlmArchive archive = put_glm(store, 5);
  const auto one = batch::download_recent_glm(agent, kBucket, store.cache(), archive.scan_end, 0, 0, true);
  ASSERT_EQ(one.files.size(), 1u);
  EXPECT_EQ(one.files[0].key, archive.keys.back());
  EXPECT_EQ(store.listing_queries().size(), 1u);  // lookback 0 lists one hour

  // A name without a time is eligible untested and competes by its key ('z' sorts after "OR_").
  const std::string undated = store.put(testing::hour_prefix("GLM-L2-LCFA", archive.scan_end) + "zz.nc",
                                        testing::placeholder_bytes(40)).key;
  const auto with_undated = batch::download_recent_glm(agent, kBucket, store.cache(), archive.scan_end, 1, 2, true);
  ASSERT_EQ(with_undated.files.size(), 2u);
  EXPECT_EQ(with_undated.files[0].key, archive.keys.back());
  EXPECT_EQ(with_undated.files[1].key, undated);
  EXPECT_EQ(store.listing_queries().size(), 2u);

  const Millis long_ago = archive.scan_end - std::chrono::hours(24 * 40);
  const fs::path empty_cache = store.cache() / "empty";
  const auto none = batch::download_recent_glm(agent, kBucket, empty_cache, long_ago, 2, 90, true);
  EXPECT_TRUE(none.files.empty());
  EXPECT_FALSE(fs::exists(empty_cache));
}

// A scan ending 100 s before the hour: the five minutes after its end reach 200 s into the next
// hour, whose files are filed under that hour and are the newest of the window.
TEST(SatelliteGlm, TheWindowsFilesInTheNextHourAreFound) {
  StandInStore store;
  const Millis scan_end = std::chrono::floor<std::chrono::hours>(testing::now_millis()) - 1h - 100s + 500ms;
  const Millis upper = scan_end + 300s;
  std::vector<std::string> keys;
  for (int i = 0; i < 30; ++i) keys.push_back(store.put(glm_key(upper - std::chrono::seconds(20 * i)), "g").key);
  store.put(glm_key(upper + 100ms), "late");  // starts after the window
  std::sort(keys.begin(), keys.end());
  const auto folder = [](const std::string& key) { return key.substr(0, key.rfind('/')); };
  ASSERT_NE(folder(keys.front()), folder(keys.back()));
  const auto glm = batch::download_recent_glm(store.agent(), kBucket, store.cache(), scan_end, 1, 30, true);
  std::vector<std::string> fetched;
  for (const auto& file : glm.files) fetched.push_back(file.key);
  EXPECT_EQ(fetched, keys);
  EXPECT_EQ(store.listing_queries().size(), 2u);  // the scan's hour and the next
}

TEST(SatelliteGlm, AListingFailureInALaterHourEndsTheCallBeforeAnyDownload) {
  StandInStore store;
  const GlmArchive archive = put_glm(store, 5);
  store.server().always("/noaa-goes18/?prefix=" + testing::hour_prefix("GLM-L2-LCFA", archive.scan_end - 1h),
                        {{"status", 404}});
  EXPECT_NE(error_of([&] {
              batch::download_recent_glm(store.agent(), kBucket, store.cache(), archive.scan_end, 2, 90, true);
            }).find("status code 404"),
            std::string::npos);
  EXPECT_TRUE(store.object_gets().empty());
}

}  // namespace
}  // namespace ombrix_products::satellite
