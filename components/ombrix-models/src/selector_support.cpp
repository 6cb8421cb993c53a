// Which selectors each model's files carry, as the extraction path knows them.
#include <algorithm>
#include <initializer_list>

#include "ombrix_models/plot_recipe.hpp"

namespace ombrix_models {

using ombrix_core::CanonicalField;
using ombrix_core::ModelId;
using Kind = ombrix_core::VerticalSelector::Kind;

namespace {

// The cast turns the ModelId object into its plain enumerator, the type the list holds.
bool is_one_of(ModelId model, std::initializer_list<ModelId::Value> models) {
  return std::find(models.begin(), models.end(), static_cast<ModelId::Value>(model)) != models.end();
}

bool field_in(CanonicalField field, std::initializer_list<CanonicalField> fields) {
  return std::find(fields.begin(), fields.end(), field) != fields.end();
}

// Precipitation and visibility are accepted without looking at the model, so exceptions such as
// WRF visibility have to be made by the blocker rules that blocker_reason runs first.
bool surface_supported(ModelId model, CanonicalField f) {
  using F = CanonicalField;
  if (f == F::TotalPrecipitation || f == F::Visibility) return true;
  if (field_in(f, {F::CategoricalRain, F::CategoricalFreezingRain, F::CategoricalIcePellets, F::CategoricalSnow})) {
    return is_one_of(model, {ModelId::Hrrr, ModelId::Gfs, ModelId::RrfsA});
  }
  return f == F::LandSeaMask && model == ModelId::EcmwfOpenData;
}

// Heights must match exactly, in metres: temperature passes at 2 and fails at 10, wind the other
// way round. At 1000 a field other than radar reflectivity drops to the last line, where it fails
// the test for 8.
bool height_supported(ModelId model, CanonicalField f, std::uint16_t m) {
  using F = CanonicalField;
  if (m == 2) return field_in(f, {F::Temperature, F::RelativeHumidity, F::Dewpoint});
  if (m == 10) return field_in(f, {F::UWind, F::VWind, F::WindGust});
  if (m == 1000 && f == F::RadarReflectivity) return is_one_of(model, {ModelId::Hrrr, ModelId::RrfsA, ModelId::WrfGdex});
  return m == 8 && f == F::SmokeMassDensity && model == ModelId::Hrrr;
}

// No model is taken, so a level accepted here is accepted for each model; pressure_blocker holds
// the exceptions. Dewpoint passes at 700 and 850 only, so 500 hPa temperature is supported and 500
// hPa dewpoint is not.
bool isobaric_supported(CanonicalField f, std::uint16_t p) {
  using F = CanonicalField;
  const bool standard_level = p == 200 || p == 250 || p == 300 || p == 500 || p == 700 || p == 850;
  if (standard_level && field_in(f, {F::GeopotentialHeight, F::Temperature, F::RelativeHumidity,
                                     F::AbsoluteVorticity, F::UWind, F::VWind})) {
    return true;
  }
  return f == F::Dewpoint && (p == 700 || p == 850);
}

bool entire_atmosphere_supported(ModelId model, CanonicalField f) {
  using F = CanonicalField;
  if (field_in(f, {F::TotalCloudCover, F::LowCloudCover, F::MiddleCloudCover, F::HighCloudCover,
                   F::PrecipitableWater})) {
    return true;
  }
  if (f == F::CompositeReflectivity) return is_one_of(model, {ModelId::Hrrr, ModelId::RrfsA, ModelId::WrfGdex});
  return f == F::ColumnIntegratedSmoke && model == ModelId::Hrrr;
}

}  // namespace

// Dispatches on the kind of vertical level first, since that decides how level.value is read:
// metres, hPa or a hybrid level number. A pair of field and level that no rule lists is
// unsupported, so a new field stays blocked until it is added here.
bool selector_supported_for_model(ModelId model, const ombrix_core::FieldSelector& selector) {
  const auto& level = selector.vertical;
  const CanonicalField f = selector.field;
  switch (level.kind) {
    case Kind::MeanSeaLevel:
      return f == CanonicalField::PressureReducedToMeanSeaLevel;
    case Kind::Surface:
      return surface_supported(model, f);
    case Kind::HeightAboveGroundMeters:
      return height_supported(model, f, level.value);
    // Both bounds are compared exactly, so the 2000 to 5000 m layer is the one accepted for
    // updraft helicity; a 0 to 3000 m layer is refused.
    case Kind::HeightAboveGroundLayerMeters:
      return f == CanonicalField::UpdraftHelicity && level.value == 2000 && level.top_m == 5000 &&
             is_one_of(model, {ModelId::Hrrr, ModelId::RrfsA, ModelId::WrfGdex});
    case Kind::HybridLevel:
      // Levels 1 to 50 are accepted with both ends included; 0 and 51 are refused.
      return (f == CanonicalField::Pressure || f == CanonicalField::SmokeMassDensity) && level.value >= 1 &&
             level.value <= 50 && model == ModelId::Hrrr;
    case Kind::IsobaricHpa:
      return isobaric_supported(f, level.value);
    case Kind::EntireAtmosphere:
      return entire_atmosphere_supported(model, f);
    case Kind::NominalTop:
      return f == CanonicalField::SimulatedInfraredBrightnessTemperature && model == ModelId::Hrrr;
  }
  return false;
}

}  // namespace ombrix_models
