/*
 * Exercises the download client over real HTTP against a local server that serves a small folder
 * and can be told to fail, stall or redirect. The fixture starts one server for the whole suite
 * and resets it before each test, while the timing object, the request gate and the clients are
 * new for each test. Most tests set a server rule, make a call, and then check the result together
 * with the request log, the recorded waits or the notices on stderr. The last test checks the
 * redirect rules without any server.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "aero_core/download/client.hpp"
#include "archive_server.hpp"
#include "fake_timing.hpp"
#include "silent_server.hpp"

namespace aero_core::download::client {
namespace {

using namespace std::chrono_literals;
using ombrix_test::ArchiveServer;
using ombrix_test::FakeTiming;
using ombrix_test::SilentServer;

constexpr std::size_t kFileSize = 64 * 1024;
constexpr const char* kFile = "/data/file.bin";
// The archive's host name stands in the path, so a URL of the local server still gets the client's
// special treatment for that archive.
constexpr const char* kNomadsFile = "/nomads.ncep.noaa.gov/pub/file.bin";

Bytes pattern_bytes(std::size_t n) {
  Bytes bytes(n);
  // The i / 251 term breaks the period of 256 that i * 7 alone would have: byte 0 is 0 but byte
  // 256 is 1. A slice taken at a wrong offset therefore does not pass by chance.
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 251) % 256);
  return bytes;
}

Bytes slice(const Bytes& bytes, std::uint64_t first, std::uint64_t last) {
  // Both ends are inclusive, as in an HTTP range, hence the + 1: 100 to 199 is 100 bytes.
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(first), bytes.begin() + static_cast<std::ptrdiff_t>(last) + 1);
}

class DownloadClientTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One folder per process: ctest runs each test case in its own process, several at once.
    root_ = std::filesystem::path(OMBRIX_TEST_BINARY_DIR) / ("client_archive-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root_);
    for (const char* path : {kFile, kNomadsFile}) {
      // The leading slash has to go, because joining an absolute path with / would replace root_
      // instead of extending it.
      const auto file = root_ / std::string(path).substr(1);
      std::filesystem::create_directories(file.parent_path());
      const Bytes bytes = pattern_bytes(kFileSize);
      // The temporary stream closes at the end of this statement, so the file is complete before
      // the server starts.
      std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    // 0xE9 is an accented e in Latin-1, but in UTF-8 it opens a sequence that never follows here,
    // which makes the file invalid as text.
    std::ofstream(root_ / "data" / "latin1.txt", std::ios::binary) << "caf\xe9";
    server_ = new ArchiveServer(root_);
  }
  static void TearDownTestSuite() {
    // The server goes first, so that it is not left serving a folder that is being removed.
    delete server_;
    server_ = nullptr;
    std::filesystem::remove_all(root_);
  }
  // Drops the rules and the request log of the previous test, so that request counts start from
  // zero.
  void SetUp() override { server_->reset(); }

  // Each call builds a new agent, and with it a new record of stalled hosts, but clients made in
  // one test share the fixture's timing and gate. There is no cache unless a test adds one. The
  // timeout goes to both the client and the agent.
  DownloadClient client(std::chrono::milliseconds timeout = 30s) {
    return DownloadClient{.cache = std::nullopt,
                          .timeout = timeout,
                          .agent = build_agent(timeout),
                          .max_retries = 3,
                          .timing = &timing_,
                          .gate = &gate_};
  }
  std::string url(const char* path) const { return server_->url(path); }
  std::vector<ombrix_test::LoggedRequest> requests() const { return server_->log(); }

  static std::filesystem::path root_;
  static ArchiveServer* server_;
  // GoogleTest creates a new fixture object for each test, so the recorded waits start empty.
  // Resetting the server within a test does not clear them.
  FakeTiming timing_;
  RequestGate gate_;
  const Bytes file_ = pattern_bytes(kFileSize);
};

std::filesystem::path DownloadClientTest::root_;
ArchiveServer* DownloadClientTest::server_ = nullptr;

TEST_F(DownloadClientTest, GetBytesReadsTheWholeFile) {
  const auto bytes = client().get_bytes(url(kFile));
  ASSERT_TRUE(bytes.ok()) << bytes.error().to_string();
  EXPECT_EQ(bytes.value(), file_);
}

TEST_F(DownloadClientTest, GetRangeSendsTheRangeHeaderAndReturnsExactlyThoseBytes) {
  struct Case {
    std::uint64_t start, end;
    std::string header;
    Bytes expected;
  };
  // The cases cover a single byte, an inner range and an open end, whose header leaves out the
  // last position: 65536 - 10 gives "bytes=65526-".
  const std::vector<Case> cases = {
      {0, 0, "bytes=0-0", slice(file_, 0, 0)},
      {100, 199, "bytes=100-199", slice(file_, 100, 199)},
      {kFileSize - 10, kOpenEnd, "bytes=65526-", slice(file_, kFileSize - 10, kFileSize - 1)},
  };
  auto c = client();
  for (const Case& k : cases) {
    server_->reset();
    const auto bytes = c.get_range(url(kFile), k.start, k.end);
    ASSERT_TRUE(bytes.ok()) << bytes.error().to_string();
    EXPECT_EQ(bytes.value(), k.expected);
    const auto log = requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].range, k.header);
  }
}

TEST_F(DownloadClientTest, AShortRangeAnswerIsRefusedUnlessTheFileEnds) {
  auto c = client();
  // The server sends 50 of the 100 bytes asked for, so its answer covers 100-149, and the error
  // has to quote that range.
  server_->always(kFile, {{"short_range", 50}});
  const auto short_answer = c.get_range(url(kFile), 100, 199);
  ASSERT_FALSE(short_answer.ok());
  EXPECT_NE(short_answer.error().to_string().find("bytes 100-149/"), std::string::npos)
      << short_answer.error().to_string();

  // A range reaching past the end of the file ends with the file: that answer is whole.
  server_->reset();
  const auto past_end = c.get_range(url(kFile), kFileSize - 10, kFileSize + 100);
  ASSERT_TRUE(past_end.ok()) << past_end.error().to_string();
  EXPECT_EQ(past_end.value(), slice(file_, kFileSize - 10, kFileSize - 1));
}

TEST_F(DownloadClientTest, AServerIgnoringRangeIsNeverTakenForTheRange) {
  server_->always(kFile, {{"ignore_range", true}});
  const auto cache_dir = root_ / "ignored_range_cache";
  std::filesystem::remove_all(cache_dir);
  auto c = client();
  // A cache is added here so that the end of the test can show that nothing from the refused
  // answer was stored.
  c.cache.emplace(cache_dir);

  const auto inner = c.get_range(url(kFile), 100, 199);
  ASSERT_FALSE(inner.ok());
  EXPECT_EQ(inner.error().to_string(),
            "HTTP error: server ignored the range request bytes=100-199 and answered 200 with the whole resource");

  // From offset 0 the whole-file answer starts with the range: only those bytes are kept.
  const auto leading = c.get_range(url(kFile), 0, 9);
  ASSERT_TRUE(leading.ok()) << leading.error().to_string();
  EXPECT_EQ(leading.value(), slice(file_, 0, 9));

  const std::vector<ByteRange> ranges = {{0, 9}, {100, 199}};
  // get_ranges writes its progress to stderr; capturing it keeps the test output readable.
  testing::internal::CaptureStderr();
  const auto joined = c.get_ranges(url(kFile), ranges);
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(joined.ok());
  // Neither the joined result nor the single failed range may be cached, or a later call would get
  // wrong bytes without asking the server.
  EXPECT_FALSE(c.cache->get(cache::DiskCache::cache_key_ranges(url(kFile), ranges)));
  EXPECT_FALSE(c.cache->get(url(kFile) + "|100-199"));
}

TEST_F(DownloadClientTest, OverloadStatusesAreRetriedWithBackOffNotices) {
  // Three scripted failures use up the three retries, and the fourth request gets the real file.
  server_->script(kFile, nlohmann::json::array({{{"status", 503}}, {{"status", 503}}, {{"status", 503}}}));
  testing::internal::CaptureStderr();
  const auto bytes = client().get_bytes(url(kFile));
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(bytes.ok()) << bytes.error().to_string();
  EXPECT_EQ(bytes.value(), file_);
  const std::string u = url(kFile);
  EXPECT_EQ(err, "  Retry 1/3 for " + u + " after 500ms (" + u + ": status code 503)\n" +
                     "  Retry 2/3 for " + u + " after 1s (" + u + ": status code 503)\n" +
                     "  Retry 3/3 for " + u + " after 2s (" + u + ": status code 503)\n");
  // The wait doubles with each retry, and the waits really requested must agree with the ones
  // announced on stderr.
  EXPECT_EQ(timing_.sleeps(), (std::vector<std::chrono::milliseconds>{500ms, 1000ms, 2000ms}));
  EXPECT_EQ(requests().size(), 4u);
}

TEST_F(DownloadClientTest, RetriesRunOutAfterFourRequests) {
  server_->always(kFile, {{"status", 503}});
  testing::internal::CaptureStderr();
  const auto bytes = client().get_bytes(url(kFile));
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(bytes.ok());
  const std::string u = url(kFile);
  EXPECT_EQ(bytes.error().to_string(), "HTTP error: HTTP request failed for " + u + ": " + u + ": status code 503");
  // max_retries counts the attempts after the first, so 3 retries make 4 requests.
  EXPECT_EQ(requests().size(), 4u);
}

TEST_F(DownloadClientTest, FinalStatusesAreNotRetried) {
  // 501 is in the list because not every 5xx status counts as an overload worth retrying.
  for (int status : {404, 403, 501}) {
    server_->reset();
    server_->always(kFile, {{"status", status}});
    const auto bytes = client().get_bytes(url(kFile));
    ASSERT_FALSE(bytes.ok());
    EXPECT_NE(bytes.error().to_string().find("status code " + std::to_string(status)), std::string::npos);
    EXPECT_EQ(requests().size(), 1u) << status;
  }
  // The waits add up over the whole loop, so this one check covers all three statuses.
  EXPECT_TRUE(timing_.sleeps().empty());
}

TEST_F(DownloadClientTest, TransportFailuresAreRetried) {
  // The test counts on nothing listening on port 1 of the loopback address, so that the connection
  // itself fails and no HTTP status is involved.
  const std::string closed = "http://127.0.0.1:1/x";
  testing::internal::CaptureStderr();
  const auto bytes = client().get_bytes(closed);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(bytes.ok());
  // rfind with position 0 only tests the start of the string; the rest is the transport's own
  // wording, which is left open.
  EXPECT_EQ(bytes.error().to_string().rfind("HTTP error: HTTP request failed for " + closed + ": ", 0), 0u);
  EXPECT_NE(err.find("  Retry 3/3 for " + closed + " after 2s ("), std::string::npos) << err;
}

TEST_F(DownloadClientTest, FollowsTenRedirectsButNotEleven) {
  // The number in the path counts down to 0, so 9 stands for ten redirects; with the final file
  // that makes 11 requests.
  const auto ten = client().get_bytes(url("/_redirect/9/data/file.bin"));
  ASSERT_TRUE(ten.ok()) << ten.error().to_string();
  EXPECT_EQ(ten.value(), file_);
  EXPECT_EQ(requests().size(), 11u);

  const std::string first = url("/_redirect/10/data/file.bin");
  const auto eleven = client().get_bytes(first);
  ASSERT_FALSE(eleven.ok());
  // The error names the URL the caller asked for, not the one where the chain was cut off.
  EXPECT_EQ(eleven.error().to_string(), "HTTP error: too many redirects while requesting " + first);
}

TEST_F(DownloadClientTest, RangesAreSentUnchangedAlongRedirects) {
  const auto bytes = client().get_range(url("/_redirect/2/data/file.bin"), 10, 19);
  ASSERT_TRUE(bytes.ok()) << bytes.error().to_string();
  EXPECT_EQ(bytes.value(), slice(file_, 10, 19));
  // The log also holds the redirecting requests, so this checks the header on every hop and not
  // just on the last.
  for (const auto& r : requests()) EXPECT_EQ(r.range, "bytes=10-19");
}

TEST_F(DownloadClientTest, ARedirectWithoutLocationFailsAtOnceOnOrdinaryHosts) {
  server_->always(kFile, {{"status", 302}});
  const auto bytes = client().get_bytes(url(kFile));
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error().to_string(),
            "HTTP error: redirect response missing Location header for " + url(kFile) + " (status 302 Found)");
  // On an ordinary host a redirect without a target is final, unlike on the operational archive in
  // the next test.
  EXPECT_EQ(requests().size(), 1u);
}

TEST_F(DownloadClientTest, TheOperationalArchiveIsWaitedOutAfterARedirectWithoutLocation) {
  server_->always(kNomadsFile, {{"status", 302}});
  testing::internal::CaptureStderr();
  const auto bytes = client().get_bytes(url(kNomadsFile));
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(bytes.ok());
  const std::string u = url(kNomadsFile);
  EXPECT_EQ(bytes.error().to_string(), "HTTP error: redirect response missing Location header for " + u + " (status 302 Found)");
  // These waits start at 5s and double, ten times as long as the waits after an overload status.
  // Once the retries run out, the error is the same as on an ordinary host.
  EXPECT_EQ(err, "  Retry 1/3 for " + u + " after 5s (probable NOMADS malformed redirect 302 Found)\n" +
                     "  Retry 2/3 for " + u + " after 10s (probable NOMADS malformed redirect 302 Found)\n" +
                     "  Retry 3/3 for " + u + " after 20s (probable NOMADS malformed redirect 302 Found)\n");
  EXPECT_EQ(requests().size(), 4u);
  // The long waits already keep the requests apart, so the gate never adds one.
  EXPECT_EQ(timing_.sleeps(), (std::vector<std::chrono::milliseconds>{5s, 10s, 20s}));
}

TEST_F(DownloadClientTest, OperationalArchiveRequestsPassTheGateOtherHostsDoNot) {
  auto c = client();
  ASSERT_TRUE(c.get_range(url(kFile), 0, 0).ok());
  ASSERT_TRUE(c.get_range(url(kFile), 0, 0).ok());
  EXPECT_TRUE(timing_.sleeps().empty());
  ASSERT_TRUE(c.get_range(url(kNomadsFile), 0, 0).ok());
  ASSERT_TRUE(c.get_range(url(kNomadsFile), 0, 0).ok());
  ASSERT_TRUE(c.head_ok(url(kNomadsFile)));
  // Three requests to the archive need two waits, since the first passes at once. The probe made
  // by head_ok counts like a download, and the two requests to the other host leave no trace in
  // the gate.
  EXPECT_EQ(timing_.sleeps(), (std::vector<std::chrono::milliseconds>{750ms, 750ms}));
}

TEST_F(DownloadClientTest, HeadOkAnswersWhetherTheResourceExists) {
  auto c = client();
  EXPECT_TRUE(c.head_ok(url(kFile)));
  EXPECT_FALSE(c.head_ok(url("/data/missing.bin")));
  // One request for each call shows that a missing resource is a final answer and is not asked for
  // again.
  ASSERT_EQ(requests().size(), 2u);
  EXPECT_EQ(requests()[0].method, "HEAD");
  EXPECT_TRUE(timing_.sleeps().empty());

  server_->reset();
  // A single server error is retried once after 300ms, and the second answer decides.
  server_->script(kFile, nlohmann::json::array({{{"status", 500}}}));
  EXPECT_TRUE(c.head_ok(url(kFile)));
  EXPECT_EQ(requests().size(), 2u);
  EXPECT_EQ(timing_.sleeps(), (std::vector<std::chrono::milliseconds>{300ms}));

  server_->reset();
  server_->always(kFile, {{"status", 500}});
  // When the error persists, the answer is false, so false can mean a failing server as well as a
  // missing file.
  EXPECT_FALSE(c.head_ok(url(kFile)));
}

TEST_F(DownloadClientTest, HeadOkProbesTheOperationalArchiveWithAOneByteGet) {
  auto c = client();
  EXPECT_TRUE(c.head_ok(url(kNomadsFile)));
  auto log = requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "GET");
  // The archive is asked for its first byte with a GET in place of a HEAD request, and a success
  // counts as existing.
  EXPECT_EQ(log[0].range, "bytes=0-0");

  server_->reset();
  EXPECT_FALSE(c.head_ok(url("/nomads.ncep.noaa.gov/pub/missing.bin")));
  // A missing file is settled by one request here too; only the overload status below leads to a
  // second.
  EXPECT_EQ(requests().size(), 1u);

  server_->reset();
  server_->script(kNomadsFile, nlohmann::json::array({{{"status", 503}}}));
  EXPECT_TRUE(c.head_ok(url(kNomadsFile)));
  EXPECT_EQ(requests().size(), 2u);
}

TEST_F(DownloadClientTest, GetRangesJoinsRangesInTheCallersOrder) {
  // The ranges are neither sorted nor adjacent, so a client that reordered or merged them would
  // fail. Their sizes are 1000, 10 and 5 bytes, which gives the 1015 in the summary.
  const std::vector<ByteRange> ranges = {{1000, 1999}, {0, 9}, {kFileSize - 5, kOpenEnd}};
  testing::internal::CaptureStderr();
  const auto bytes = client().get_ranges(url(kFile), ranges);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(bytes.ok()) << bytes.error().to_string();
  Bytes expected = slice(file_, 1000, 1999);
  for (const auto& part : {slice(file_, 0, 9), slice(file_, kFileSize - 5, kFileSize - 1)}) {
    expected.insert(expected.end(), part.begin(), part.end());
  }
  EXPECT_EQ(bytes.value(), expected);
  EXPECT_NE(err.find("\r  Downloading chunks 3/3..."), std::string::npos);
  EXPECT_TRUE(err.ends_with("\r  Downloaded 3 chunks, 1015 bytes total.    \n")) << err;

  testing::internal::CaptureStderr();
  // An empty list succeeds with no bytes and prints nothing, not even the summary.
  EXPECT_TRUE(client().get_ranges(url(kFile), {}).value().empty());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(DownloadClientTest, OperationalArchiveRangesAreFetchedOneAfterAnotherBehindTheGate) {
  const std::vector<ByteRange> ranges = {{500, 599}, {0, 9}, {100, 199}, {300, 399}};
  testing::internal::CaptureStderr();
  const auto bytes = client().get_ranges(url(kNomadsFile), ranges);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(bytes.ok()) << bytes.error().to_string();
  std::vector<std::string> order;
  for (const auto& r : requests()) order.push_back(r.range);
  // The log order equals the caller's order, which shows that archive ranges are not fetched side
  // by side. Four requests need three waits at the gate.
  EXPECT_EQ(order, (std::vector<std::string>{"bytes=500-599", "bytes=0-9", "bytes=100-199", "bytes=300-399"}));
  EXPECT_EQ(timing_.sleeps(), (std::vector<std::chrono::milliseconds>{750ms, 750ms, 750ms}));
}

TEST_F(DownloadClientTest, GetRangesReportsTheFirstFailingRangeInSliceOrder) {
  // A rule key may add the Range header after a bar, which lets single ranges of one file fail.
  server_->always(std::string(kFile) + "|bytes=100-199", {{"status", 404}});
  server_->always(std::string(kFile) + "|bytes=200-299", {{"status", 403}});
  const std::vector<ByteRange> ranges = {{0, 99}, {100, 199}, {200, 299}};
  testing::internal::CaptureStderr();
  const auto bytes = client().get_ranges(url(kFile), ranges);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(bytes.ok());
  // Two ranges fail with different statuses, and the earlier one in the list must be reported,
  // whichever answer arrives first.
  EXPECT_NE(bytes.error().to_string().find("status code 404"), std::string::npos) << bytes.error().to_string();
  // The closing summary belongs to a complete download only. The progress line says "Downloading",
  // so it does not match this search.
  EXPECT_EQ(err.find("Downloaded"), std::string::npos);
}

TEST_F(DownloadClientTest, ACachedMultiRangeDownloadMakesNoRequest) {
  const auto cache_dir = root_ / "ranges_cache";
  std::filesystem::remove_all(cache_dir);
  auto c = client();
  c.cache.emplace(cache_dir);
  const std::vector<ByteRange> ranges = {{0, 9}, {20, 29}};
  testing::internal::CaptureStderr();
  const auto first = c.get_ranges(url(kFile), ranges);
  const auto second = c.get_ranges(url(kFile), ranges);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first.value(), second.value());
  // Both requests come from the first call, one for each range; the second call is answered from
  // the cache.
  EXPECT_EQ(requests().size(), 2u);
  // Each range is also stored under its own key, so a later call for just that range can find it.
  EXPECT_EQ(c.cache->get(url(kFile) + "|20-29"), slice(file_, 20, 29));
}

TEST_F(DownloadClientTest, ABodyThatStallsPastTheTimeoutIsAReadFailure) {
  // The stall of 3s outlasts the client's timeout of 1s, but the headers have arrived by then. The
  // error is therefore a failed read, and it is not retried.
  server_->always(kFile, {{"stall_body_s", 3}});
  const auto bytes = client(1s).get_bytes(url(kFile));
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error().to_string().rfind("HTTP error: failed to read " + url(kFile) + ": ", 0), 0u)
      << bytes.error().to_string();
  EXPECT_EQ(requests().size(), 1u);
}

TEST_F(DownloadClientTest, AStalledServerIsAbandonedAfterTheNoProgressWindow) {
  // Answers that stall before or after their headers both end at the no-progress limit, long
  // before the overall timeout, so that a caller moves on to its next source.
  DownloadClient c = client(60s);
  // Replaces the agent from client(), which was built without an explicit no-progress limit.
  c.agent = build_agent(60s, NoProgressLimit{1024, 1s});
  // With retries on, the measured time would cover several attempts instead of one.
  c.max_retries = 0;
  for (const char* stall : {"stall_body_s", "delay_s"}) {
    server_->reset();
    server_->always(kFile, {{stall, 20}});
    const auto started = std::chrono::steady_clock::now();
    const auto bytes = c.get_bytes(url(kFile));
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(bytes.ok()) << stall;
    // 10s lies well below both the server's stall of 20s and the overall timeout of 60s, so only
    // the no-progress limit can have ended the call in time.
    EXPECT_LT(waited, 10s) << stall;
  }
}

TEST_F(DownloadClientTest, AHostThatNeverAnswersIsAskedOnceInACall) {
  SilentServer silent;
  // One client serves all the calls below, because the record of silent hosts lives in its agent.
  const DownloadClient c = client(1s);
  const auto first = c.get_bytes(silent.url("/a.grib2"));
  ASSERT_FALSE(first.ok());
  EXPECT_NE(first.error().to_string().find("timed out"), std::string::npos) << first.error().to_string();
  EXPECT_EQ(silent.connections(), 1u);  // no retry after a stall
  EXPECT_TRUE(timing_.sleeps().empty());

  // Every later request to the host, of any kind, fails at once naming it; nothing reaches it.
  const std::string host = "127.0.0.1:" + std::to_string(silent.port());
  for (const auto& later : {c.get_bytes(silent.url("/b.grib2")), c.get_range(silent.url("/b.grib2"), 0, 9),
                            c.get_ranges(silent.url("/b.grib2"), std::vector<ByteRange>{{0, 9}, {20, 29}})}) {
    ASSERT_FALSE(later.ok());
    EXPECT_NE(later.error().to_string().find("not asked, " + host + " gave no answer"), std::string::npos)
        << later.error().to_string();
  }
  EXPECT_FALSE(c.head_ok(silent.url("/b.grib2.idx")));
  // Even a URL that is treated as the operational archive is refused by its real host and port,
  // before it gets to the gate.
  EXPECT_FALSE(c.head_ok(silent.url("/nomads.ncep.noaa.gov/b.grib2")));
  EXPECT_EQ(silent.connections(), 1u);
  EXPECT_TRUE(timing_.sleeps().empty());  // neither back-off nor the operational archive's gate

  // Other hosts are asked as before, by this client and by another agent of the same call, which
  // shares the record and so leaves the silent host alone too.
  EXPECT_TRUE(c.get_bytes(url(kFile)).ok());
  AgentOptions options;
  options.timeout = 1s;
  // Sharing this record is what links the two agents; an agent with its own record would contact
  // the silent host again.
  options.stalled_hosts = c.agent.options().stalled_hosts;
  const HttpsAgent other(options);
  EXPECT_TRUE(other.send(url(kFile), {}).ok());
  const auto refused = other.send(silent.url("/c.grib2"), {});
  ASSERT_FALSE(refused.ok());
  // The agent's own error carries a flag for this case, so a caller need not search the message
  // text.
  EXPECT_TRUE(refused.error().stalled);
  EXPECT_EQ(silent.connections(), 1u);

  // A client of another call starts with a record of its own.
  EXPECT_FALSE(client(1s).get_bytes(silent.url("/a.grib2")).ok());
  // The new client has an empty record, so it connects once more and runs into the timeout itself.
  EXPECT_EQ(silent.connections(), 2u);
}

TEST_F(DownloadClientTest, AnAnswerOfAnyKindLeavesItsHostToBeAskedAgain) {
  // Refusals, overloaded answers and bodies that stall after their headers are answers: the
  // host is asked again, as before.
  struct Case {
    const char* what;
    nlohmann::json rule;
  };
  const Case cases[] = {
      {"not found", {{"status", 404}}},
      {"overloaded", {{"status", 503}}},
      {"a body that stalls after its headers", {{"stall_body_s", 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server_->reset();
    // A new client for each case keeps a host recorded in one case from affecting the next.
    const DownloadClient client_of_call = client(1s);
    // Four rules cover the most attempts a call can make. The overload case uses all of them,
    // while the other two stop after the first, and the reset below drops what is left.
    server_->script(kFile, nlohmann::json::array({c.rule, c.rule, c.rule, c.rule}));
    EXPECT_FALSE(client_of_call.get_bytes(url(kFile)).ok());
    // Checks the record directly; the second download then shows that the host is really asked
    // again.
    EXPECT_FALSE(client_of_call.agent.host_stalled(url(kFile)));
    server_->reset();
    const auto again = client_of_call.get_bytes(url(kFile));
    ASSERT_TRUE(again.ok()) << again.error().to_string();
    EXPECT_EQ(again.value(), file_);
  }
}

TEST_F(DownloadClientTest, GetTextRefusesBytesThatAreNotUtf8) {
  const auto text = client().get_text(url("/data/latin1.txt"));
  ASSERT_FALSE(text.ok());
  // The bytes arrive without trouble, yet the failure is reported as a failed read, so callers
  // handle one kind of error.
  EXPECT_EQ(text.error().to_string(),
            "HTTP error: failed to read " + url("/data/latin1.txt") + ": stream did not contain valid UTF-8");
}

TEST(RedirectPolicy, RefusesEveryWayOutOfHttps) {
  // resolve_redirect_url only works out the target and accepts the step down to http; the refusal
  // comes from next_redirect_target.
  EXPECT_TRUE(resolve_redirect_url("https://a/x", "http://b/y").ok());
  EXPECT_FALSE(next_redirect_target("https://a/x", "http://b/y").ok());
  EXPECT_TRUE(next_redirect_target("http://a/x", "https://b/y").ok());
  // The scheme is compared without regard to case, and a relative location keeps the scheme of the
  // current URL, so this stays within https.
  EXPECT_TRUE(next_redirect_target("HTTPS://a/x", "/y").ok());
}

}  // namespace
}  // namespace aero_core::download::client
