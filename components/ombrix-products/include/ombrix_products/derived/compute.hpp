#pragma once

// The grids the non-heavy derived recipes of one model run are drawn from, computed once from
// the decoded surface and isobaric field sets through the calculation services.

#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ombrix_products/derived/recipe.hpp"
#include "ombrix_products/gridded/field_sets.hpp"

namespace ombrix_products::derived {

using Grid = std::vector<double>;

// Present only for what was computed; each grid holds nx*ny values in the surface grid's order.
// A member's name is also the field's name in the renderer's missing-field message.
struct DerivedComputedFields {
  std::optional<Grid> sbcape_jkg;
  std::optional<Grid> sbcin_jkg;
  std::optional<Grid> sblcl_m;
  std::optional<Grid> mlcape_jkg;
  std::optional<Grid> mlcin_jkg;
  std::optional<Grid> mucape_jkg;
  std::optional<Grid> mucin_jkg;
  std::optional<Grid> theta_e_2m_k;
  std::optional<Grid> vpd_2m_hpa;
  std::optional<Grid> dewpoint_depression_2m_c;
  std::optional<Grid> wetbulb_2m_c;
  std::optional<Grid> fire_weather_composite;
  std::optional<Grid> apparent_temperature_2m_c;
  std::optional<Grid> heat_index_2m_c;
  std::optional<Grid> wind_chill_2m_c;
  std::optional<Grid> surface_u10_ms;
  std::optional<Grid> surface_v10_ms;
  std::optional<Grid> lifted_index_c;
  std::optional<Grid> lapse_rate_700_500_cpkm;
  std::optional<Grid> lapse_rate_0_3km_cpkm;
  std::optional<Grid> shear_01km_kt;
  std::optional<Grid> shear_06km_kt;
  std::optional<Grid> srh_01km_m2s2;
  std::optional<Grid> srh_03km_m2s2;
  std::optional<Grid> ehi_01km;
  std::optional<Grid> ehi_03km;
  std::optional<Grid> stp_fixed;
  std::optional<Grid> scp_mu_03km_06km_proxy;
  std::optional<Grid> temperature_advection_700mb_cph;
  std::optional<Grid> temperature_advection_850mb_cph;

  friend bool operator==(const DerivedComputedFields&, const DerivedComputedFields&) = default;
};

// A grid of DerivedComputedFields and the name it is kept under on disk: its member's name, so
// that a grid's values are never taken for another's when members are added, removed or reordered.
struct ComputedGrid {
  std::string_view name;
  std::optional<Grid> DerivedComputedFields::*member;
};

#define OMBRIX_COMPUTED_GRID(member) ComputedGrid{#member, &DerivedComputedFields::member}
// Every grid of DerivedComputedFields, in the order declared.
inline constexpr ComputedGrid kComputedGrids[] = {
    OMBRIX_COMPUTED_GRID(sbcape_jkg),
    OMBRIX_COMPUTED_GRID(sbcin_jkg),
    OMBRIX_COMPUTED_GRID(sblcl_m),
    OMBRIX_COMPUTED_GRID(mlcape_jkg),
    OMBRIX_COMPUTED_GRID(mlcin_jkg),
    OMBRIX_COMPUTED_GRID(mucape_jkg),
    OMBRIX_COMPUTED_GRID(mucin_jkg),
    OMBRIX_COMPUTED_GRID(theta_e_2m_k),
    OMBRIX_COMPUTED_GRID(vpd_2m_hpa),
    OMBRIX_COMPUTED_GRID(dewpoint_depression_2m_c),
    OMBRIX_COMPUTED_GRID(wetbulb_2m_c),
    OMBRIX_COMPUTED_GRID(fire_weather_composite),
    OMBRIX_COMPUTED_GRID(apparent_temperature_2m_c),
    OMBRIX_COMPUTED_GRID(heat_index_2m_c),
    OMBRIX_COMPUTED_GRID(wind_chill_2m_c),
    OMBRIX_COMPUTED_GRID(surface_u10_ms),
    OMBRIX_COMPUTED_GRID(surface_v10_ms),
    OMBRIX_COMPUTED_GRID(lifted_index_c),
    OMBRIX_COMPUTED_GRID(lapse_rate_700_500_cpkm),
    OMBRIX_COMPUTED_GRID(lapse_rate_0_3km_cpkm),
    OMBRIX_COMPUTED_GRID(shear_01km_kt),
    OMBRIX_COMPUTED_GRID(shear_06km_kt),
    OMBRIX_COMPUTED_GRID(srh_01km_m2s2),
    OMBRIX_COMPUTED_GRID(srh_03km_m2s2),
    OMBRIX_COMPUTED_GRID(ehi_01km),
    OMBRIX_COMPUTED_GRID(ehi_03km),
    OMBRIX_COMPUTED_GRID(stp_fixed),
    OMBRIX_COMPUTED_GRID(scp_mu_03km_06km_proxy),
    OMBRIX_COMPUTED_GRID(temperature_advection_700mb_cph),
    OMBRIX_COMPUTED_GRID(temperature_advection_850mb_cph),
};
#undef OMBRIX_COMPUTED_GRID
static_assert(std::size(kComputedGrids) * sizeof(std::optional<Grid>) == sizeof(DerivedComputedFields),
              "every member of DerivedComputedFields is listed");

// Every non-heavy recipe of the list computed from both field sets (the pressure set on the
// surface set's grid or crop window). Throws the core InvalidGridShape for an empty grid,
// ProductsError(Other) with the text of a calculation error (an empty level list among them),
// of a missing 700/850 hPa slice or of a missing dependency; nothing partial is returned. Heavy recipes make nothing.
DerivedComputedFields compute_derived_fields_generic(const gridded::SurfaceFields& surface,
                                                     const gridded::PressureFields& pressure,
                                                     std::span<const DerivedRecipe> recipes);

// The same fields for a caller done with the volume's geopotential heights: the heights above
// ground are computed into gh_m_3d, which holds them afterwards, instead of into a volume of
// their own.
DerivedComputedFields compute_derived_fields_taking_heights(const gridded::SurfaceFields& surface,
                                                            gridded::PressureFields& pressure,
                                                            std::span<const DerivedRecipe> recipes);

// The same for recipes that need no isobaric set (only the 2 m recipes produce grids); a
// pressure-dependent recipe is refused with ProductsError(Other).
DerivedComputedFields compute_surface_only_derived_fields(const gridded::SurfaceFields& surface,
                                                          std::span<const DerivedRecipe> recipes);

// The values of a level-major volume (nz*cells values) on the pressure surface `target_hpa`: the
// level itself when the level list holds it (within 0.25 hPa), else interpolated in log-pressure
// per cell from `pressure_3d_pa` (NaN where no pair of levels brackets it). Absent when neither
// is possible.
std::optional<Grid> pressure_level_slice_or_interp(const gridded::PressureFields& pressure,
                                                   std::span<const double> volume, std::size_t cells,
                                                   double target_hpa);

// Mean great-circle distance between east-west neighbours and between north-south neighbours,
// metres. ProductsError(Other) with the calculation length mismatch for "grid_spacing" for a grid
// under 2x2 or one whose neighbours all coincide.
std::pair<double, double> estimate_grid_spacing_m(const gridded::SurfaceFields& surface);

}  // namespace ombrix_products::derived
