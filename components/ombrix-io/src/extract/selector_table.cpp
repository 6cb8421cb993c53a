/*
 * Decides which GRIB2 messages can stand for a field selector. A selector passes first through
 * level_rule, which accepts or refuses its field and level together, and then through parameters,
 * which supplies the accepted parameter numbers and the units. The resulting candidates each hold
 * a number triple, a level rule and a scale, and match tests a message against them in turn. One
 * model gets extra encodings of its own on top of the common ones.
 */
#include <cmath>

#include "ombrix_io/error.hpp"
#include "ombrix_io/extract.hpp"

namespace ombrix_io {
namespace {

using ombrix_core::CanonicalField;
using ombrix_core::FieldSelector;
using Level = StructuredLevel::Kind;
using VKind = ombrix_core::VerticalSelector::Kind;

// Only these six pressure levels are accepted, by exact value, so 925 hPa is refused.
bool six_isobaric(const ombrix_core::VerticalSelector& v) {
  if (v.kind != VKind::IsobaricHpa) return false;
  for (const std::uint16_t hpa : {200, 250, 300, 500, 700, 850}) {
    if (v.value == hpa) return true;
  }
  return false;
}

// Both ends count: levels 1 and 50 are accepted, 0 and 51 are not.
bool hybrid_1_to_50(const ombrix_core::VerticalSelector& v) {
  return v.kind == VKind::HybridLevel && v.value >= 1 && v.value <= 50;
}

bool agl(const ombrix_core::VerticalSelector& v, std::uint16_t m) {
  return v.kind == VKind::HeightAboveGroundMeters && v.value == m;
}

// The level rule for the selector's level, or nothing when the pair is unsupported.
std::optional<StructuredLevel> level_rule(CanonicalField field, const ombrix_core::VerticalSelector& v) {
  const auto is = [&](VKind kind) { return v.kind == kind; };
  // Built from whatever value the selector has, so it may be returned only after the case has
  // checked that the level is isobaric and allowed.
  const StructuredLevel isobaric{Level::Isobaric, v.value};
  const StructuredLevel surface{Level::Surface, 0};
  const StructuredLevel entire{Level::EntireAtmosphere, 0};
  switch (field) {
    case CanonicalField::Pressure:
      if (is(VKind::Surface)) return surface;
      // The hybrid level number is carried into the rule, where it is compared with the message's
      // level value.
      if (hybrid_1_to_50(v)) return StructuredLevel{Level::Hybrid, v.value};
      return std::nullopt;
    case CanonicalField::GeopotentialHeight:
    case CanonicalField::AbsoluteVorticity:
      if (six_isobaric(v)) return isobaric;
      return std::nullopt;
    case CanonicalField::Temperature:
    case CanonicalField::RelativeHumidity:
      if (agl(v, 2)) return StructuredLevel{Level::HeightAboveGround, 2};
      if (six_isobaric(v)) return isobaric;
      return std::nullopt;
    case CanonicalField::Dewpoint:
      if (agl(v, 2)) return StructuredLevel{Level::HeightAboveGround, 2};
      // Dewpoint is narrower than temperature and humidity: aloft it is supported at 700 and 850
      // hPa only.
      if (is(VKind::IsobaricHpa) && (v.value == 700 || v.value == 850)) return isobaric;
      return std::nullopt;
    case CanonicalField::PressureReducedToMeanSeaLevel:
      if (is(VKind::MeanSeaLevel)) return StructuredLevel{Level::MeanSeaLevel, 0};
      return std::nullopt;
    case CanonicalField::UWind:
    case CanonicalField::VWind:
      if (agl(v, 10)) return StructuredLevel{Level::HeightAboveGround, 10};
      if (six_isobaric(v)) return isobaric;
      return std::nullopt;
    case CanonicalField::WindGust:
      // A gust asked for at 10 m is also accepted from a message coded at the surface, hence the
      // combined level kind.
      if (agl(v, 10)) return StructuredLevel{Level::SurfaceOrHeightAboveGround, 10};
      return std::nullopt;
    case CanonicalField::TotalCloudCover:
    case CanonicalField::PrecipitableWater:
    case CanonicalField::CompositeReflectivity:
    case CanonicalField::ColumnIntegratedSmoke:
      if (is(VKind::EntireAtmosphere)) return entire;
      return std::nullopt;
    case CanonicalField::LowCloudCover:
      // The three cloud layers are requested as the entire atmosphere but told apart by surface
      // type. For SurfaceType the second member is that type code, here 214, and not a height or
      // pressure.
      if (is(VKind::EntireAtmosphere)) return StructuredLevel{Level::SurfaceType, 214};
      return std::nullopt;
    case CanonicalField::MiddleCloudCover:
      if (is(VKind::EntireAtmosphere)) return StructuredLevel{Level::SurfaceType, 224};
      return std::nullopt;
    case CanonicalField::HighCloudCover:
      if (is(VKind::EntireAtmosphere)) return StructuredLevel{Level::SurfaceType, 234};
      return std::nullopt;
    case CanonicalField::TotalPrecipitation:
    case CanonicalField::Visibility:
    case CanonicalField::CategoricalRain:
    case CanonicalField::CategoricalFreezingRain:
    case CanonicalField::CategoricalIcePellets:
    case CanonicalField::CategoricalSnow:
    case CanonicalField::LandSeaMask:
      if (is(VKind::Surface)) return surface;
      return std::nullopt;
    case CanonicalField::SimulatedInfraredBrightnessTemperature:
      if (is(VKind::NominalTop)) return StructuredLevel{Level::NominalTop, 0};
      return std::nullopt;
    case CanonicalField::RadarReflectivity:
      if (agl(v, 1000)) return StructuredLevel{Level::HeightAboveGround, 1000};
      return std::nullopt;
    case CanonicalField::UpdraftHelicity:
      // The selector must name the layer from 2000 to 5000 m exactly. The rule keeps just the
      // 5000, since a candidate is compared with the message's first surface alone.
      if (is(VKind::HeightAboveGroundLayerMeters) && v.value == 2000 && v.top_m == 5000) {
        return StructuredLevel{Level::HeightAboveGround, 5000};
      }
      return std::nullopt;
    case CanonicalField::SmokeMassDensity:
      if (agl(v, 8)) return StructuredLevel{Level::HeightAboveGround, 8};
      if (hybrid_1_to_50(v)) return StructuredLevel{Level::Hybrid, v.value};
      return std::nullopt;
    // Listed so that these fields are refused on purpose, whatever the level.
    case CanonicalField::RelativeVorticity:
    case CanonicalField::LightningFlashDensity:
      return std::nullopt;
  }
  return std::nullopt;
}

// The triples are discipline, parameter category and parameter number, in that order. The units
// describe the values after scaling and hold for every candidate of the field.
struct Parameters {
  std::vector<std::tuple<std::uint8_t, std::uint8_t, std::uint8_t>> candidates;
  const char* units;
};

// ECMWF's own encodings, as ecCodes writes ECMWF's parameters: mean sea-level pressure (msl) is
// plain pressure at mean sea level; column water vapour (tcwv) and total cloud cover (tcc, in
// percent or, as the older local number, a 0-1 fraction) lie from the ground to the top of the
// atmosphere and are coded at the surface; total precipitation (tp) is a local number in metres
// of water. Local number 0/1/193 is NCEP's categorical freezing rain, so the common table is not
// consulted for that field.
std::vector<ParameterEncoding> ecmwf_encodings(CanonicalField field) {
  const StructuredLevel surface{Level::Surface, 0};
  switch (field) {
    case CanonicalField::PressureReducedToMeanSeaLevel:
      return {{0, 3, 0, StructuredLevel{Level::MeanSeaLevel, 0}, 1.0}};
    case CanonicalField::PrecipitableWater: return {{0, 1, 64, surface, 1.0}};
    // The scale brings both forms to percent, the unit in the common table: a fraction of 0.6
    // times 100 gives 60.
    case CanonicalField::TotalCloudCover: return {{0, 6, 1, surface, 1.0}, {0, 6, 192, surface, 100.0}};
    // A depth in metres becomes kg/m^2, because one millimetre of water over a square metre weighs
    // one kilogram: 0.004 m times 1000 gives 4.
    case CanonicalField::TotalPrecipitation: return {{0, 1, 193, surface, 1000.0}, {0, 1, 52, surface, 1.0}};
    // An empty list means the field has no extra encodings and keeps the common ones.
    default: return {};
  }
}

// Several triples for one field are alternatives, and a message needs to carry just one of them. A
// field given a level in level_rule needs its row here as well, or its selector would be built
// without candidates and match nothing.
Parameters parameters(CanonicalField field) {
  switch (field) {
    case CanonicalField::Pressure: return {{{0, 3, 0}}, "Pa"};
    case CanonicalField::GeopotentialHeight: return {{{0, 3, 5}}, "gpm"};
    case CanonicalField::Temperature: return {{{0, 0, 0}}, "K"};
    case CanonicalField::RelativeHumidity: return {{{0, 1, 1}}, "%"};
    case CanonicalField::Dewpoint: return {{{0, 0, 6}}, "K"};
    case CanonicalField::PressureReducedToMeanSeaLevel: return {{{0, 3, 1}, {0, 3, 192}, {0, 3, 198}}, "Pa"};
    case CanonicalField::AbsoluteVorticity: return {{{0, 2, 10}}, "s^-1"};
    case CanonicalField::UWind: return {{{0, 2, 2}}, "m/s"};
    case CanonicalField::VWind: return {{{0, 2, 3}}, "m/s"};
    case CanonicalField::WindGust: return {{{0, 2, 22}}, "m/s"};
    case CanonicalField::TotalCloudCover: return {{{0, 6, 1}}, "%"};
    case CanonicalField::LowCloudCover: return {{{0, 6, 3}}, "%"};
    case CanonicalField::MiddleCloudCover: return {{{0, 6, 4}}, "%"};
    case CanonicalField::HighCloudCover: return {{{0, 6, 5}}, "%"};
    case CanonicalField::PrecipitableWater: return {{{0, 1, 3}}, "kg/m^2"};
    case CanonicalField::TotalPrecipitation: return {{{0, 1, 8}}, "kg/m^2"};
    case CanonicalField::Visibility: return {{{0, 19, 0}}, "m"};
    case CanonicalField::SimulatedInfraredBrightnessTemperature: return {{{3, 192, 7}}, "K"};
    case CanonicalField::RadarReflectivity: return {{{0, 16, 4}, {0, 16, 195}}, "dBZ"};
    case CanonicalField::CategoricalRain: return {{{0, 1, 192}, {0, 1, 33}}, "0/1"};
    case CanonicalField::CategoricalFreezingRain: return {{{0, 1, 193}, {0, 1, 34}}, "0/1"};
    case CanonicalField::CategoricalIcePellets: return {{{0, 1, 194}, {0, 1, 35}}, "0/1"};
    case CanonicalField::CategoricalSnow: return {{{0, 1, 195}, {0, 1, 36}}, "0/1"};
    case CanonicalField::LandSeaMask: return {{{2, 0, 0}}, "fraction"};
    case CanonicalField::CompositeReflectivity: return {{{0, 16, 196}, {0, 16, 5}, {0, 1, 209}}, "dBZ"};
    case CanonicalField::UpdraftHelicity: return {{{0, 7, 199}, {0, 7, 15}}, "m^2/s^2"};
    case CanonicalField::SmokeMassDensity: return {{{0, 20, 0}}, "kg/m^3"};
    case CanonicalField::ColumnIntegratedSmoke: return {{{0, 20, 1}}, "kg/m^2"};
    // Reached by the fields that level_rule refuses at every level, so try_from throws before it
    // would come here.
    default: return {{}, ""};
  }
}

// The tolerance absorbs rounding in decoded level values while keeping whole-number levels apart:
// 850.1 matches 850, but 849 does not.
bool near(double a, double b) { return std::fabs(a - b) < 0.25; }  // false for NaN

}  // namespace

// The type code is tested first, and the level value is looked at only for kinds where it tells
// levels apart. Surface, mean sea level, entire atmosphere and nominal top match on type alone.
bool StructuredLevel::matches(std::uint8_t type, double value_read) const {
  switch (kind) {
    case Kind::Surface: return type == 1;
    case Kind::MeanSeaLevel: return type == 101;
    // Messages give pressure in Pa and the rule holds hPa: 85000 / 100 matches 850.
    case Kind::Isobaric: return type == 100 && near(value_read / 100.0, value);
    case Kind::Hybrid: return type == 105 && near(value_read, value);
    case Kind::EntireAtmosphere: return type == 10 || type == 200;
    case Kind::NominalTop: return type == 8;
    case Kind::SurfaceType: return type == value;
    case Kind::HeightAboveGround: return (type == 103 || type == 118) && near(value_read, value);
    // On type 1 the height is ignored; on the two height types it still has to agree.
    case Kind::SurfaceOrHeightAboveGround: return type == 1 || ((type == 103 || type == 118) && near(value_read, value));
  }
  return false;
}

// Throws when the field and level are not supported together. Otherwise every candidate gets the
// same level rule and a scale of 1.0, which means the common encodings already use the stated
// units.
StructuredMessageSelector StructuredMessageSelector::try_from(const FieldSelector& selector) {
  const auto level = level_rule(selector.field, selector.vertical);
  if (!level) throw IoError::unsupported_structured_selector(selector);
  const auto params = parameters(selector.field);
  StructuredMessageSelector out{{}, params.units};
  for (const auto& [discipline, category, number] : params.candidates) {
    out.candidates.push_back({discipline, category, number, *level, 1.0});
  }
  return out;
}

// Starts from the common selector, so the same fields and levels are supported for every model and
// an unsupported pair throws here too. Only the candidate list can differ.
StructuredMessageSelector StructuredMessageSelector::try_from(const FieldSelector& selector, ombrix_core::ModelId model) {
  StructuredMessageSelector out = try_from(selector);
  if (model != ombrix_core::ModelId::EcmwfOpenData) return out;
  if (selector.field == CanonicalField::CategoricalFreezingRain) {
    // Leaves 0/1/34 as the one candidate. With 193 kept, this model's total precipitation would be
    // taken for freezing rain.
    std::erase_if(out.candidates, [](const ParameterEncoding& c) { return c.category == 1 && c.number == 193; });
  }
  auto own = ecmwf_encodings(selector.field);
  // The model's own encodings go in front and the common ones stay behind them, so total
  // precipitation is tried as 0/1/193, 0/1/52 and then 0/1/8. The units remain those of the common
  // table, which is why each added encoding needs a scale that leads to them.
  out.candidates.insert(out.candidates.begin(), own.begin(), own.end());
  return out;
}

// Returns the first candidate whose triple and level both fit, or null when none does. The pointer
// refers into candidates, so it is valid only while this selector lives and its list is unchanged;
// extraction reads the scale through it.
const ParameterEncoding* StructuredMessageSelector::match(const fieldcodec::grib2::parser::Grib2Message& message) const {
  for (const ParameterEncoding& c : candidates) {
    if (message.discipline == c.discipline && message.product.parameter_category == c.category &&
        message.product.parameter_number == c.number &&
        c.level.matches(message.product.first_surface_type, message.product.first_surface_value)) {
      return &c;
    }
  }
  return nullptr;
}

}  // namespace ombrix_io
