/*
 * Runs the source probes against a loopback archive and checks both the answers and the requests
 * that reached the server. The suite shares one archive, and each test starts with an empty
 * request log, so the log counts and positions are exact. Files published by one test outlast that
 * reset, so a test that needs a file to be absent must pick a cycle that no other test publishes.
 */
#include <gtest/gtest.h>

#include "local_archive.hpp"
#include "ombrix_io/fetch.hpp"

namespace ombrix_io {
namespace {

using ombrix_core::ModelId;
using ombrix_core::SourceId;
using ombrix_test::LocalArchive;
using ombrix_test::run;

class ProbeTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { archive_ = new LocalArchive(); }
  static void TearDownTestSuite() { delete archive_; }
  // Clears the request log but keeps the published files: the forecast-hour test resets after
  // publishing and still expects its hours to be found.
  void SetUp() override { archive_->server().reset(); }
  static LocalArchive* archive_;
};

LocalArchive* ProbeTest::archive_ = nullptr;

TEST_F(ProbeTest, ProbesEveryCandidateTheWayItsSourceWants) {
  const auto request = run(ModelId::Hrrr, "20240601", 6, 2, "sfc");
  archive_->publish(request, {SourceId::Nomads, SourceId::Aws});
  const auto results = probe_sources({request, std::nullopt, {"TMP"}}, archive_->client());

  // Sources without the file are reported too, so four results come back though only two were
  // published. The assertion stops the test here because the loop below indexes all four.
  ASSERT_EQ(results.size(), 4u);
  const std::vector<SourceId> order = {SourceId::Nomads, SourceId::Aws, SourceId::Google, SourceId::Azure};
  const std::vector<bool> available = {true, true, false, false};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(results[i].source, order[i]);
    EXPECT_EQ(results[i].available, available[i]) << i;
    EXPECT_EQ(results[i].grib_url, archive_->server().url(archive_->path_of(request, order[i])));
  }
  // With no index address for this source, its probe falls back to the GRIB file, which is why the
  // last logged path has no ".idx".
  EXPECT_FALSE(results[3].idx_url);
  const auto log = archive_->server().log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].method, "GET");  // the operational archive: one byte of the GRIB file
  EXPECT_EQ(log[0].range, "bytes=0-0");
  EXPECT_EQ(log[0].path, archive_->path_of(request, SourceId::Nomads));
  EXPECT_EQ(log[1].method, "HEAD");  // the others: their inventory, or the file without one
  EXPECT_EQ(log[1].path, archive_->path_of(request, SourceId::Aws) + ".idx");
  EXPECT_EQ(log[3].path, archive_->path_of(request, SourceId::Azure));
}

TEST_F(ProbeTest, AnOverrideProbesItsSourceOnly) {
  const auto request = run(ModelId::Hrrr, "20240601", 6, 2, "sfc");
  const auto results = probe_sources({request, SourceId::Google, {}}, archive_->client());
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].source, SourceId::Google);
}

TEST_F(ProbeTest, AvailabilityStopsAtTheFirstSourceThatAnswers) {
  const auto request = run(ModelId::Hrrr, "20240601", 8, 0, "sfc");
  archive_->publish(request, {SourceId::Aws});
  EXPECT_TRUE(fetch_request_is_available(archive_->client(), {request, std::nullopt, {}}));
  EXPECT_EQ(archive_->server().log().size(), 2u);  // NOMADS, then AWS
  // This call comes after the log count because its own probes would add to it.
  EXPECT_FALSE(fetch_request_is_available(archive_->client(), {run(ModelId::Hrrr, "20240601", 9, 0, "sfc"), std::nullopt, {}}));
}

TEST_F(ProbeTest, ForecastHoursAreThoseSomeSourcePublishes) {
  // Published out of order on purpose: the result must be ascending, whatever order the files or
  // the parallel probes arrive in.
  for (std::uint16_t hour : {5, 0, 2}) archive_->publish(run(ModelId::RrfsA, "20240601", 6, hour, "prs-conus"), {SourceId::Aws});
  // RRFS-A probes in parallel on the shared pool.
  EXPECT_EQ(available_forecast_hours(ModelId::RrfsA, "20240601", 6, "prs-conus", std::nullopt, archive_->client()),
            (std::vector<std::uint16_t>{0, 2, 5}));

  // HRRR lists the operational archive, so its hours are probed one at a time.
  for (std::uint16_t hour : {3, 1}) archive_->publish(run(ModelId::Hrrr, "20240602", 1, hour, "sfc"), {SourceId::Google});
  // Drops the RRFS-A probes from the log, so that index 0 below is the first HRRR request.
  archive_->server().reset();
  EXPECT_EQ(available_forecast_hours(ModelId::Hrrr, "20240602", 1, "sfc", std::nullopt, archive_->client()),
            (std::vector<std::uint16_t>{1, 3}));
  // Seventeen hours cost four requests each and two cost three: 68 + 6 = 74.
  const auto log = archive_->server().log();
  // Hours 0-18 of a non-synoptic cycle, four sources each, except hours 1 and 3 found at the third.
  EXPECT_EQ(log.size(), 19u * 4u - 2u);
  EXPECT_EQ(log[0].path.find("/nomads.ncep.noaa.gov/"), 0u);
  // Hour 0 is unpublished and uses entries 0 to 3, so entry 4 must belong to hour 1; overlapping
  // hours could break this.
  EXPECT_NE(log[4].path.find("f01.grib2"), std::string::npos);  // the next hour starts after all of hour 0
}

TEST_F(ProbeTest, ForecastHoursOfAnInvalidCycleAreNone) {
  EXPECT_TRUE(available_forecast_hours(ModelId::RrfsA, "20240230", 6, "prs-conus", std::nullopt, archive_->client()).empty());
  EXPECT_TRUE(available_forecast_hours(ModelId::RrfsA, "20240601", 24, "prs-conus", std::nullopt, archive_->client()).empty());
  EXPECT_TRUE(available_forecast_hours(ModelId::RrfsA, "20240601", 6, "bogus", std::nullopt, archive_->client()).empty());
  // An impossible date, an hour past 23 and an unknown product are each turned down before a
  // request is sent.
  EXPECT_TRUE(archive_->server().log().empty());
}

}  // namespace
}  // namespace ombrix_io
