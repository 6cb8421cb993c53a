/*
 * Pins the registry's model rows, the base address of each model and source pair, the default
 * product of canonical bundles, and the wording of model errors. The rows from model_specs() drive
 * the base address checks, so a new source row is covered there without a new case. One test
 * changes the process environment, which later tests share, and clears its variable at the end.
 * The literals are the expected contract, so a changed default has to be changed here too.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "ombrix_core/bundle.hpp"
#include "ombrix_models/base_address.hpp"
#include "ombrix_models/error.hpp"
#include "ombrix_models/registry.hpp"
#include "ombrix_models/urls.hpp"

namespace ombrix_models {
namespace {

using ombrix_core::CanonicalBundleDescriptor;
using ombrix_core::CycleSpec;
using ombrix_core::ModelId;
using ombrix_core::SourceId;

TEST(Registry, FiveModelsInOrderWithSourcesInPriorityOrder) {
  const auto specs = model_specs();
  ASSERT_EQ(specs.size(), 5u);
  for (std::size_t i = 0; i < specs.size(); ++i) {
    // Rows are matched to ModelId::all() by index, so both lists must keep the same order.
    // Priorities count from 1: the source at index 0 has priority 1.
    EXPECT_EQ(specs[i].id, ModelId::all()[i]);
    for (std::size_t s = 0; s < specs[i].sources.size(); ++s) EXPECT_EQ(specs[i].sources[s].priority, s + 1);
  }
  const ModelSpec& hrrr = model_spec(ModelId::Hrrr);
  EXPECT_EQ(hrrr.default_product, "sfc");
  EXPECT_EQ(hrrr.cycle_hours_utc.size(), 24u);
  ASSERT_EQ(hrrr.sources.size(), 4u);
  EXPECT_EQ(hrrr.sources[0].id, SourceId::Nomads);
  EXPECT_EQ(hrrr.sources[0].max_age_hours, 48u);
  EXPECT_FALSE(hrrr.sources[3].idx_available);
  EXPECT_EQ(model_spec(ModelId::Gfs).cycle_hours_utc, (std::vector<std::uint8_t>{0, 6, 12, 18}));
  EXPECT_EQ(model_spec(ModelId::Gfs).sources[3].notes, "Historical NCEI archive");
  // The zero does not limit URL building: urls_test.cpp resolves forecast hour 36 for this model.
  EXPECT_EQ(model_spec(ModelId::WrfGdex).max_forecast_hour, 0);
  EXPECT_EQ(model_spec(ModelId::RrfsA).default_product, "prs-conus");
}

// Outer blanks are dropped, letters are lowered, and an inner space, '-' or '.' becomes '_', so
// differently spelled product names compare equal.
TEST(Registry, NormalizeToken) {
  EXPECT_EQ(normalize_token("  PRS-Conus "), "prs_conus");
  EXPECT_EQ(normalize_token("pgrb2.0p25"), "pgrb2_0p25");
  EXPECT_EQ(normalize_token("a - b"), "a___b");  // runs are not merged
}

TEST(BaseAddress, EveryRowHasAnHttpsDefaultAndAnOverride) {
  for (const ModelSpec& spec : model_specs()) {
    for (const SourceSpec& source : spec.sources) {
      const auto fallback = default_base_address(spec.id, source.id);
      ASSERT_TRUE(fallback);
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(fallback->rfind("https://", 0), 0u) << *fallback;
      // Holds as long as the environment running the test sets no override for these pairs.
      EXPECT_EQ(base_address(spec.id, source.id), fallback);
    }
  }
  // A pair without a row yields an empty result, not an error.
  EXPECT_FALSE(base_address(ModelId::EcmwfOpenData, SourceId::Aws));
  EXPECT_EQ(base_address_variable(ModelId::EcmwfOpenData, SourceId::Ecmwf), "OMBRIX_BASE_URL_ECMWF_OPEN_DATA_ECMWF");
  EXPECT_EQ(base_address_variable(ModelId::RrfsA, SourceId::Aws), "OMBRIX_BASE_URL_RRFS_A_AWS");

  ::setenv("OMBRIX_BASE_URL_HRRR_AWS", "http://127.0.0.1:8123/", 1);
  // The override loses its trailing slash and takes effect at once, so the variable is read after
  // the earlier lookups.
  EXPECT_EQ(base_address(ModelId::Hrrr, SourceId::Aws), "http://127.0.0.1:8123");
  EXPECT_EQ(base_address(ModelId::Gfs, SourceId::Aws), default_base_address(ModelId::Gfs, SourceId::Aws));
  ::setenv("OMBRIX_BASE_URL_HRRR_AWS", "", 1);
  // An empty variable counts as unset.
  EXPECT_EQ(base_address(ModelId::Hrrr, SourceId::Aws), default_base_address(ModelId::Hrrr, SourceId::Aws));
  ::unsetenv("OMBRIX_BASE_URL_HRRR_AWS");
}

TEST(CanonicalBundle, ProductByModelAndDescriptorUnlessGiven) {
  using D = CanonicalBundleDescriptor;
  const CycleSpec cycle{"20240601", 6};
  struct Case {
    ModelId model;
    D descriptor;
    const char* product;
  };
  const Case cases[] = {
      {ModelId::Hrrr, D::SurfaceAnalysis, "sfc"},       {ModelId::Hrrr, D::PressureAnalysis, "prs"},
      {ModelId::Hrrr, D::NativeAnalysis, "nat"},        {ModelId::Gfs, D::NativeAnalysis, "pgrb2.0p25"},
      {ModelId::EcmwfOpenData, D::PressureAnalysis, "oper"}, {ModelId::RrfsA, D::SurfaceAnalysis, "nat-na"},
      {ModelId::RrfsA, D::PressureAnalysis, "prs-na"},  {ModelId::WrfGdex, D::SurfaceAnalysis, "d612005-hist2d"},
      {ModelId::WrfGdex, D::NativeAnalysis, "d612005-hist3d"},
  };
  for (const auto& c : cases) {
    const auto id = resolve_canonical_bundle_id(c.model, cycle, 3, std::nullopt, c.descriptor, std::nullopt);
    EXPECT_EQ(id.product, c.product);
    EXPECT_EQ(id.descriptor, c.descriptor);
  }
  // An explicit product wins over the descriptor, which alone would give "sfc".
  const auto given = resolve_canonical_bundle_id(ModelId::Hrrr, cycle, 3, SourceId::Aws, D::SurfaceAnalysis,
                                                 std::string("subh"));
  EXPECT_EQ(given.product, "subh");
  EXPECT_EQ(given.source, SourceId::Aws);
}

TEST(ModelError, DisplayTexts) {
  // A core error keeps its own text when wrapped in ModelError.
  EXPECT_STREQ(ModelError(ombrix_core::OmbrixError::unknown_model("x")).what(), "unknown model 'x'");
  EXPECT_STREQ(ModelError::unsupported_forecast_hour(ModelId::EcmwfOpenData, 6, 150, "why").what(),
               "unsupported forecast hour '150' for model 'ecmwf-open-data' cycle '06z': why");
  EXPECT_STREQ(ModelError::unknown_plot_recipe("X").what(), "unknown plot recipe 'X'");
  EXPECT_STREQ(ModelError::no_available_run(ModelId::Hrrr).what(),
               "no working source found for model 'hrrr' while probing latest availability");
}

}  // namespace
}  // namespace ombrix_models
