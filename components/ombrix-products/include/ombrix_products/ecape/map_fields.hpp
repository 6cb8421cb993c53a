#pragma once

// The map fields of every heavy derived recipe, from one entraining-CAPE computation of the
// surface-based, mixed-layer and most-unstable parcels over a prepared volume.

#include <cstdint>
#include <span>
#include <vector>

#include "ombrix_products/gridded/field_sets.hpp"
#include "ombrix_products/gridded/heavy_volume.hpp"
#include "ombrix_products/shared_context/shared_context.hpp"

namespace ombrix_products::ecape {

struct EcapeMapFields {
  // ECAPE (SB, ML, MU), the three ratios to the parcel CAPE, SB NCAPE, SB and ML ECIN, ECAPE SCP,
  // EHI 0-1 and 0-3 km, STP; then one ratio to the model's own CAPE per native CAPE the surface
  // set holds (SB, ML, MU).
  std::vector<shared_context::WeatherPanelField> fields;
  // Column-parcel pairs whose ECAPE parcel failed; those columns are NaN in every field they feed.
  std::uint64_t failure_count = 0;
};

// The three inputs cover the same cells. Throws ProductsError(Other) with the calculation error's
// text (length checks included); nothing partial is returned.
EcapeMapFields compute_ecape_map_fields_with_prepared_volume(const gridded::SurfaceFields& surface,
                                                             const gridded::PressureFields& pressure,
                                                             const gridded::PreparedHeavyVolume& volume);

// ecape / cape where both are finite and cape >= 100 J/kg, else NaN; min of the two lengths.
std::vector<double> ecape_cape_ratio(std::span<const double> ecape, std::span<const double> cape);

}  // namespace ombrix_products::ecape
