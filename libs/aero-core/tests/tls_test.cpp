/*
 * Runs the download client against local HTTPS and plain HTTP servers to check certificate
 * verification and the refusal to downgrade a redirect. Both servers serve the same directory and
 * are shared by the whole suite, while the fake clock and request gate are fresh for each test.
 * Whether a client accepts the test certificate depends only on the flag given to the fixture's
 * client helper.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "aero_core/download/client.hpp"
#include "archive_server.hpp"
#include "fake_timing.hpp"

namespace aero_core::download::client {
namespace {

using namespace std::chrono_literals;

// An HTTPS archive with a self-signed certificate for 127.0.0.1, beside a plain HTTP one.
class TlsTest : public testing::Test {
 protected:
  // The order matters: the directories must exist before the file and certificate are written, and
  // the certificate before the HTTPS server is given its path. The process id keeps parallel runs
  // out of each other's directory.
  static void SetUpTestSuite() {
    dir_ = std::filesystem::path(OMBRIX_TEST_BINARY_DIR) / ("tls-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "root" / "data");
    std::ofstream(dir_ / "root" / "data" / "file.bin") << "GRIB-bytes-7777";
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                                "-addext subjectAltName=IP:127.0.0.1 -keyout '" + (dir_ / "key.pem").string() +
                                "' -out '" + (dir_ / "cert.pem").string() + "' > /dev/null 2>&1";
    // On failure this returns early with both server pointers still null, and deleting null in the
    // teardown does nothing.
    ASSERT_EQ(std::system(command.c_str()), 0);
    https_ = new ombrix_test::ArchiveServer(dir_ / "root", dir_ / "cert.pem", dir_ / "key.pem");
    http_ = new ombrix_test::ArchiveServer(dir_ / "root");
  }
  static void TearDownTestSuite() {
    delete https_;
    delete http_;
    std::filesystem::remove_all(dir_);
  }

  // The client holds pointers to this fixture's clock and gate, so it must not outlive the test.
  DownloadClient client(bool trust_test_certificate) {
    AgentOptions options;
    options.timeout = 30s;
    if (trust_test_certificate) options.extra_ca_file = (dir_ / "cert.pem").string();
    return DownloadClient{.cache = std::nullopt, .timeout = 30s, .agent = HttpsAgent(options), .max_retries = 3,
                          .timing = &timing_, .gate = &gate_};
  }

  static std::filesystem::path dir_;
  static ombrix_test::ArchiveServer* https_;
  static ombrix_test::ArchiveServer* http_;
  ombrix_test::FakeTiming timing_;
  RequestGate gate_;
};

std::filesystem::path TlsTest::dir_;
ombrix_test::ArchiveServer* TlsTest::https_ = nullptr;
ombrix_test::ArchiveServer* TlsTest::http_ = nullptr;

TEST_F(TlsTest, ReadsFromAServerWhoseCertificateVerifies) {
  // The range is inclusive at both ends, so 0 to 3 yields four bytes.
  const auto bytes = client(true).get_range(https_->url("/data/file.bin"), 0, 3);
  ASSERT_TRUE(bytes.ok()) << bytes.error().to_string();
  EXPECT_EQ(std::string(bytes.value().begin(), bytes.value().end()), "GRIB");
}

TEST_F(TlsTest, RefusesACertificateItCannotVerify) {
  testing::internal::CaptureStderr();
  const auto bytes = client(false).get_bytes(https_->url("/data/file.bin"));
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(bytes.ok());
  // rfind with position 0 tests for a prefix, leaving the rest of the message unchecked.
  EXPECT_EQ(bytes.error().to_string().rfind("HTTP error: HTTP request failed for " + https_->url("/data/file.bin"), 0), 0u);
  EXPECT_FALSE(client(false).head_ok(https_->url("/data/file.bin")));
}

TEST_F(TlsTest, NeverFollowsARedirectFromHttpsToPlainHttp) {
  // Clears requests logged earlier, so the empty log at the end speaks for this test alone.
  http_->reset();
  const std::string plain = http_->url("/data/file.bin");
  // Escaping the slashes and colons lets the target URL travel as a single path segment. The
  // buffer belongs to curl and is released once copied.
  char* escaped = curl_easy_escape(nullptr, plain.c_str(), static_cast<int>(plain.size()));
  const std::string start = https_->url("/_redirect_to/" + std::string(escaped));
  curl_free(escaped);
  const auto bytes = client(true).get_bytes(start);
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error().to_string(), "HTTP error: refusing redirect from HTTPS to plain HTTP: " + start + " -> " + plain);
  EXPECT_TRUE(http_->log().empty());
}

}  // namespace
}  // namespace aero_core::download::client
