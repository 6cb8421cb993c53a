/*
 * Pins the names, units and identity of field selectors, each a field paired with a vertical
 * level. The expected texts are written out in full, so renaming a slug or changing how a level is
 * spelled fails here. The last test also fixes one enumerator's numeric value.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "ombrix_core/field.hpp"

namespace ombrix_core {
namespace {

using VS = VerticalSelector;

// The key joins field and level with an underscore, the display form with "@". The layer case
// shows that the level itself may be spelled differently too: 2000m_to_5000m_agl in the key,
// 2000-5000m_agl in the display form. A field whose own name ends in mean_sea_level still gets the
// level appended.
TEST(FieldSelector, KeysAndDisplayForms) {
  struct Case {
    FieldSelector selector;
    const char* key;
    const char* display;
  };
  const Case cases[] = {
      {{CanonicalField::Temperature, VS::height_above_ground_m(2)}, "temperature_2m_agl", "temperature@2m_agl"},
      {{CanonicalField::GeopotentialHeight, VS::isobaric_hpa(500)}, "geopotential_height_500hpa",
       "geopotential_height@500hpa"},
      {{CanonicalField::UpdraftHelicity, VS::height_above_ground_layer_m(2000, 5000)},
       "updraft_helicity_2000m_to_5000m_agl", "updraft_helicity@2000-5000m_agl"},
      {{CanonicalField::Pressure, VS::hybrid_level(7)}, "pressure_hybrid_level_7", "pressure@hybrid_level_7"},
      {{CanonicalField::PressureReducedToMeanSeaLevel, VS::mean_sea_level()},
       "pressure_reduced_to_mean_sea_level_mean_sea_level", "pressure_reduced_to_mean_sea_level@mean_sea_level"},
      {{CanonicalField::Visibility, VS::surface()}, "visibility_surface", "visibility@surface"},
      {{CanonicalField::CompositeReflectivity, VS::entire_atmosphere()}, "composite_reflectivity_entire_atmosphere",
       "composite_reflectivity@entire_atmosphere"},
      {{CanonicalField::SimulatedInfraredBrightnessTemperature, VS::nominal_top()},
       "simulated_infrared_brightness_temperature_nominal_top",
       "simulated_infrared_brightness_temperature@nominal_top"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.selector.key(), c.key);
    EXPECT_EQ(c.selector.display(), c.display);
  }
}

TEST(FieldSelector, EqualityAndHashingSeparateLevelsAndFields) {
  std::unordered_set<FieldSelector> set;
  set.insert({CanonicalField::UWind, VS::isobaric_hpa(500)});
  set.insert({CanonicalField::UWind, VS::isobaric_hpa(500)});
  set.insert({CanonicalField::VWind, VS::isobaric_hpa(500)});
  set.insert({CanonicalField::UWind, VS::height_above_ground_m(500)});
  set.insert({CanonicalField::UWind, VS::hybrid_level(500)});
  // Five inserts leave four entries: the repeated UWind at 500 hPa is dropped, which needs equal
  // selectors to hash equally. The number 500 alone does not make levels equal, since pressure,
  // height and hybrid level stay apart.
  EXPECT_EQ(set.size(), 4u);
  // Layers with the same bottom but different tops are different levels.
  EXPECT_FALSE(VS::height_above_ground_layer_m(0, 1000) == VS::height_above_ground_layer_m(0, 3000));
}

TEST(CanonicalField, SlugsAndUnitsByVariant) {
  EXPECT_EQ(slug(CanonicalField::Pressure), "pressure");
  EXPECT_EQ(canonical_unit(CanonicalField::GeopotentialHeight), "gpm");
  EXPECT_EQ(canonical_unit(CanonicalField::LightningFlashDensity), "km^-2 day^-1");
  EXPECT_EQ(slug(CanonicalField::ColumnIntegratedSmoke), "column_integrated_smoke");
  EXPECT_EQ(canonical_unit(CanonicalField::ColumnIntegratedSmoke), "kg/m^2");
  // The number is fixed as well as the name: inserting an enumerator ahead of this one would shift
  // it from 29 and fail here.
  EXPECT_EQ(static_cast<int>(CanonicalField::ColumnIntegratedSmoke), 29);
  EXPECT_EQ(canonical_unit(CanonicalField::UpdraftHelicity), "m^2/s^2");
}

}  // namespace
}  // namespace ombrix_core
