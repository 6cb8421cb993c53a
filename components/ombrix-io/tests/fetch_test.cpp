/*
 * Runs fetch_bytes against an archive served locally and checks two things: the bytes that come
 * back and the requests the server logged. Tests publish the files they need, fetch through the
 * fixture, then compare the result with slices of the published file. The log shows what the
 * result alone can't: which source was asked, in what order and for which byte range. The last
 * test calls selected_message_ranges directly, with no server.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "local_archive.hpp"
#include "ombrix_io/fetch.hpp"

namespace ombrix_io {
namespace {

using ombrix_core::ModelId;
using ombrix_core::SourceId;
using ombrix_test::LocalArchive;
using ombrix_test::run;

// Message layout written by make_grib_file.py: six messages of 215 bytes each.
constexpr std::size_t kMessage = 215;

// Copies the half-open span from first to first + count. There is no bounds check, so the span
// must lie within bytes. With first and count both 215 it yields bytes 215 to 429, the second
// message.
std::vector<std::uint8_t> slice(const std::vector<std::uint8_t>& bytes, std::size_t first, std::size_t count) {
  return {bytes.begin() + static_cast<std::ptrdiff_t>(first), bytes.begin() + static_cast<std::ptrdiff_t>(first + count)};
}

class FetchBytesTest : public testing::Test {
 protected:
  // One archive serves the whole suite, so tests share its server and the pointer is valid only
  // between suite set-up and tear-down.
  static void SetUpTestSuite() { archive_ = new LocalArchive(); }
  static void TearDownTestSuite() { delete archive_; }
  // Tests compare the complete log, so requests left over from an earlier test would break their
  // counts and orders.
  void SetUp() override { archive_->server().reset(); }

  // Both exits must end the capture: GoogleTest allows one stderr capturer at a time, and a
  // capture left open by a throwing fetch would abort the next call. The captured text is dropped.
  FetchResult fetch(const FetchRequest& request) {
    testing::internal::CaptureStderr();  // progress lines
    try {
      auto result = fetch_bytes(request, archive_->client());
      testing::internal::GetCapturedStderr();
      return result;
    } catch (...) {
      testing::internal::GetCapturedStderr();
      throw;
    }
  }

  static LocalArchive* archive_;
};

LocalArchive* FetchBytesTest::archive_ = nullptr;

TEST_F(FetchBytesTest, OnePatternFetchesTheInventoryThenExactlyThatMessage) {
  const auto request = run(ModelId::Hrrr, "20240601", 6, 3, "sfc");
  archive_->publish(request, {SourceId::Aws});
  const auto result = fetch({request, SourceId::Aws, {"TMP:2 m above ground"}});

  const std::string grib_path = archive_->path_of(request, SourceId::Aws);
  EXPECT_EQ(result.bytes, slice(archive_->file_bytes(request, SourceId::Aws), kMessage, kMessage));
  EXPECT_EQ(result.resolved_url, archive_->server().url(grib_path));
  EXPECT_EQ(result.resolved_source, SourceId::Aws);
  const auto log = archive_->server().log();
  // Fatal on mismatch, because the lines below index the log.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].path, grib_path + ".idx");
  EXPECT_EQ(log[0].range, "");
  EXPECT_EQ(log[1].path, grib_path);
  // HTTP ranges include both ends: the second message starts at 215 and ends at 215 + 215 - 1 =
  // 429.
  EXPECT_EQ(log[1].range, "bytes=215-429");
}

TEST_F(FetchBytesTest, SelectedMessagesAreFetchedOnceInMergedRanges) {
  const auto request = run(ModelId::Hrrr, "20240601", 6, 4, "sfc");
  archive_->publish(request, {SourceId::Aws});
  // CAPE is the last message (open range); UGRD and VGRD are neighbours; VGRD is named twice.
  const auto result = fetch({request, SourceId::Aws, {"CAPE", "VGRD:10 m", "UGRD:10 m above ground", "VGRD"}});

  const auto file = archive_->file_bytes(request, SourceId::Aws);
  // Expected bytes follow file order, not pattern order: the neighbours at 430 to 859 come first,
  // then CAPE from 5 * 215 = 1075, although CAPE is named first.
  auto expected = slice(file, 2 * kMessage, 2 * kMessage);
  const auto cape = slice(file, 5 * kMessage, kMessage);
  expected.insert(expected.end(), cape.begin(), cape.end());
  EXPECT_EQ(result.bytes, expected);
  std::vector<std::string> ranges;
  for (const auto& r : archive_->server().log()) ranges.push_back(r.range);
  // Sorting leaves the order of requests unasserted. The inventory's empty range sorts first, and
  // 1075 precedes 430 because the comparison is textual.
  std::sort(ranges.begin(), ranges.end());
  EXPECT_EQ(ranges, (std::vector<std::string>{"", "bytes=1075-", "bytes=430-859"}));
}

TEST_F(FetchBytesTest, WholeFileWhenPatternsMatchNothingOrThereIsNoInventory) {
  const auto request = run(ModelId::Hrrr, "20240601", 6, 5, "sfc");
  archive_->publish(request, {SourceId::Aws});
  archive_->publish(request, {SourceId::Azure}, /*with_idx=*/false);
  const auto file = archive_->file_bytes(request, SourceId::Aws);

  EXPECT_EQ(fetch({request, SourceId::Aws, {"HGT:500 mb"}}).bytes, file);
  EXPECT_EQ(fetch({request, SourceId::Aws, {}}).bytes, file);
  EXPECT_EQ(fetch({request, SourceId::Azure, {"TMP"}}).bytes, archive_->file_bytes(request, SourceId::Azure));
  // An empty range on each request shows the whole file came from a plain request, not from ranges
  // that happen to cover it.
  for (const auto& r : archive_->server().log()) EXPECT_EQ(r.range, "") << r.path;
}

TEST_F(FetchBytesTest, SourcesAreTriedInTheCataloguesOrder) {
  const auto request = run(ModelId::Hrrr, "20240601", 7, 1, "sfc");
  // The sources ahead of Google lack the file, so they must fail before Google answers; Azure has
  // it too but must not be asked.
  archive_->publish(request, {SourceId::Google, SourceId::Azure});
  const auto result = fetch({request, std::nullopt, {"REFC"}});
  EXPECT_EQ(result.resolved_source, SourceId::Google);
  EXPECT_EQ(result.bytes, slice(archive_->file_bytes(request, SourceId::Google), 0, kMessage));

  std::vector<std::string> order;
  for (const auto& r : archive_->server().log()) {
    const std::string prefix = r.path.substr(0, r.path.find('/', 1));
    // Consecutive requests to one source, such as inventory then data, collapse into one entry. A
    // later return to an earlier source would still add an entry and fail the comparison.
    if (order.empty() || order.back() != prefix) order.push_back(prefix);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"/nomads.ncep.noaa.gov", "/aws", "/google"}));
}

TEST_F(FetchBytesTest, EverySourceFailingIsOneErrorListingThemInOrder) {
  const auto request = run(ModelId::Gfs, "20240601", 6, 6, "pgrb2.0p25");
  try {
    fetch({request, std::nullopt, {"TMP"}});
    FAIL() << "expected an error";
  } catch (const IoError& e) {
    EXPECT_EQ(e.kind(), IoError::Kind::Download);
    const std::string text = e.display();
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(text.rfind("download client error: all sources failed for gfs f006: nomads: HTTP error: ", 0), 0u) << text;
    const auto aws = text.find(" | aws: HTTP error: ");
    const auto google = text.find(" | google: HTTP error: ");
    const auto ncei = text.find(" | ncei: HTTP error: ");
    // npos is the largest value, so a missing aws or google fails the next comparison; only ncei,
    // last in the chain, needs its own check besides aws.
    EXPECT_TRUE(aws != std::string::npos && google > aws && ncei > google && ncei != std::string::npos) << text;
  }
}

// Nothing is tried, and the text says why rather than ending on a bare colon.
TEST_F(FetchBytesTest, AnOverrideTheModelLacksLeavesNoCandidateAndSaysSo) {
  struct Case {
    ombrix_core::ModelRunRequest request;
    SourceId source;
    std::string text;
  };
  const std::vector<Case> cases = {
      {run(ModelId::Hrrr, "20240601", 6, 3, "sfc"), SourceId::Ecmwf,
       "download client error: all sources failed for hrrr f003: none tried, hrrr has no source 'ecmwf' (its "
       "sources: nomads, aws, google, azure)"},
      {run(ModelId::EcmwfOpenData, "20240601", 0, 0, "oper"), SourceId::Aws,
       "download client error: all sources failed for ecmwf-open-data f000: none tried, ecmwf-open-data has no "
       "source 'aws' (its sources: ecmwf)"},
  };
  for (const Case& c : cases) {
    try {
      fetch({c.request, c.source, {}});
      // Non-fatal, so the remaining case still runs.
      ADD_FAILURE() << "expected an error";
    } catch (const IoError& e) {
      EXPECT_EQ(e.display(), c.text);
    }
  }
  EXPECT_TRUE(archive_->server().log().empty());
}

TEST_F(FetchBytesTest, ACatalogueRefusalIsAModelError) {
  const auto request = run(ModelId::RrfsA, "20240601", 6, 3, "prs-ak-x");
  try {
    fetch({request, std::nullopt, {}});
    FAIL() << "expected an error";
  } catch (const IoError& e) {
    // The kind separates a request the catalogue rejects from a download in which the sources
    // failed.
    EXPECT_EQ(e.kind(), IoError::Kind::Model);
    EXPECT_EQ(e.display(), "unsupported product 'prs_ak_x' for model 'rrfs-a'");
  }
}

TEST(SelectedMessageRanges, MergesNeighboursAndKeepsTheOpenEndLast) {
  const auto entries = aero_core::download::idx::parse_idx(
      "1:0:d=1:A:x:anl:\n2:100:d=1:B:x:anl:\n3:200:d=1:C:x:anl:\n4:300:d=1:D:x:anl:\n"
      "5:400:d=1:E:x:anl:\n6:500:d=1:F:x:anl:\n7:600:d=1:G:x:anl:\n8:700:d=1:H:x:anl:\n9:800:d=1:I:x:anl:\n");
  using R = aero_core::download::idx::ByteRange;
  EXPECT_EQ(selected_message_ranges(entries, {"I", "C", "D"}), (std::vector<R>{{200, 399}, {800, aero_core::download::idx::kOpenEnd}}));
  EXPECT_EQ(selected_message_ranges(entries, {"A", "A", "B"}), (std::vector<R>{{0, 199}}));
  EXPECT_TRUE(selected_message_ranges(entries, {"Z"}).empty());
}

}  // namespace
}  // namespace ombrix_io
