#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace ombrix_core {

// The canonical model variables; the variant index (0-29) is the field's
// number in binary cache records.
enum class CanonicalField : std::uint8_t {
  Pressure,
  GeopotentialHeight,
  Temperature,
  RelativeHumidity,
  Dewpoint,
  PressureReducedToMeanSeaLevel,
  AbsoluteVorticity,
  RelativeVorticity,
  UWind,
  VWind,
  WindGust,
  TotalCloudCover,
  LowCloudCover,
  MiddleCloudCover,
  HighCloudCover,
  PrecipitableWater,
  TotalPrecipitation,
  Visibility,
  SimulatedInfraredBrightnessTemperature,
  RadarReflectivity,
  LightningFlashDensity,
  CategoricalRain,
  CategoricalFreezingRain,
  CategoricalIcePellets,
  CategoricalSnow,
  LandSeaMask,
  CompositeReflectivity,
  UpdraftHelicity,
  SmokeMassDensity,
  ColumnIntegratedSmoke,
};
inline constexpr std::size_t kCanonicalFieldCount = 30;

std::string_view slug(CanonicalField field);
std::string_view canonical_unit(CanonicalField field);

// The level of a field. `value` is the height (m), hybrid level number or
// pressure (hPa) of the variants that carry one, and the bottom of a layer;
// `top_m` is the layer's top.
struct VerticalSelector {
  enum class Kind : std::uint8_t {
    Surface,
    MeanSeaLevel,
    HeightAboveGroundMeters,
    HeightAboveGroundLayerMeters,
    HybridLevel,
    IsobaricHpa,
    EntireAtmosphere,
    NominalTop,
  };

  Kind kind = Kind::Surface;
  std::uint16_t value = 0;
  std::uint16_t top_m = 0;

  static constexpr VerticalSelector surface() { return {Kind::Surface, 0, 0}; }
  static constexpr VerticalSelector mean_sea_level() { return {Kind::MeanSeaLevel, 0, 0}; }
  static constexpr VerticalSelector height_above_ground_m(std::uint16_t m) {
    return {Kind::HeightAboveGroundMeters, m, 0};
  }
  static constexpr VerticalSelector height_above_ground_layer_m(std::uint16_t bottom_m, std::uint16_t top_m) {
    return {Kind::HeightAboveGroundLayerMeters, bottom_m, top_m};
  }
  static constexpr VerticalSelector hybrid_level(std::uint16_t n) { return {Kind::HybridLevel, n, 0}; }
  static constexpr VerticalSelector isobaric_hpa(std::uint16_t hpa) { return {Kind::IsobaricHpa, hpa, 0}; }
  static constexpr VerticalSelector entire_atmosphere() { return {Kind::EntireAtmosphere, 0, 0}; }
  static constexpr VerticalSelector nominal_top() { return {Kind::NominalTop, 0, 0}; }

  // "2m_agl", "2000m_to_5000m_agl", "500hpa", ...
  std::string as_slug() const;
  // The same as the slug except for layers: "2000-5000m_agl".
  std::string display() const;

  // Members that a variant does not carry take no part in equality.
  friend bool operator==(const VerticalSelector& a, const VerticalSelector& b) {
    return a.kind == b.kind && a.value == b.value && a.top_m == b.top_m;
  }
};

// A field at a level: the key of every field map in the system.
struct FieldSelector {
  CanonicalField field = CanonicalField::Pressure;
  VerticalSelector vertical;

  // "{}_{}" of the field slug and level slug, e.g. "temperature_2m_agl".
  std::string key() const;
  // "{}@{}" of the field slug and the level's display form.
  std::string display() const;

  friend bool operator==(const FieldSelector&, const FieldSelector&) = default;
};

}  // namespace ombrix_core

template <>
struct std::hash<ombrix_core::VerticalSelector> {
  std::size_t operator()(const ombrix_core::VerticalSelector& v) const noexcept {
    return (static_cast<std::size_t>(v.kind) << 32) | (static_cast<std::size_t>(v.value) << 16) | v.top_m;
  }
};

template <>
struct std::hash<ombrix_core::FieldSelector> {
  std::size_t operator()(const ombrix_core::FieldSelector& s) const noexcept {
    return std::hash<ombrix_core::VerticalSelector>{}(s.vertical) ^ (static_cast<std::size_t>(s.field) << 40);
  }
};

template <>
struct fmt::formatter<ombrix_core::FieldSelector> : fmt::formatter<std::string_view> {
  auto format(const ombrix_core::FieldSelector& s, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(s.display(), ctx);
  }
};
