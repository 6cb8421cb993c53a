/*
 * Computes the ECAPE map fields of one grid: parcel energies for three parcel types, their ratios
 * to CAPE, and composite indices that use ECAPE in place of CAPE. Parcel results come first,
 * failed columns are then turned into NaN, and wind shear and helicity are derived from the same
 * volume before the composites combine the two. Calculation errors leave as ProductsError. The
 * order of steps matters, because grids are moved into the output once nothing further reads them.
 */
#include "ombrix_products/ecape/map_fields.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "calcora/calc/severe/grid.hpp"
#include "ombrix_calc/ecape.hpp"
#include "ombrix_calc/severe.hpp"
#include "ombrix_products/error.hpp"

namespace ombrix_products::ecape {

namespace {

using Grid = std::vector<double>;
using ombrix_calc::error::CalcError;
using ombrix_calc::error::LengthMismatch;
using shared_context::WeatherPanelField;
using WP = ombrix_render::weather::WeatherProduct;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

[[noreturn]] void fail(const CalcError& error) { throw ProductsError::other(error.to_string()); }

// Unwraps a calculation result: the value is moved out, and an error is thrown through fail, so
// the code after a take can rely on having a value.
template <class T>
T take(ombrix_calc::error::Result<T>&& result) {
  if (!result.ok()) fail(result.error());
  return std::move(result).value();
}

void check_length(const char* field, std::uint64_t expected, std::uint64_t actual) {
  if (expected != actual) fail(CalcError(LengthMismatch{field, expected, actual}));
}

// A failed column holds zeros, which a map would read as "no instability": it becomes missing.
void blank_failed(ombrix_calc::ecape::EcapeFieldsWithFailureMask& parcel) {
  for (std::size_t i = 0; i < parcel.failure_mask.size(); ++i) {
    if (parcel.failure_mask[i] == 0) continue;
    // All six grids of the parcel are blanked together, so no map shows a number for a column
    // whose calculation failed. The size test allows for a grid shorter than the mask.
    for (Grid* grid : {&parcel.ecape, &parcel.ncape, &parcel.cape, &parcel.cin, &parcel.lfc, &parcel.el}) {
      if (i < grid->size()) (*grid)[i] = kNaN;
    }
  }
}

}  // namespace

// Below 100 J/kg the quotient would be dominated by noise in a small denominator, so the ratio
// stays NaN there, as it does for non-finite input. 1800 over 2000 gives 0.9, while 60 over 80
// gives NaN. The result has the length of the shorter input.
std::vector<double> ecape_cape_ratio(std::span<const double> ecape, std::span<const double> cape) {
  const std::size_t n = std::min(ecape.size(), cape.size());
  std::vector<double> ratio(n, kNaN);
  for (std::size_t i = 0; i < n; ++i) {
    if (std::isfinite(ecape[i]) && std::isfinite(cape[i]) && cape[i] >= 100.0) ratio[i] = ecape[i] / cape[i];
  }
  return ratio;
}

EcapeMapFields compute_ecape_map_fields_with_prepared_volume(const gridded::SurfaceFields& surface,
                                                             const gridded::PressureFields& pressure,
                                                             const gridded::PreparedHeavyVolume& volume) {
  const auto [nx, ny, nz] = volume.volume_shape;
  const std::uint64_t cells = nx * ny;
  // Pressure comes from the full volume where there is one, otherwise from the list of levels. The
  // pressure span only views its source, so volume must outlive these inputs.
  const ombrix_calc::VolumeInputs volume_inputs{
      volume.pressure_3d_pa ? std::span<const double>(*volume.pressure_3d_pa) : std::span<const double>(volume.levels_pa),
      pressure.temperature_c_3d, pressure.qvapor_kgkg_3d, volume.height_agl_3d_m, pressure.u_ms_3d, pressure.v_ms_3d,
      nz};
  const ombrix_calc::SurfaceInputs surface_inputs{surface.psfc_pa, surface.t2_k, surface.q2_kgkg, surface.u10_ms,
                                                  surface.v10_ms};

  ombrix_calc::ecape::EcapeGridOptions options;  // parcel-model entrainment, right-moving Bunkers motion, mode 2
  auto triplet = take(ombrix_calc::ecape::compute_ecape_triplet_with_failure_mask_from_parts(nx, ny, volume_inputs,
                                                                                            surface_inputs, options));
  // blank_failed leaves the masks as they are, so blanking does not disturb the failure count.
  const std::uint64_t failures = triplet.total_failure_count();
  // Blanking has to precede the derived fields: the ratios and the 0-3 km EHI below then inherit
  // NaN instead of a false zero.
  blank_failed(triplet.surface_based);
  blank_failed(triplet.mixed_layer);
  blank_failed(triplet.most_unstable);
  auto& sb = triplet.surface_based;
  auto& ml = triplet.mixed_layer;
  auto& mu = triplet.most_unstable;

  // The wind routine gets these lists together with nx, ny and nz, so their lengths are settled
  // first. v is compared with u, which has just been checked against the volume.
  const std::uint64_t volume_len = cells * nz;
  check_length("u_3d_ms", volume_len, pressure.u_ms_3d.size());
  check_length("v_3d_ms", pressure.u_ms_3d.size(), pressure.v_ms_3d.size());
  check_length("height_agl_3d_m", volume_len, volume.height_agl_3d_m.size());
  calcora::calc::severe::grid::WindDiagnostics wind;
  try {
    wind = calcora::calc::severe::grid::compute_wind_diagnostics_bundle(pressure.u_ms_3d, pressure.v_ms_3d,
                                                                         volume.height_agl_3d_m, nx, ny, nz);
  } catch (const std::exception& e) {
    // Exceptions of the library are reworded as a calculation error, so callers see the same error
    // type as from take.
    throw ProductsError::other(CalcError(ombrix_calc::error::Calcora{e.what()}).to_string());
  }

  // The inputs are positional and several are lists of the same type, so a swapped pair would
  // compile. SCP takes the most-unstable parcel with 0-3 km helicity and 0-6 km shear; EHI takes
  // the surface parcel with 0-1 km helicity.
  auto scp_ehi = take(ombrix_calc::severe::compute_scp_ehi(
      {mu.ecape, wind.srh_03km, wind.shear_06km, sb.ecape, wind.srh_01km, nx, ny}));
  // These checks guard the loop below, which indexes both grids up to cells.
  check_length("cape_jkg", cells, sb.ecape.size());
  check_length("srh", sb.ecape.size(), wind.srh_03km.size());
  Grid ehi_03km(cells);
  // ECAPE times helicity over 160000: 2000 J/kg with 160 m²/s² gives 2.0.
  for (std::size_t i = 0; i < cells; ++i) ehi_03km[i] = sb.ecape[i] * wind.srh_03km[i] / 160000.0;

  // Run for the mixed-layer LCL height, which the STP below needs; its other results are not used
  // here.
  const auto ml_parcel =
      take(ombrix_calc::severe::compute_cape_cin(nx, ny, volume_inputs, surface_inputs, "ml", std::nullopt));
  auto stp = take(ombrix_calc::severe::compute_stp_effective(
      {ml.ecape, ml.cin, ml_parcel.lcl_height, wind.srh_01km, wind.shear_06km, nx, ny}));

  EcapeMapFields out;
  out.failure_count = failures;
  auto& f = out.fields;
  // The ECAPE grids are copied because the native ratios at the end still read them. The grids
  // moved further down have no later reader, and ml.cin can be moved because the STP is already
  // computed.
  f.push_back(WeatherPanelField::create(WP::Sbecape, "J/kg", sb.ecape));
  f.push_back(WeatherPanelField::create(WP::Mlecape, "J/kg", ml.ecape));
  f.push_back(WeatherPanelField::create(WP::Muecape, "J/kg", mu.ecape));
  f.push_back(WeatherPanelField::create(WP::SbEcapeDerivedCapeRatio, "ratio", ecape_cape_ratio(sb.ecape, sb.cape)));
  f.push_back(WeatherPanelField::create(WP::MlEcapeDerivedCapeRatio, "ratio", ecape_cape_ratio(ml.ecape, ml.cape)));
  f.push_back(WeatherPanelField::create(WP::MuEcapeDerivedCapeRatio, "ratio", ecape_cape_ratio(mu.ecape, mu.cape)));
  f.push_back(WeatherPanelField::create(WP::Sbncape, "J/kg", std::move(sb.ncape)));
  f.push_back(WeatherPanelField::create(WP::Sbecin, "J/kg", std::move(sb.cin)));
  f.push_back(WeatherPanelField::create(WP::Mlecin, "J/kg", std::move(ml.cin)));
  f.push_back(WeatherPanelField::create(WP::EcapeScpExp, "dimensionless", std::move(scp_ehi.scp)));
  f.push_back(WeatherPanelField::create(WP::EcapeEhi01kmExp, "dimensionless", std::move(scp_ehi.ehi)));
  f.push_back(WeatherPanelField::create(WP::EcapeEhi03kmExp, "dimensionless", std::move(ehi_03km)));
  f.push_back(WeatherPanelField::create(WP::EcapeStpExp, "dimensionless", std::move(stp)));
  // Native ratios depend on the model supplying its own CAPE, so the list holds 13 fields plus up
  // to three. Look fields up by product and not by position from the end.
  if (surface.native_sbcape_jkg) {
    f.push_back(WeatherPanelField::create(WP::SbEcapeNativeCapeRatio, "ratio",
                                          ecape_cape_ratio(sb.ecape, *surface.native_sbcape_jkg)));
  }
  if (surface.native_mlcape_jkg) {
    f.push_back(WeatherPanelField::create(WP::MlEcapeNativeCapeRatio, "ratio",
                                          ecape_cape_ratio(ml.ecape, *surface.native_mlcape_jkg)));
  }
  if (surface.native_mucape_jkg) {
    f.push_back(WeatherPanelField::create(WP::MuEcapeNativeCapeRatio, "ratio",
                                          ecape_cape_ratio(mu.ecape, *surface.native_mucape_jkg)));
  }
  return out;
}

}  // namespace ombrix_products::ecape
