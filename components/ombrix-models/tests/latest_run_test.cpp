/*
 * Runs the search for the latest available model run against a local archive server and checks
 * both the run it finds and the requests it sends. Tests publish chosen runs at chosen sources,
 * search, and then read the server's log or the error text. The archive, with its server, clock
 * and request gate, is shared by the whole suite and the server is reset before each test. Refused
 * connections and servers that never answer are simulated by pointing a single source at another
 * local port.
 */
#include <gtest/gtest.h>

#include <set>

#include <fmt/format.h>

#include "local_archive.hpp"
#include "ombrix_models/error.hpp"
#include "ombrix_models/latest_run.hpp"
#include "refusing_port.hpp"
#include "silent_server.hpp"

namespace ombrix_models {
namespace {

using namespace std::chrono_literals;
using ombrix_core::ModelId;
using ombrix_core::SourceId;
using ombrix_test::LocalArchive;
using ombrix_test::RefusingPort;
using ombrix_test::run;
using ombrix_test::SilentServer;
using ombrix_test::SourceAt;

// The given day comes first, then the day before. 2024 is a leap year and 1900 is not, so 1 March
// leads to the 29th in one and the 28th in the other. The first day of year 1 has no predecessor,
// and a dashed date is passed back alone. Month 13 and day 99 are not range-checked: the day just
// drops to 98.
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
  // The log assertions count from a test's own first request, so traces of earlier tests on the
  // shared server have to go.
  void SetUp() override { archive_->server().reset(); }

  // Replaces the client's clock and gate with those of the archive, so that waits between probes
  // are recorded where a test can read them. The client keeps plain pointers, which stay valid
  // because the archive lives until the suite ends.
  ProbeClient probe_client() {
    ProbeClient client = build_agent();
    client.timing = &archive_->timing();
    client.gate = &archive_->gate();
    return client;
  }
  LatestAvailableRun search(ModelId model, std::optional<SourceId> source, const std::string& date,
                            const std::vector<std::string>& products = {}, std::uint16_t forecast_hour = 0) {
    // An empty product list leaves the choice to the search, which for hrrr then probes the sfc
    // file, as the logged paths show.
    return latest_available_run_for_products_at_forecast_hour(probe_client(), model, source, date, products,
                                                              forecast_hour);
  }
  // Returns the error text of a search expected to fail. A search that succeeds yields a fixed
  // phrase instead, so the caller's comparison fails with a readable difference.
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
    // Takes the two digits after the first ".t", so hrrr.t06z.wrfsfcf30 gives 06. The set merges
    // the same hour of both days.
    for (const auto& r : archive_->server().log()) hours.insert(r.path.substr(r.path.find(".t") + 2, 2));
    return hours;
  }

  static LocalArchive* archive_;
};

// Common start of the failure texts. Each test appends the reasons it expects after it.
constexpr const char* kNoRun = "no working source found for model '{}' while probing latest availability";

LocalArchive* LatestRunTest::archive_ = nullptr;

TEST_F(LatestRunTest, FindsTheNewestPublishedCycleNewestFirst) {
  // The older 01z run sits at NOMADS, which is tried before AWS within a cycle. The 02z run must
  // still win, which shows that cycles are the outer loop and sources the inner one.
  archive_->publish(run(ModelId::Hrrr, "20240610", 2, 0, "sfc"), {SourceId::Aws});
  archive_->publish(run(ModelId::Hrrr, "20240610", 1, 0, "sfc"), {SourceId::Nomads});
  const auto found = search(ModelId::Hrrr, std::nullopt, "20240610");
  EXPECT_EQ(found.cycle, ombrix_core::CycleSpec::new_cycle("20240610", 2));
  EXPECT_EQ(found.model, ModelId::Hrrr);
  EXPECT_EQ(found.source, SourceId::Aws);

  const auto log = archive_->server().log();
  // 23z down to 03z is 21 cycles, times 4 sources is 84, plus 2 makes 86. An exact count proves
  // that the search stops at its first hit and asks neither Google nor Azure for 02z.
  ASSERT_EQ(log.size(), 21u * 4u + 2u);  // 23z..03z with every source, then 02z NOMADS and AWS
  EXPECT_NE(log[0].path.find("/nomads.ncep.noaa.gov/"), std::string::npos);
  EXPECT_NE(log[0].path.find("hrrr.t23z.wrfsfcf00.grib2"), std::string::npos);
  // NOMADS is probed by asking for the first byte of the GRIB file itself, whereas AWS gets a HEAD
  // request for the index beside it.
  EXPECT_EQ(log[0].range, "bytes=0-0");
  EXPECT_EQ(log[1].method, "HEAD");
  EXPECT_TRUE(log[1].path.ends_with("hrrr.t23z.wrfsfcf00.grib2.idx"));
  EXPECT_TRUE(log[3].path.starts_with("/azure/"));
  // Entry 4 is the first source again, one cycle earlier.
  EXPECT_NE(log[4].path.find("hrrr.t22z"), std::string::npos);
}

TEST_F(LatestRunTest, FallsBackToTheDayBeforeButNeverLater) {
  archive_->publish(run(ModelId::Gfs, "20240229", 12, 0, "pgrb2.0p25"), {SourceId::Google});
  // Published after the requested date, so finding it would mean that the search looks forward in
  // time.
  archive_->publish(run(ModelId::Gfs, "20240302", 0, 0, "pgrb2.0p25"), {SourceId::Google});
  const auto found = search(ModelId::Gfs, std::nullopt, "20240301");
  EXPECT_EQ(found.cycle, ombrix_core::CycleSpec::new_cycle("20240229", 12));
  EXPECT_EQ(found.source, SourceId::Google);
}

TEST_F(LatestRunTest, OperationalArchiveProbesWaitAtItsGate) {
  archive_->publish(run(ModelId::Hrrr, "20240611", 20, 0, "sfc"), {SourceId::Nomads});
  // A new gate has no earlier request to keep a distance from, so the first probe goes out at once
  // and four probes make three waits.
  aero_core::download::client::RequestGate fresh_gate;
  ProbeClient client = probe_client();
  client.gate = &fresh_gate;
  // The recorded sleeps belong to the shared clock and include those of earlier tests, so only the
  // ones added from here on count.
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
  // AWS has sfc but not prs, so Google is the first source with both. The repeated sfc must not
  // cause a second request. NOMADS fails on sfc and is therefore not asked for prs, which leaves
  // five probes in all.
  const auto found = search(ModelId::Hrrr, std::nullopt, "20240612", {"sfc", "sfc", "prs"});
  EXPECT_EQ(found.source, SourceId::Google);
  std::vector<std::string> probed;
  // Shortens each path to its first segment and six characters from the last "wrf", for example
  // aws:wrfsfc.
  for (const auto& r : archive_->server().log()) probed.push_back(r.path.substr(1, r.path.find('/', 1) - 1) + ":" + r.path.substr(r.path.rfind("wrf"), 6));
  EXPECT_EQ(probed, (std::vector<std::string>{"nomads.ncep.noaa.gov:wrfsfc", "aws:wrfsfc", "aws:wrfprs",
                                              "google:wrfsfc", "google:wrfprs"}));
}

TEST_F(LatestRunTest, OnlyCyclesPublishingTheForecastHourAreTried) {
  // Hour 30 is beyond the 18 hours of the ordinary hrrr cycles, which leaves 00z, 06z, 12z and
  // 18z. Over two days that makes the 8 cycles in the text, the last being 00z of the day before.
  EXPECT_EQ(no_run_text(ModelId::Hrrr, SourceId::Aws, "20240613", 30),
            fmt::format(kNoRun, "hrrr") + ": aws: " + archive_->server().base() +
                "/aws/hrrr.20240612/conus/hrrr.t00z.wrfsfcf30.grib2.idx: status code 404 (the last of 8 cycles tried)");
  EXPECT_EQ(probed_cycle_hours(), (std::set<std::string>{"00", "06", "12", "18"}));
}

// The text says why nothing was asked, never ending on a bare colon.
TEST_F(LatestRunTest, SearchesThatCannotSucceedSendNothingAndSayWhy) {
  struct Case {
    ModelId model;
    std::optional<SourceId> source;
    std::string date;
    std::uint16_t forecast_hour;
    std::string why;
  };
  // In turn: two sources the model does not have, an hour between the 6-hourly ECMWF steps 144 and
  // 150, and a date with dashes.
  const std::vector<Case> cases = {
      {ModelId::Hrrr, SourceId::Ecmwf, "20240613", 0, "hrrr has no source 'ecmwf' (its sources: nomads, aws, google, azure)"},
      {ModelId::EcmwfOpenData, SourceId::Aws, "20240613", 0, "ecmwf-open-data has no source 'aws' (its sources: ecmwf)"},
      {ModelId::EcmwfOpenData, std::nullopt, "20240613", 147, "no cycle of ecmwf-open-data publishes forecast hour 147"},
      {ModelId::Gfs, std::nullopt, "2024-06-13", 0, "invalid cycle date '2024-06-13', expected YYYYMMDD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(no_run_text(c.model, c.source, c.date, c.forecast_hour),
              fmt::format(kNoRun, c.model.slug()) + ": nothing was probed, " + c.why);
  }
  // Checked once after the loop, so it covers the requests of all four searches.
  EXPECT_TRUE(archive_->server().log().empty());
}

// Each source is named with why the last cycle asked of it was not served: its URL and the status,
// the refused connection or the catalogue's refusal, in the order the sources were tried.
TEST_F(LatestRunTest, AFruitlessSearchNamesEverySourceAndWhyItServedNothing) {
  const RefusingPort refusing;
  // Points hrrr's NOMADS source at a port that refuses connections, so that one reason is a
  // transport error while the other three are status codes.
  const SourceAt nomads(ModelId::Hrrr, SourceId::Nomads, refusing.base());
  const std::string text = no_run_text(ModelId::Hrrr, std::nullopt, "20240615");
  const std::string base = archive_->server().base();
  const std::string head = fmt::format(kNoRun, "hrrr") + ": nomads: " + refusing.base() +
                           "/pub/data/nccf/com/hrrr/prod/hrrr.20240614/conus/hrrr.t00z.wrfsfcf00.grib2: ";
  // Start and end are compared separately, because the words for the refused connection between
  // them come from curl and are not fixed here.
  EXPECT_TRUE(text.starts_with(head)) << text;
  // The last cycle tried, the day before's 00z, at each source: its index, or its file without one.
  const auto last = run(ModelId::Hrrr, "20240614", 0, 0, "sfc");
  const auto at = [&](SourceId source, const char* suffix) { return base + archive_->path_of(last, source) + suffix; };
  const std::string tail = " (the last of 48 cycles tried) | aws: " + at(SourceId::Aws, ".idx") +
                           ": status code 404 (the last of 48 cycles tried) | google: " + at(SourceId::Google, ".idx") +
                           ": status code 404 (the last of 48 cycles tried) | azure: " + at(SourceId::Azure, "") +
                           ": status code 404 (the last of 48 cycles tried)";
  EXPECT_TRUE(text.ends_with(tail)) << text;
  // Leaving out the first letter accepts both "Connect" and "connect". The search starts behind
  // the URL so that only the reason can match.
  EXPECT_NE(text.find("onnect", head.size()), std::string::npos) << text;  // the refused connection, in curl's words

  // A product the catalogue refuses is never probed: the refusal is the source's reason.
  try {
    search(ModelId::RrfsA, std::nullopt, "20240615", {"prs-ak-x"});
    ADD_FAILURE() << "found a run";
  } catch (const ModelError& e) {
    // The product appears in its normalised spelling, with underscores for the hyphens. Both days'
    // 24 cycles still count as tried although none led to a request.
    EXPECT_EQ(e.display(), fmt::format(kNoRun, "rrfs-a") +
                               ": aws: unsupported product 'prs_ak_x' for model 'rrfs-a' (the last of 48 cycles tried)");
  }
}

TEST_F(LatestRunTest, ASourceThatNeverAnswersIsProbedOnceAndNamed) {
  SilentServer silent;
  const SourceAt aws(ModelId::Hrrr, SourceId::Aws, silent.base() + "/aws");
  // Serves the second search only, since the first is held to AWS.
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
    // Asks for AWS alone, so no other source can end the search early.
    latest_available_run_for_products_at_forecast_hour(quick_client(), ModelId::Hrrr, SourceId::Aws, "20240614", {}, 0);
    ADD_FAILURE() << "found a run";
  } catch (const ModelError& e) {
    EXPECT_EQ(e.kind(), ModelError::Kind::NoAvailableRun);
    // The first probe ran out of time; the cycles after it were not asked.
    EXPECT_EQ(e.display(), fmt::format(kNoRun, "hrrr") + ": aws: " + silent.base() +
                               "/aws/hrrr.20240613/conus/hrrr.t00z.wrfsfcf00.grib2.idx: not asked, 127.0.0.1:" +
                               std::to_string(silent.port()) +
                               " gave no answer within the time limit earlier in this call (the last of 48 cycles "
                               "tried)");
  }
  // One connection for 48 cycles: after the stall the remaining ones are skipped without a
  // request. That is why the text above, which reports the last cycle, says "not asked" and not
  // that it timed out.
  EXPECT_EQ(silent.connections(), 1u);

  // Over every source, the search passes AWS by after its first stall and finds Google's run.
  const auto found =
      latest_available_run_for_products_at_forecast_hour(quick_client(), ModelId::Hrrr, std::nullopt, "20240614", {}, 0);
  EXPECT_EQ(found.cycle, ombrix_core::CycleSpec::new_cycle("20240614", 5));
  EXPECT_EQ(found.source, SourceId::Google);
  // The stall is remembered within one call only. The second call therefore connects once more, at
  // 23z, and then leaves AWS out on the way down to 05z.
  EXPECT_EQ(silent.connections(), 2u);
}

}  // namespace
}  // namespace ombrix_models
