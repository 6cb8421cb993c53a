#include <gtest/gtest.h>

#include <set>

#include "local_archive.hpp"
#include "ombrix_models/error.hpp"
#include "ombrix_models/latest_run.hpp"
#include "silent_server.hpp"

namespace ombrix_models {
namespace {

using namespace std::chrono_literals;
using ombrix_core::ModelId;
using ombrix_core::SourceId;
using ombrix_test::LocalArchive;
using ombrix_test::run;
using ombrix_test::SilentServer;
using ombrix_test::SourceAt;

TEST(CycleDateRollback, AddsThePreviousCalendarDay) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"20240301", {"20240301", "20240229"}}, {"20230301", {"20230301", "20230228"}},
      {"20240101", {"20240101", "20231231"}}, {"20240615", {"20240615", "20240614"}},
      {"20240501", {"20240501", "20240430"}}, {"20240801", {"20240801", "20240731"}},
      {"19000301", {"19000301", "19000228"}}, {"00010101", {"00010101"}},
      {"2024-03-01", {"2024-03-01"}},         {"20241399", {"20241399", "20241398"}},
  };
  for (const auto& [date, expected] : cases) EXPECT_EQ(cycle_date_rollback_candidates(date), expected) << date;
}

class LatestRunTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { archive_ = new LocalArchive(); }
  static void TearDownTestSuite() { delete archive_; }
  void SetUp() override { archive_->server().reset(); }

  ProbeClient probe_client() {
    ProbeClient client = build_agent();
    client.timing = &archive_->timing();
    client.gate = &archive_->gate();
    return client;
  }
  LatestAvailableRun search(ModelId model, std::optional<SourceId> source, const std::string& date,
                            const std::vector<std::string>& products = {}, std::uint16_t forecast_hour = 0) {
    return latest_available_run_for_products_at_forecast_hour(probe_client(), model, source, date, products,
                                                              forecast_hour);
  }
  std::string no_run_text(ModelId model, std::optional<SourceId> source, const std::string& date,
                          std::uint16_t forecast_hour = 0) {
    try {
      search(model, source, date, {}, forecast_hour);
    } catch (const ModelError& e) {
      EXPECT_EQ(e.kind(), ModelError::Kind::NoAvailableRun);
      return e.display();
    }
    return "found a run";
  }
  static std::set<std::string> probed_cycle_hours() {
    std::set<std::string> hours;
    for (const auto& r : archive_->server().log()) hours.insert(r.path.substr(r.path.find(".t") + 2, 2));
    return hours;
  }

  static LocalArchive* archive_;
};

LocalArchive* LatestRunTest::archive_ = nullptr;

TEST_F(LatestRunTest, FindsTheNewestPublishedCycleNewestFirst) {
  archive_->publish(run(ModelId::Hrrr, "20240610", 2, 0, "sfc"), {SourceId::Aws});
  archive_->publish(run(ModelId::Hrrr, "20240610", 1, 0, "sfc"), {SourceId::Nomads});
  const auto found = search(ModelId::Hrrr, std::nullopt, "20240610");
  EXPECT_EQ(found.cycle, ombrix_core::CycleSpec::new_cycle("20240610", 2));
  EXPECT_EQ(found.model, ModelId::Hrrr);
  EXPECT_EQ(found.source, SourceId::Aws);

  const auto log = archive_->server().log();
  ASSERT_EQ(log.size(), 21u * 4u + 2u);  // 23z..03z with every source, then 02z NOMADS and AWS
  EXPECT_NE(log[0].path.find("/nomads.ncep.noaa.gov/"), std::string::npos);
  EXPECT_NE(log[0].path.find("hrrr.t23z.wrfsfcf00.grib2"), std::string::npos);
  EXPECT_EQ(log[0].range, "bytes=0-0");
  EXPECT_EQ(log[1].method, "HEAD");
  EXPECT_TRUE(log[1].path.ends_with("hrrr.t23z.wrfsfcf00.grib2.idx"));
  EXPECT_TRUE(log[3].path.starts_with("/azure/"));
  EXPECT_NE(log[4].path.find("hrrr.t22z"), std::string::npos);
}

TEST_F(LatestRunTest, FallsBackToTheDayBeforeButNeverLater) {
  archive_->publish(run(ModelId::Gfs, "20240229", 12, 0, "pgrb2.0p25"), {SourceId::Google});
  archive_->publish(run(ModelId::Gfs, "20240302", 0, 0, "pgrb2.0p25"), {SourceId::Google});
  const auto found = search(ModelId::Gfs, std::nullopt, "20240301");
  EXPECT_EQ(found.cycle, ombrix_core::CycleSpec::new_cycle("20240229", 12));
  EXPECT_EQ(found.source, SourceId::Google);
}

TEST_F(LatestRunTest, OperationalArchiveProbesWaitAtItsGate) {
  archive_->publish(run(ModelId::Hrrr, "20240611", 20, 0, "sfc"), {SourceId::Nomads});
  aero_core::download::client::RequestGate fresh_gate;
  ProbeClient client = probe_client();
  client.gate = &fresh_gate;
  const auto before = archive_->timing().sleeps().size();
  const auto found =
      latest_available_run_for_products_at_forecast_hour(client, ModelId::Hrrr, SourceId::Nomads, "20240611", {}, 0);
  EXPECT_EQ(found.source, SourceId::Nomads);
  const auto sleeps = archive_->timing().sleeps();
  // 23z, 22z, 21z and 20z: three waits of the full spacing on a clock that does not move by itself.
  ASSERT_EQ(sleeps.size() - before, 3u);
  for (std::size_t i = before; i < sleeps.size(); ++i) EXPECT_EQ(sleeps[i], 750ms);
}

TEST_F(LatestRunTest, EachDistinctProductMustBeServedBySameSource) {
  archive_->publish(run(ModelId::Hrrr, "20240612", 23, 0, "sfc"), {SourceId::Aws, SourceId::Google});
  archive_->publish(run(ModelId::Hrrr, "20240612", 23, 0, "prs"), {SourceId::Google});
  const auto found = search(ModelId::Hrrr, std::nullopt, "20240612", {"sfc", "sfc", "prs"});
  EXPECT_EQ(found.source, SourceId::Google);
  std::vector<std::string> probed;
  for (const auto& r : archive_->server().log()) probed.push_back(r.path.substr(1, r.path.find('/', 1) - 1) + ":" + r.path.substr(r.path.rfind("wrf"), 6));
  EXPECT_EQ(probed, (std::vector<std::string>{"nomads.ncep.noaa.gov:wrfsfc", "aws:wrfsfc", "aws:wrfprs",
                                              "google:wrfsfc", "google:wrfprs"}));
}

TEST_F(LatestRunTest, OnlyCyclesPublishingTheForecastHourAreTried) {
  EXPECT_EQ(no_run_text(ModelId::Hrrr, SourceId::Aws, "20240613", 30),
            "no working source found for model 'hrrr' while probing latest availability");
  EXPECT_EQ(probed_cycle_hours(), (std::set<std::string>{"00", "06", "12", "18"}));
}

TEST_F(LatestRunTest, SearchesThatCannotSucceedSendNothing) {
  EXPECT_EQ(no_run_text(ModelId::Hrrr, SourceId::Ecmwf, "20240613"),
            "no working source found for model 'hrrr' while probing latest availability");
  EXPECT_EQ(no_run_text(ModelId::EcmwfOpenData, std::nullopt, "20240613", 147),
            "no working source found for model 'ecmwf-open-data' while probing latest availability");
  EXPECT_EQ(no_run_text(ModelId::Gfs, std::nullopt, "2024-06-13"),
            "no working source found for model 'gfs' while probing latest availability");
  EXPECT_TRUE(archive_->server().log().empty());
}

TEST_F(LatestRunTest, ASourceThatNeverAnswersIsProbedOnceAndNamed) {
  SilentServer silent;
  const SourceAt aws(ModelId::Hrrr, SourceId::Aws, silent.base() + "/aws");
  archive_->publish(run(ModelId::Hrrr, "20240614", 5, 0, "sfc"), {SourceId::Google});
  // Probes of a second at most, so that the stall is short.
  const auto quick_client = [&] {
    aero_core::download::client::AgentOptions options;
    options.timeout = 1s;
    options.connect_timeout = 1s;
    ProbeClient client{aero_core::download::client::HttpsAgent(options)};
    client.timing = &archive_->timing();
    client.gate = &archive_->gate();
    return client;
  };

  // Held to AWS, the search would probe every cycle of two days there; the first stall ends it.
  try {
    latest_available_run_for_products_at_forecast_hour(quick_client(), ModelId::Hrrr, SourceId::Aws, "20240614", {}, 0);
    ADD_FAILURE() << "found a run";
  } catch (const ModelError& e) {
    EXPECT_EQ(e.kind(), ModelError::Kind::NoAvailableRun);
    EXPECT_EQ(e.display(), "no working source found for model 'hrrr' while probing latest availability; no answer "
                           "within the time limit from aws (127.0.0.1:" + std::to_string(silent.port()) + ")");
  }
  EXPECT_EQ(silent.connections(), 1u);

  // Over every source, the search passes AWS by after its first stall and finds Google's run.
  const auto found =
      latest_available_run_for_products_at_forecast_hour(quick_client(), ModelId::Hrrr, std::nullopt, "20240614", {}, 0);
  EXPECT_EQ(found.cycle, ombrix_core::CycleSpec::new_cycle("20240614", 5));
  EXPECT_EQ(found.source, SourceId::Google);
  EXPECT_EQ(silent.connections(), 2u);
}

}  // namespace
}  // namespace ombrix_models
