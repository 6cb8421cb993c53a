/*
 * Tables of texts and recipe lists pin how free text becomes a recipe, what a failed parse says,
 * and which lists need pressure data. Parsing returns a result holding either a recipe or an error
 * text, and the tests check ok() before reading either side. The slug list, the parser and the
 * recipe index are tied together by a round trip, so a change to one of them has to be carried
 * into the others.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ombrix_products/derived/recipe.hpp"

namespace {

using ombrix_products::derived::DerivedRecipe;
using ombrix_products::derived::derived_compute_recipes_need_pressure;
using ombrix_products::derived::supported_derived_recipe_slugs;

// Compared whole with the parser's error, so any rewording there has to be repeated here. Both the
// short and the "effective" spelling must give this same text.
const std::string kScpRefusal =
    "scp/scp_effective require effective SRH and effective bulk wind difference; ombrix-products does not yet "
    "derive those effective-layer kinematics from HRRR profiles";
const std::string kStpRefusal =
    "stp_effective requires mixed-layer CAPE/CIN/LCL plus effective SRH and effective bulk wind difference; "
    "ombrix-products does not yet derive effective SRH or EBWD from HRRR profiles";

TEST(DerivedRecipeParse, AcceptsSlugsAndAliasesAfterNormalising) {
  const struct {
    const char* text;
    // Holds the bare Id; the comparison below wraps it in a DerivedRecipe, the type that parse()
    // yields.
    DerivedRecipe::Id expected;
  } cases[] = {
      {" ML-CAPE ", DerivedRecipe::Mlcape},
      {"mu-cin", DerivedRecipe::Mucin},
      {"SB ECAPE", DerivedRecipe::Sbecape},
      {"\tsbcape\n", DerivedRecipe::Sbcape},
      {"Heat Index 2m", DerivedRecipe::HeatIndex2m},
      {"2M-VPD", DerivedRecipe::Vpd2m},
      {"vapor pressure deficit 2m", DerivedRecipe::Vpd2m},
      {"ecape_ehi", DerivedRecipe::EcapeEhi01km},
      {"ECAPE-EHI-03KM", DerivedRecipe::EcapeEhi03km},
      {"muecape_native_cape_ratio", DerivedRecipe::MuEcapeNativeCapeRatio},
      {"fire wx", DerivedRecipe::FireWeatherComposite},
      {"2m_wet_bulb", DerivedRecipe::Wetbulb2m},
      {"ehi_sb_0_3km_proxy", DerivedRecipe::Ehi03km},
      {"temperature_advection_850mb", DerivedRecipe::TemperatureAdvection850mb},
  };
  for (const auto& c : cases) {
    const auto parsed = DerivedRecipe::parse(c.text);
    // Stops the test at the first text that fails to parse, because value() has nothing to return
    // then.
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed.value(), DerivedRecipe(c.expected)) << c.text;
  }
}

// The echoed text shows what normalising does: "Some Thing" comes back as some_thing, and three
// blanks come back as nothing. A trailing underscore survives, so "sbcape_" is not taken for
// sbcape.
TEST(DerivedRecipeParse, RefusalsAndUnknownTextsAreEchoedNormalised) {
  const struct {
    const char* text;
    std::string message;
  } cases[] = {
      {"SCP", kScpRefusal},
      {"scp-effective", kScpRefusal},
      {"Stp Effective", kStpRefusal},
      {"Some Thing", "unsupported derived recipe 'some_thing'"},
      {"", "unsupported derived recipe ''"},
      {"   ", "unsupported derived recipe ''"},
      // Only ASCII letters fold: an accented capital stays as it is and the word is unknown.
      {"\xC3\x89" "cape", "unsupported derived recipe '\xC3\x89" "cape'"},
      {"sbcape_", "unsupported derived recipe 'sbcape_'"},
  };
  for (const auto& c : cases) {
    const auto parsed = DerivedRecipe::parse(c.text);
    ASSERT_FALSE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.error(), c.message) << c.text;
  }
}

TEST(DerivedRecipeCatalogue, SlugsRoundTripInCatalogueOrder) {
  const std::vector<std::string> slugs = supported_derived_recipe_slugs();
  ASSERT_EQ(slugs.size(), DerivedRecipe::kCount);
  EXPECT_EQ(slugs.front(), "sbcape");
  EXPECT_EQ(slugs.back(), "temperature_advection_850mb");
  for (std::size_t i = 0; i < slugs.size(); ++i) {
    const auto parsed = DerivedRecipe::parse(slugs[i]);
    ASSERT_TRUE(parsed.ok()) << slugs[i];
    // Position in the slug list must equal the recipe's index, so adding or moving a recipe in
    // just one of the two orders fails here.
    EXPECT_EQ(parsed.value().index(), i) << slugs[i];
  }
  EXPECT_EQ(DerivedRecipe(DerivedRecipe::StpFixed).title(), "STP (FIXED)");
  EXPECT_EQ(DerivedRecipe(DerivedRecipe::EcapeEhi03km).title(), "ECAPE EHI 0-3 km (EXP)");
}

// One pressure recipe is enough to make the whole list need pressure, as Vpd2m with LiftedIndex
// shows. The empty list and the ECAPE recipes listed here answer false.
TEST(DerivedRecipeCatalogue, PressureIsNeededByParcelAndPressureLevelRecipesOnly) {
  using R = DerivedRecipe;
  const struct {
    std::vector<DerivedRecipe> recipes;
    bool expected;
  } cases[] = {
      {{}, false},
      {{R::Sbecape, R::Vpd2m}, false},
      {{R::Vpd2m, R::LiftedIndex}, true},
      {{R::Mucin}, true},
      {{R::EcapeStp, R::WindChill2m}, false},
      {{R::TemperatureAdvection700mb}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(derived_compute_recipes_need_pressure(c.recipes), c.expected);
}

}  // namespace
