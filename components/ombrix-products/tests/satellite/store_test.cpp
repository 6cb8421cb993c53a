// Listings and downloads of the object store against the loopback stand-in: paging, replies that
// are not listings, stalls and transient failures, the download cache and key checks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>

#include "ombrix_products/error.hpp"
#include "store_fixture.hpp"

namespace ombrix_products::satellite {
namespace {

using namespace std::chrono_literals;
using batch::S3Object;
using testing::error_of;
using testing::kBucket;
using testing::StandInStore;
namespace fs = std::filesystem;

// Wraps ready-made entries in the root element of a bucket listing, so a scripted reply counts as
// a listing instead of being refused like the sign-in page further down. `extra` lands ahead of
// the entries and carries the paging tags where a test needs them. Nothing is escaped here, so
// callers pass finished XML.
std::string listing_body(const std::string& contents, const std::string& extra = "") {
  return "<?xml version=\"1.0\"?><ListBucketResult><Name>b</Name>" + extra + contents + "</ListBucketResult>";
}

// The variable belongs to the whole process, so the test clears it again at the end; left set, it
// would redirect tests that run afterwards. An agent is built anew for each expectation, after the
// variable has changed, so the outcome does not depend on whether the value is read at
// construction or at the call.
TEST(SatelliteStore, EndpointIsThePublicBucketHostUnlessAPathStyleBaseIsSet) {
  ::unsetenv(batch::kArchiveBaseVariable);
  EXPECT_EQ(batch::bucket_endpoint(batch::build_agent(), "noaa-goes19"), "https://noaa-goes19.s3.amazonaws.com");
  ::setenv(batch::kArchiveBaseVariable, "", 1);
  // A variable that is set but empty counts as unset, not as an empty base address.
  EXPECT_EQ(batch::bucket_endpoint(batch::build_agent(), "noaa-goes19"), "https://noaa-goes19.s3.amazonaws.com");
  ::setenv(batch::kArchiveBaseVariable, "http://127.0.0.1:9/mirror/", 1);
  // With a base set, the bucket turns from a host label into a path segment. The base already ends
  // in a slash and the result still has a single one before the bucket name.
  EXPECT_EQ(batch::bucket_endpoint(batch::build_agent(), "noaa-goes19"), "http://127.0.0.1:9/mirror/noaa-goes19");
  ::unsetenv(batch::kArchiveBaseVariable);
}

TEST(SatelliteStore, XmlTagIsTheTextBetweenTheFirstOpeningAndTheClosingAfterIt) {
  // The text comes back raw: the entity is not decoded and the trailing space is kept. Of two
  // matching tags the first one wins.
  EXPECT_EQ(batch::extract_xml_tag("<a><Key>x&amp;y </Key><Key>z</Key>", "Key"), "x&amp;y ");
  // The closing tag is searched for after the opening one, so a stray closing tag in front is
  // passed over.
  EXPECT_EQ(batch::extract_xml_tag("</Key><Key>v</Key>", "Key"), "v");
  // An unclosed tag gives no value, not the rest of the text.
  EXPECT_EQ(batch::extract_xml_tag("<Key>v", "Key"), std::nullopt);
  EXPECT_EQ(batch::extract_xml_tag("<Size>1</Size>", "Key"), std::nullopt);
}

TEST(SatelliteStore, ListingEntriesAreReadAsListedWithUnusableSizesAsZero) {
  StandInStore store;
  // Ten entries go in and eight come out: the one with an empty key and the one with no key are
  // dropped, while a bad size keeps its entry with size 0. The limit is 64 bits:
  // 18446744073709551616 is 2^64 and overflows to 0, and one less is still read exactly.
  const std::string body = listing_body(
      "<Contents><Key>a.nc</Key><Size>1234</Size><LastModified>2025-01-01T00:00:00.000Z</LastModified></Contents>"
      "<Contents><Key></Key><Size>5</Size></Contents>"
      "<Contents><Size>6</Size></Contents>"
      "<Contents><Key>b.nc</Key><Size>+1234</Size></Contents>"
      "<Contents><Key>c.nc</Key><Size>-1</Size></Contents>"
      "<Contents><Key>d.nc</Key><Size>12a</Size></Contents>"
      "<Contents><Key>e.nc</Key><Size>18446744073709551616</Size></Contents>"
      "<Contents><Key>f.nc</Key><Size></Size></Contents>"
      "<Contents><Key>g.nc</Key><Size>+</Size></Contents>"
      "<Contents><Key>h.nc</Key><Size>18446744073709551615</Size>");  // cut off: read to the end
  // A scripted reply serves one request; the retry tests below show the server going back to its
  // stored objects afterwards. `always` instead repeats its reply until the server is reset.
  store.server().script("/noaa-goes18/?prefix=P/", {{{"body", body}}});
  const auto objects = batch::list_s3_objects(store.agent(), kBucket, "P/");
  const std::vector<S3Object> expected = {{"a.nc", 1234, "2025-01-01T00:00:00.000Z"},
                                          {"b.nc", 1234, ""},
                                          {"c.nc", 0, ""},
                                          {"d.nc", 0, ""},
                                          {"e.nc", 0, ""},
                                          {"f.nc", 0, ""},
                                          {"g.nc", 0, ""},
                                          {"h.nc", 18446744073709551615ull, ""}};
  EXPECT_EQ(objects, expected);

  // A listing without entries is a valid, empty result and must not be confused with a reply that
  // is no listing.
  store.server().script("/noaa-goes18/?prefix=Q/", {{{"body", listing_body("")}}});
  EXPECT_TRUE(batch::list_s3_objects(store.agent(), kBucket, "Q/").empty());
}

TEST(SatelliteStore, ListingFollowsContinuationTokensPastTheFirstThousandKeys) {
  StandInStore store;
  // Four-digit padding makes the order of the names equal the order of the numbers, so the first
  // and last keys can be checked by position. At 1000 keys a page, 1500 keys take two requests, of
  // 1000 and 500.
  for (int i = 0; i < 1500; ++i) store.put(fmt::format("ABI-L2-CMIPC/2025/001/00/f{:04}.nc", i), "x");
  // A neighbour under the next hour's prefix, which must not be counted among the 1500.
  store.put("ABI-L2-CMIPC/2025/001/01/other.nc", "x");
  const auto objects = batch::list_s3_objects(store.agent(), kBucket, "ABI-L2-CMIPC/2025/001/00/");
  ASSERT_EQ(objects.size(), 1500u);
  EXPECT_EQ(objects.front().key, "ABI-L2-CMIPC/2025/001/00/f0000.nc");
  EXPECT_EQ(objects.back().key, "ABI-L2-CMIPC/2025/001/00/f1499.nc");
  const auto queries = store.listing_queries();
  ASSERT_EQ(queries.size(), 2u);
  // The slashes of the prefix travel unescaped, and the first request carries no token.
  EXPECT_EQ(queries[0], "list-type=2&prefix=ABI-L2-CMIPC/2025/001/00/&max-keys=1000");
  EXPECT_NE(queries[1].find("&continuation-token="), std::string::npos);
}

TEST(SatelliteStore, RepliesThatAreNotAUsableListingFail) {
  StandInStore store;
  store.server().script("/noaa-goes18/?prefix=A/", {{{"body", "<html>\n<h1>Sign in to the hotel wifi</h1></html>"}}});
  // `error_of` runs the call and returns the text of its error, or "(no error)" when nothing was
  // thrown, so a call that wrongly succeeds fails the search below.
  const std::string not_listing = error_of([&] { batch::list_s3_objects(store.agent(), kBucket, "A/"); });
  // The body is quoted in the error with its line break turned into a space, which keeps the
  // message on one line.
  EXPECT_NE(not_listing.find("with status 200 but no object listing: <html> <h1>Sign in"), std::string::npos)
      << not_listing;

  store.server().script("/noaa-goes18/?prefix=B/",
                        {{{"body", listing_body("<Contents><Key>k</Key></Contents>", "<IsTruncated>true</IsTruncated>")}}});
  // The reply says there is more but gives no way to ask for it. Returning the one key read so far
  // would pass off a partial listing as complete.
  EXPECT_NE(error_of([&] { batch::list_s3_objects(store.agent(), kBucket, "B/"); }).find("no continuation token"),
            std::string::npos);

  // A store that never stops paging is cut off at the page cap, not followed forever.
  store.server().always("/noaa-goes18/?prefix=C/",
                        {{"body", listing_body("<Contents><Key>k</Key></Contents>",
                                               "<IsTruncated>true</IsTruncated><NextContinuationToken>t+/=</NextContinuationToken>")}});
  EXPECT_NE(error_of([&] { batch::list_s3_objects(store.agent(), kBucket, "C/"); }).find("pages"), std::string::npos);
  // The token `t+/=` is percent-encoded in the query, since a bare plus sign or equals sign has a
  // meaning of its own there. The slash in the token is encoded too, unlike the one in the prefix.
  EXPECT_EQ(store.listing_queries().back(),
            "list-type=2&prefix=C/&max-keys=1000&continuation-token=t%2B%2F%3D");

  store.server().script("/noaa-goes18/?prefix=D/", {{{"status", 403}, {"body", "denied"}}});
  // The refusal is scripted for a single request, and its status has to reach the caller instead
  // of being retried away like the 503 in the next test.
  EXPECT_NE(error_of([&] { batch::list_s3_objects(store.agent(), kBucket, "D/"); }).find("status code 403"),
            std::string::npos);
}

TEST(SatelliteStore, StalledListingFailsWithinItsLimitAndAServiceHiccupIsRetried) {
  StandInStore store;
  store.put("P/x.nc", "x");
  // Headers, then nothing: the no-progress limit (1 s in this agent) ends each attempt.
  store.server().always("/noaa-goes18/?prefix=P/", {{"body", listing_body("")}, {"stall_body_s", 30}});
  const auto started = std::chrono::steady_clock::now();
  const std::string stalled = error_of([&] { batch::list_s3_objects(store.agent(), kBucket, "P/"); });
  // The server would hold the reply for 30 s, so finishing under 10 s shows that the agent's own
  // limit ended the wait. The steady clock keeps adjustments of the system time out of the
  // measurement.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_NE(stalled.find("failed to read"), std::string::npos) << stalled;

  // The reset drops the lasting rule so that the next one takes effect, and it empties the request
  // log, without which the count of two queries at the end of this test could not hold.
  store.server().reset();
  // Nothing at all, not even headers: a transport failure, tried again after back-off.
  store.server().always("/noaa-goes18/?prefix=P/", {{"delay_s", 30}});
  const auto started_silent = std::chrono::steady_clock::now();
  // An agent made with 1 retries once, as the two queries and single wait in the next test show.
  // Here only the fact of a failure is checked, not its wording.
  EXPECT_NE(error_of([&] { batch::list_s3_objects(store.agent(1), kBucket, "P/"); }), "(no error)");
  EXPECT_LT(std::chrono::steady_clock::now() - started_silent, 10s);

  store.server().reset();
  store.server().script("/noaa-goes18/?prefix=P/", {{{"status", 503}}});
  const auto objects = batch::list_s3_objects(store.agent(), kBucket, "P/");
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0].key, "P/x.nc");
  // The 503 and the request that succeeded after it.
  EXPECT_EQ(store.listing_queries().size(), 2u);
  EXPECT_FALSE(store.timing().sleeps().empty());
}

// A listing whose reply stalls after its headers, before or part-way through the body, is asked
// for again after the same back-off as a failure before the headers, within the same count.
TEST(SatelliteStore, AListingThatStallsInItsBodyIsAskedForAgain) {
  struct Case {
    const char* what;
    nlohmann::json stall;
  };
  const Case cases[] = {
      {"before the body", {{"stall_body_s", 30}}},
      {"in the middle of the body", {{"stall_body_s", 30}, {"stall_after_bytes", 20}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A store for each case, so the query log and the recorded waits start empty and the exact
    // counts below hold.
    StandInStore store;
    store.put("P/x.nc", "x");
    store.put("P/y.nc", "yy");
    // The explicit array makes a list of one reply; with nested braces alone, the JSON library may
    // take a single element as a copy of the object instead of a list around it.
    store.server().script("/noaa-goes18/?prefix=P/", nlohmann::json::array({c.stall}));
    const auto started = std::chrono::steady_clock::now();
    const auto objects = batch::list_s3_objects(store.agent(), kBucket, "P/");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    // Both keys come from the second reply, with nothing carried over from the one that broke off.
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[1].key, "P/y.nc");
    EXPECT_EQ(store.listing_queries().size(), 2u);
    EXPECT_EQ(store.timing().sleeps(), std::vector<std::chrono::milliseconds>{500ms});
  }

  // Stalling every time, it fails once the retries are spent, saying which listing failed.
  StandInStore store;
  store.server().always("/noaa-goes18/?prefix=P/", {{"stall_body_s", 30}, {"stall_after_bytes", 20}});
  const auto started = std::chrono::steady_clock::now();
  const std::string stalled = error_of([&] { batch::list_s3_objects(store.agent(1), kBucket, "P/"); });
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  // Searching backwards from position 0 and expecting 0 is a test for the start of the text. It
  // pins the full request address and leaves the cause after the colon open.
  EXPECT_EQ(stalled.rfind(fmt::format("failed to read {}/noaa-goes18/?list-type=2&prefix=P/&max-keys=1000: ",
                                      store.server().base()),
                          0),
            0u)
      << stalled;
  // The first request and its one retry, with a single wait of 500 ms between them.
  EXPECT_EQ(store.listing_queries().size(), 2u);
  EXPECT_EQ(store.timing().sleeps(), std::vector<std::chrono::milliseconds>{500ms});
}

TEST(SatelliteStore, DownloadsAreReusedByLengthAndReplacedOtherwise) {
  StandInStore store;
  const auto agent = store.agent();
  const auto object = store.put("ABI-L2-CMIPC/2025/001/00/a.nc", testing::placeholder_bytes(3000));
  // The folder does not exist yet, so the download has to create it.
  const fs::path path = store.cache() / "one" / "a.nc";

  // The last argument allows reuse of the file on disk; with false, as further down, even a good
  // file is fetched again.
  const auto first = batch::download_object_to_path(agent, kBucket, path, object, true);
  EXPECT_FALSE(first.cache_hit);
  EXPECT_EQ(ombrix_products::testing::read_text(path), testing::placeholder_bytes(3000));
  const auto second = batch::download_object_to_path(agent, kBucket, path, object, true);
  EXPECT_TRUE(second.cache_hit);
  EXPECT_EQ(store.object_gets().size(), 1u);

  batch::download_object_to_path(agent, kBucket, path, object, false);
  EXPECT_EQ(store.object_gets().size(), 2u);

  ombrix_products::testing::write_text(path, "short");
  // Five bytes against 3000 listed is a plain miss. The file is overwritten in place, which is why
  // the folder count below finds no copy of it moved aside.
  EXPECT_FALSE(batch::download_object_to_path(agent, kBucket, path, object, true).cache_hit);
  EXPECT_EQ(fs::file_size(path), 3000u);

  // Right length, wrong contents: moved aside for a look and fetched again.
  ombrix_products::testing::write_text(path, std::string(3000, 'z'));
  EXPECT_FALSE(batch::download_object_to_path(agent, kBucket, path, object, true).cache_hit);
  EXPECT_EQ(ombrix_products::testing::read_text(path), testing::placeholder_bytes(3000));
  const auto entries = ombrix_products::testing::folder_entries(path.parent_path());
  // The fetched file and the one moved aside. Sorting puts `a.nc` first because its name is the
  // beginning of the other, which goes on with the reason and the process id.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(entries[1].starts_with(fmt::format("a.nc.corrupt-satellite_signature_mismatch-{}-", ::getpid())))
      << entries[1];

  // Listed size 0: an empty file is reused; any received length is accepted.
  const fs::path empty_path = store.cache() / "zero" / "b.bin";
  ombrix_products::testing::write_text(empty_path, "");
  // Since the listing also reads an unusable size as 0, that value cannot be held against a body
  // that does arrive: the three bytes of "old" below are a miss, yet the 3000 bytes fetched in
  // their place are accepted.
  EXPECT_TRUE(batch::download_object_to_path(agent, kBucket, empty_path, {object.key, 0, ""}, true).cache_hit);
  ombrix_products::testing::write_text(empty_path, "old");
  EXPECT_FALSE(batch::download_object_to_path(agent, kBucket, empty_path, {object.key, 0, ""}, true).cache_hit);
  EXPECT_EQ(fs::file_size(empty_path), 3000u);
}

TEST(SatelliteStore, BodiesOfTheWrongLengthOrOverTheCeilingWriteNothing) {
  StandInStore store;
  const auto agent = store.agent();
  const auto object = store.put("K/a.nc", testing::placeholder_bytes(100));
  const fs::path folder = store.cache() / "k";
  const fs::path path = folder / "a.nc";
  // An earlier file that has to survive each failed download unchanged.
  ombrix_products::testing::write_text(path, "previous");

  // One byte short and one byte over, both sides of the listed 100.
  for (const std::string& body : {std::string(99, 'x'), std::string(101, 'x')}) {
    store.server().script("/noaa-goes18/K/a.nc", {{{"body", body}}});
    EXPECT_EQ(error_of([&] { batch::download_object_to_path(agent, kBucket, path, object, false); }),
              fmt::format("downloaded byte count mismatch for K/a.nc: expected 100, got {}", body.size()));
    EXPECT_EQ(ombrix_products::testing::read_text(path), "previous");
    // Besides keeping the old contents, a failure must leave no partly written file in the folder.
    EXPECT_EQ(ombrix_products::testing::folder_entries(folder), std::vector<std::string>{"a.nc"});
  }

  // 40 MiB listed at 1 MiB passes the 32 MiB ceiling; listed at its true size it is taken.
  const auto big = store.put("K/big.nc", testing::placeholder_bytes(40u << 20));
  // The limit follows the listed size but has a floor of 33554432 bytes. A body of 41943040 bytes
  // passes that when 1 MiB is listed, and the same body is within bounds when listed at its true
  // size.
  const std::string over = error_of([&] {
    batch::download_object_to_path(agent, kBucket, folder / "big.nc", {big.key, 1u << 20, ""}, false);
  });
  EXPECT_NE(over.find("larger than the limit of 33554432 bytes"), std::string::npos) << over;
  EXPECT_EQ(ombrix_products::testing::folder_entries(folder), std::vector<std::string>{"a.nc"});
  batch::download_object_to_path(agent, kBucket, folder / "big.nc", big, false);
  EXPECT_EQ(fs::file_size(folder / "big.nc"), 40u << 20);
}

TEST(SatelliteStore, ADownloadThatStallsMidwayIsTakenAgainFromTheStart) {
  StandInStore store;
  const auto object = store.put("S/a.nc", testing::placeholder_bytes(5000));
  store.server().script("/noaa-goes18/S/a.nc", {{{"stall_body_s", 30}}});
  const fs::path path = store.cache() / "s" / "a.nc";
  const auto started = std::chrono::steady_clock::now();
  batch::download_object_to_path(store.agent(), kBucket, path, object, true);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  // The second attempt replaces what the first had received; resuming or appending would spoil the
  // length or the contents.
  EXPECT_EQ(ombrix_products::testing::read_text(path), testing::placeholder_bytes(5000));
  EXPECT_EQ(store.object_gets().size(), 2u);
}

TEST(SatelliteStore, ChannelFilesGoToTheKeyedCacheAndASecondRunMakesNoRequest) {
  StandInStore store;
  const auto agent = store.agent();
  std::map<std::uint8_t, S3Object> objects = {
      {2, store.put("ABI-L2-CMIPC/2025/001/00/c02.nc", testing::placeholder_bytes(64, '2'))},
      {13, store.put("ABI-L2-CMIPC/2025/001/00/c13.nc", testing::placeholder_bytes(64, 'd'))}};
  // Channel 13 is named twice. The result is keyed by channel, so three requests give two entries.
  const std::vector<std::uint8_t> channels = {13, 2, 13};
  const auto first = batch::download_abi_channels(agent, kBucket, store.cache(), objects, channels, true);
  ASSERT_EQ(first.size(), 2u);
  // The bucket name is part of the path, so equal keys from two buckets do not share a file.
  EXPECT_EQ(first.at(2).local_path, store.cache() / "satellite" / kBucket / "ABI-L2-CMIPC/2025/001/00/c02.nc");
  EXPECT_TRUE(first.at(13).cache_hit);  // asked twice: the second time is the cached one
  EXPECT_EQ(store.object_gets().size(), 2u);

  const auto second = batch::download_abi_channels(agent, kBucket, store.cache(), objects, channels, true);
  EXPECT_TRUE(second.at(2).cache_hit && second.at(13).cache_hit);
  EXPECT_EQ(store.object_gets().size(), 2u);

  EXPECT_TRUE(batch::download_abi_channels(agent, kBucket, store.cache(), objects, {}, true).empty());

  const std::vector<std::uint8_t> with_missing = {2, 7};
  // With reuse turned off, channel 2 is fetched again before channel 7 turns out to be absent,
  // which raises the count of fetches from two to three.
  EXPECT_EQ(error_of([&] { batch::download_abi_channels(agent, kBucket, store.cache(), objects, with_missing, false); }),
            "missing ABI C07 in discovered scan");
  EXPECT_EQ(store.object_gets().size(), 3u);  // channel 2 was fetched before the failure
}

TEST(SatelliteStore, KeysThatWouldLeaveTheCacheAreRefusedBeforeAnyRequest) {
  StandInStore store;
  const auto agent = store.agent();
  // The cache is put one level below the folder checked at the end, so a file that climbed out
  // through `..` would show up there.
  const fs::path cache = store.cache() / "cache";
  // Parent and current-folder steps, an absolute path, an empty segment, a line break, a space, a
  // percent escape, backslashes, and the empty key.
  for (const std::string key : {"../x.nc", "/x.nc", "ABI/../../x.nc", "ABI/./x.nc", "ABI//x.nc", "ABI/x\n.nc",
                                "ABI/x y.nc", "ABI/x%2e.nc", "ABI\\..\\x.nc", "", ".."}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(batch::is_safe_object_key(key));
    const std::map<std::uint8_t, S3Object> objects = {{1, {key, 10, ""}}};
    const std::string refused = error_of([&] {
      batch::download_abi_channels(agent, kBucket, cache, objects, std::vector<std::uint8_t>{1}, true);
    });
    EXPECT_TRUE(refused.starts_with("refusing archive key")) << refused;
    // The direct download makes the same check, even though the target path given here is harmless
    // and only the key is bad.
    EXPECT_THROW(batch::download_object_to_path(agent, kBucket, cache / "x.nc", {key, 10, ""}, false), ProductsError);
  }
  EXPECT_TRUE(store.object_gets().empty());
  // Not even the cache folder was created, so the refusal comes before any work on disk.
  EXPECT_EQ(ombrix_products::testing::folder_entries(store.cache()), std::vector<std::string>{});
  // The check must still let through the usual layout of letters, digits, dashes, underscores,
  // dots and single slashes.
  EXPECT_TRUE(batch::is_safe_object_key("GLM-L2-LCFA/2025/001/00/OR_GLM-L2-LCFA_G18_s2025001000000_e1_c2.nc"));
}

}  // namespace
}  // namespace ombrix_products::satellite
