#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include "local_archive.hpp"
#include "ombrix_io/archive_access.hpp"
#include "ombrix_io/fetch.hpp"
#include "silent_server.hpp"

namespace ombrix_io {
namespace {

using namespace std::chrono_literals;
using ombrix_core::ModelId;
using ombrix_core::SourceId;
using ombrix_test::LocalArchive;
using ombrix_test::run;
using ombrix_test::SilentServer;
using ombrix_test::SourceAt;

// A source that takes connections and never answers, against the loopback archive serving the
// others. The calls get limits of about a second, so that each stall is short.
class StalledSourceTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { archive_ = new LocalArchive(); }
  static void TearDownTestSuite() { delete archive_; }
  void SetUp() override { archive_->server().reset(); }

  static ArchiveAccess call_access() {
    ArchiveLimits limits;
    limits.download = 5s;
    limits.probe = 5s;
    limits.connect = 1s;
    limits.no_progress = {1024, 1s};
    ArchiveAccess access(limits);
    access.download.timing = &archive_->timing();
    access.download.gate = &archive_->gate();
    return access;
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(silent_.port()); }

  static LocalArchive* archive_;
  SilentServer silent_;
};

LocalArchive* StalledSourceTest::archive_ = nullptr;

std::string io_error_text(const std::function<void()>& call) {
  try {
    call();
  } catch (const IoError& e) {
    return e.display();
  }
  return "(no error)";
}

TEST_F(StalledSourceTest, ForecastHoursOfAStalledSourceFailNamingItAfterOneRoundOfProbes) {
  // RRFS-A has one source and probes its hours side by side on the pool: the probes already under
  // way when the first runs out of time stall with it, and no later hour asks again.
  const SourceAt aws(ModelId::RrfsA, SourceId::Aws, silent_.base());
  const std::size_t hours = ombrix_models::supported_forecast_hours(ModelId::RrfsA, 6).size();
  const ArchiveAccess access = call_access();
  const std::string text = io_error_text(
      [&] { available_forecast_hours(ModelId::RrfsA, "20240601", 6, "prs-conus", std::nullopt, access.download); });
  EXPECT_EQ(text, "download client error: the forecast hours of rrfs-a 20240601 06z could not be probed: " + host() +
                      " gave no answer within the time limit");
  EXPECT_LE(silent_.connections(), static_cast<std::size_t>(tbb::this_task_arena::max_concurrency()));
  EXPECT_LT(silent_.connections(), hours);
}

TEST_F(StalledSourceTest, HoursAndDownloadsMoveOnPastAStalledOperationalArchive) {
  const SourceAt nomads(ModelId::Hrrr, SourceId::Nomads, silent_.base() + "/nomads.ncep.noaa.gov");
  for (std::uint16_t hour : {1, 3}) archive_->publish(run(ModelId::Hrrr, "20240602", 1, hour, "sfc"), {SourceId::Aws});
  const ArchiveAccess access = call_access();
  const std::size_t gate_waits = archive_->timing().sleeps().size();

  // Nineteen hours, each probed at the operational archive first: it is asked once.
  EXPECT_EQ(available_forecast_hours(ModelId::Hrrr, "20240602", 1, "sfc", std::nullopt, access.download),
            (std::vector<std::uint16_t>{1, 3}));
  EXPECT_EQ(silent_.connections(), 1u);

  // The downloads of the same call go straight to the next source.
  for (std::uint16_t hour : {1, 3}) {
    const auto fetched = fetch_bytes({run(ModelId::Hrrr, "20240602", 1, hour, "sfc"), std::nullopt, {}}, access.download);
    EXPECT_EQ(fetched.resolved_source, SourceId::Aws);
  }
  const std::string only_nomads = io_error_text(
      [&] { fetch_bytes({run(ModelId::Hrrr, "20240602", 1, 1, "sfc"), SourceId::Nomads, {}}, access.download); });
  EXPECT_NE(only_nomads.find("nomads: HTTP error: HTTP request failed for " + silent_.base()), std::string::npos)
      << only_nomads;
  EXPECT_NE(only_nomads.find("not asked, " + host() + " gave no answer"), std::string::npos) << only_nomads;
  EXPECT_EQ(silent_.connections(), 1u);
  // Only the first probe took a turn at the operational archive's gate (which waits at most once).
  EXPECT_LE(archive_->timing().sleeps().size(), gate_waits + 1);
}

}  // namespace
}  // namespace ombrix_io
