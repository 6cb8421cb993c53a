/*
 * Checks how an HRRR run is chosen: a named cycle is accepted without a request, while an open one
 * is found by probing the archive for the newest cycle that has the needed files. All tests talk
 * to one shared test archive whose server keeps a log of requests, and that log shows what was or
 * was not probed. SetUp() resets the server first, so the log holds the requests of the current
 * test alone.
 */
#include <gtest/gtest.h>

#include "model_archive.hpp"
#include "ombrix_core/error.hpp"
#include "ombrix_models/error.hpp"
#include "ombrix_products/gridded/family_fetch.hpp"
#include "ombrix_products/hrrr/run_resolution.hpp"

namespace ombrix_products {
namespace {

using ombrix_core::CycleSpec;
using ombrix_core::ModelId;
using ombrix_core::SourceId;
using testing_archive::archive;

class RunResolutionTest : public testing::Test {
 protected:
  void SetUp() override { archive().server().reset(); }
};

TEST_F(RunResolutionTest, NamedCycleIsTakenWithoutProbing) {
  // 05z was never published: the failure shows only when its files are fetched.
  const auto run = hrrr::resolve_hrrr_run(testing_archive::kDate, 5, 7, std::nullopt);
  EXPECT_EQ(run.cycle, CycleSpec::new_cycle(testing_archive::kDate, 5));
  EXPECT_EQ(run.model, ModelId::Hrrr);
  EXPECT_FALSE(run.source.has_value());
  // A source that is named is passed through as it is, while without one the field stays empty
  // instead of being filled with a default.
  EXPECT_EQ(hrrr::resolve_hrrr_run(testing_archive::kDate, 5, 7, SourceId::Google).source, SourceId::Google);
  EXPECT_TRUE(archive().server().log().empty());
}

TEST_F(RunResolutionTest, ImpossibleCyclesFailWithTheCoreTextsBeforeAnyRequest) {
  // 2023 is not a leap year, the second date has seven digits, and hour 24 is one past the last.
  const std::vector<std::tuple<std::string, std::uint8_t, std::string>> cases = {
      {testing_archive::kDate, 24, "invalid cycle hour 24, expected 0..23"},
      {"20230229", 6, "invalid cycle date '20230229', expected YYYYMMDD"},
      {"2024061", 6, "invalid cycle date '2024061', expected YYYYMMDD"},
  };
  for (const auto& [date, hour, text] : cases) {
    // Both resolvers get the same bad input and must fail with the same text.
    for (int pair = 0; pair < 2; ++pair) {
      try {
        if (pair == 0) {
          hrrr::resolve_hrrr_run(date, hour, 7, std::nullopt);
        } else {
          gridded::resolve_thermo_pair_run(ModelId::Hrrr, date, hour, 7, std::nullopt, std::nullopt, std::nullopt);
        }
        // Reached only when neither resolver call threw.
        ADD_FAILURE() << "accepted " << date << " " << int(hour);
      } catch (const ombrix_core::OmbrixError& e) {
        EXPECT_EQ(e.display(), text);
      }
    }
  }
  EXPECT_TRUE(archive().server().log().empty());
}

TEST_F(RunResolutionTest, WithoutCycleTheNewestServedCycleOnAnySource) {
  // 21z publishes f007 of the surface file only, at AWS; 18z both files at AWS and NOMADS.
  const auto run = hrrr::resolve_hrrr_run(testing_archive::kDate, std::nullopt, 7, std::nullopt);
  EXPECT_EQ(run.cycle, CycleSpec::new_cycle(testing_archive::kDate, 21));
  EXPECT_EQ(run.source, SourceId::Aws);
}

TEST_F(RunResolutionTest, AChosenSourceIsTheOnlyOneProbed) {
  try {
    hrrr::resolve_hrrr_run(testing_archive::kDate, std::nullopt, 7, SourceId::Google);
    FAIL() << "found a run on a source that has none";
  } catch (const ombrix_models::ModelError& e) {
    EXPECT_EQ(e.kind(), ombrix_models::ModelError::Kind::NoAvailableRun);
  }
  const auto log = archive().server().log();
  // Without this, an empty log would let the loop below pass without checking anything.
  ASSERT_FALSE(log.empty());
  for (const auto& r : log) EXPECT_TRUE(r.path.starts_with("/google/")) << r.path;
}

TEST_F(RunResolutionTest, ThermoPairNeedsBothProductsOnOneCycle) {
  const auto run =
      gridded::resolve_thermo_pair_run(ModelId::Hrrr, testing_archive::kDate, std::nullopt, 7, SourceId::Aws,
                                       std::nullopt, std::nullopt);
  EXPECT_EQ(run.cycle, CycleSpec::new_cycle(testing_archive::kDate, 18));  // 21z lacks "prs"
  EXPECT_EQ(run.source, SourceId::Aws);
  // The cycle alone would not show that the second product was looked for, so the log must also
  // hold a request for its forecast hour 7 file.
  bool probed_prs = false;
  for (const auto& r : archive().server().log()) probed_prs |= r.path.find("wrfprsf07") != std::string::npos;
  EXPECT_TRUE(probed_prs);
}

}  // namespace
}  // namespace ombrix_products
