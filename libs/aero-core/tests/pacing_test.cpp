#include <gtest/gtest.h>

#include "aero_core/download/pacing.hpp"
#include "fake_timing.hpp"

namespace aero_core::download::client {
namespace {

using namespace std::chrono_literals;

TEST(RequestGate, SpacesPassesAtLeast750msApart) {
  ombrix_test::FakeTiming timing;
  RequestGate gate;
  gate.pass(timing);  // first pass: no wait
  EXPECT_TRUE(timing.sleeps().empty());
  gate.pass(timing);  // immediately after: the full spacing
  timing.advance(500ms);
  gate.pass(timing);  // 500 ms later: the rest
  timing.advance(2s);
  gate.pass(timing);  // long after: no wait
  EXPECT_EQ(timing.sleeps(), (std::vector<std::chrono::milliseconds>{750ms, 250ms}));
}

TEST(OperationalArchive, IsRecognisedByHostContainment) {
  EXPECT_TRUE(is_operational_archive_url("https://nomads.ncep.noaa.gov/pub/data/x.grib2"));
  EXPECT_TRUE(is_operational_archive_url("http://127.0.0.1:1/nomads.ncep.noaa.gov/pub/x"));
  EXPECT_FALSE(is_operational_archive_url("https://noaa-hrrr-bdp-pds.s3.amazonaws.com/x"));
}

}  // namespace
}  // namespace aero_core::download::client
