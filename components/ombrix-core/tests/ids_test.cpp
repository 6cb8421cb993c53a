/*
 * Checks how model and source names are read from text and written back. Reading normalises the
 * text first, then matches it against the accepted spellings, and a refusal carries the normalised
 * text rather than the input. The loops over slugs tie together index, slug and parsing, so the
 * two directions cannot drift apart unnoticed.
 */
#include <gtest/gtest.h>

#include <string>

#include "ombrix_core/error.hpp"
#include "ombrix_core/ids.hpp"

namespace ombrix_core {
namespace {

struct ModelCase {
  std::string text;
  ModelId expected;
};

TEST(ModelId, AcceptsSlugsAndAliasesAfterTrimmingAndLowerCasing) {
  const ModelCase cases[] = {
      {"hrrr", ModelId::Hrrr},
      {" HRRR ", ModelId::Hrrr},
      {"gfs", ModelId::Gfs},
      {"  ECMWF\t", ModelId::EcmwfOpenData},
      {"ECMWF_OPEN_DATA", ModelId::EcmwfOpenData},
      {"ecmwf-open-data", ModelId::EcmwfOpenData},
      {"ifs", ModelId::EcmwfOpenData},
      {"rrfs-a", ModelId::RrfsA},
      {"RRFS_A", ModelId::RrfsA},
      {"rrfsa", ModelId::RrfsA},
      {"wrf-gdex", ModelId::WrfGdex},
      {"wrf_gdex", ModelId::WrfGdex},
      {"WrfGdex", ModelId::WrfGdex},
      {"wrf", ModelId::WrfGdex},
      {"\u00a0gfs\u3000", ModelId::Gfs},  // no-break and ideographic spaces are white space too
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ModelId::from_str(c.text), c.expected) << c.text;
  }
}

TEST(ModelId, RefusesOtherTextsCarryingTheNormalisedInput) {
  // Hyphens and underscores are not simply ignored: "ecmwfopendata" is refused although
  // "ecmwf-open-data" and "wrfgdex" are accepted. The second text of each pair is what the error
  // must carry, so "  NAM " gives "nam" and three spaces give an empty text.
  const std::pair<std::string, std::string> cases[] = {
      {"ecmwfopendata", "ecmwfopendata"},
      {"  NAM ", "nam"},
      {"", ""},
      {"   ", ""},
      {"hrrr-x", "hrrr-x"},
      {"Ärrr", "Ärrr"},  // only ASCII letters are lower-cased
  };
  for (const auto& [text, carried] : cases) {
    try {
      ModelId::from_str(text);
      ADD_FAILURE() << "accepted " << text;
    } catch (const OmbrixError& e) {
      EXPECT_EQ(e.kind(), OmbrixError::Kind::UnknownModel);
      EXPECT_EQ(e.text(), carried);
      EXPECT_EQ(e.display(), "unknown model '" + carried + "'");
    }
  }
}

TEST(ModelId, SlugsAndVariantNamesInVariantOrder) {
  const char* slugs[] = {"hrrr", "gfs", "ecmwf-open-data", "rrfs-a", "wrf-gdex"};
  const char* names[] = {"Hrrr", "Gfs", "EcmwfOpenData", "RrfsA", "WrfGdex"};
  // The loop runs to kCount and indexes both arrays, so a new model needs an entry in each, at its
  // variant's position.
  for (std::size_t i = 0; i < ModelId::kCount; ++i) {
    const ModelId model = ModelId::all()[i];
    EXPECT_EQ(model.index(), i);
    EXPECT_EQ(model.slug(), slugs[i]);
    EXPECT_EQ(model.variant_name(), names[i]);
    // Formatting prints the slug, not the variant name.
    EXPECT_EQ(fmt::format("{}", model), slugs[i]);
    EXPECT_EQ(ModelId::from_str(slugs[i]), model);
  }
}

TEST(SourceId, AcceptsTheSevenSlugsOnly) {
  EXPECT_EQ(SourceId::from_str(" NOMADS"), SourceId::Nomads);
  EXPECT_EQ(SourceId::from_str("AWS"), SourceId::Aws);
  // One slug per source, in variant order; the loop below indexes this array up to kCount.
  const char* slugs[] = {"aws", "nomads", "google", "azure", "ecmwf", "ncei", "gdex"};
  for (std::size_t i = 0; i < SourceId::kCount; ++i) {
    EXPECT_EQ(SourceId::from_str(slugs[i]), SourceId::all()[i]);
    EXPECT_EQ(SourceId::all()[i].slug(), slugs[i]);
  }
  // Trimming and lower-casing apply to sources as well, so "Auto" is refused as "auto". "s3" and
  // "gcs" are not taken as other names for a source.
  const std::pair<std::string, std::string> refused[] = {{"Auto", "auto"}, {"", ""}, {"s3", "s3"}, {"gcs", "gcs"}};
  for (const auto& [text, carried] : refused) {
    try {
      SourceId::from_str(text);
      ADD_FAILURE() << "accepted " << text;
    } catch (const OmbrixError& e) {
      EXPECT_EQ(e.kind(), OmbrixError::Kind::UnknownSource);
      EXPECT_EQ(e.display(), "unknown source '" + carried + "'");
    }
  }
}

}  // namespace
}  // namespace ombrix_core
