#pragma once

// The derived products: quantities the model files do not carry, computed from the decoded
// surface and isobaric field sets. Every table of the derived lane is indexed by a recipe's
// number, so the order of `DerivedRecipe::Id` binds them all.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "aero_core/result.hpp"

namespace ombrix_products::derived {

struct DerivedRecipe {
  enum Id : std::uint8_t {
    // parcel
    Sbcape, Sbcin, Sblcl, Mlcape, Mlcin, Mucape, Mucin,
    // heavy: entraining CAPE, made only on the cropped heavy path
    Sbecape, Mlecape, Muecape,
    SbEcapeDerivedCapeRatio, MlEcapeDerivedCapeRatio, MuEcapeDerivedCapeRatio,
    SbEcapeNativeCapeRatio, MlEcapeNativeCapeRatio, MuEcapeNativeCapeRatio,
    Sbncape, Sbecin, Mlecin, EcapeScp, EcapeEhi01km, EcapeEhi03km, EcapeStp,
    // surface: the 2 m set
    ThetaE2m10mWinds, Vpd2m, DewpointDepression2m, Wetbulb2m, FireWeatherComposite,
    ApparentTemperature2m, HeatIndex2m, WindChill2m,
    // pressure-level
    LiftedIndex, LapseRate700500, LapseRate03km, BulkShear01km, BulkShear06km, Srh01km, Srh03km,
    Ehi01km, Ehi03km, StpFixed, ScpMu03km06kmProxy, TemperatureAdvection700mb,
    TemperatureAdvection850mb,
  };
  static constexpr std::size_t kCount = 44;

  Id id = Sbcape;

  constexpr DerivedRecipe() = default;
  constexpr DerivedRecipe(Id value) : id(value) {}  // NOLINT: a recipe is its number

  // The recipe named by user text: trimmed, ASCII letters lower-cased, spaces and hyphens made
  // underscores, then matched against the slugs and aliases. The error is the message text.
  static aero_core::Result<DerivedRecipe, std::string> parse(std::string_view text);

  constexpr std::size_t index() const { return id; }
  // The product name in requests, reports and file names.
  std::string_view slug() const;
  // The map title.
  std::string_view title() const;

  constexpr bool is_parcel() const { return id <= Mucin; }
  constexpr bool is_heavy() const { return id >= Sbecape && id <= EcapeStp; }
  constexpr bool is_surface() const { return id >= ThetaE2m10mWinds && id <= WindChill2m; }
  constexpr bool is_pressure_level() const { return id >= LiftedIndex; }

  friend constexpr bool operator==(DerivedRecipe, DerivedRecipe) = default;
  friend constexpr auto operator<=>(DerivedRecipe a, DerivedRecipe b) { return a.id <=> b.id; }
};

// Every slug, catalogue order.
std::vector<std::string> supported_derived_recipe_slugs();

// Whether the isobaric field set is needed: some recipe is a parcel or pressure-level one.
bool derived_compute_recipes_need_pressure(std::span<const DerivedRecipe> recipes);

}  // namespace ombrix_products::derived
