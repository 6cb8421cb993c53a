#pragma once
// The skew-T log-p diagram of one sounding: background lines, the
// temperature, dewpoint and wet-bulb traces, lifted and downdraft parcels with
// the mixed-layer parcel's positive and negative area, barbs, a
// vertical-velocity strip, labels, and a right-hand column with an inset
// hodograph and parameter boxes.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "sondrix/params/cape/parcel.hpp"
#include "sondrix/profile/profile.hpp"
#include "sondrix/render/canvas.hpp"

namespace sondrix::render::skewt {

// Parcels already lifted from the same profile columns (surface-based,
// 100 hPa mixed layer, most unstable within 300 hPa), the downdraft and the
// effective inflow layer (CAPE >= 100, CIN > -250): the sheet passes the ones
// its parameter pass computed, so they are not lifted twice.
struct LiftedParcels {
  const params::cape::ParcelResult& sb;
  const params::cape::ParcelResult& ml;
  const params::cape::ParcelResult& mu;
  const params::cape::DcapeResult& downdraft;
  double eff_inflow_pbot;
  double eff_inflow_ptop;
};

// What the diagram prints and draws. Scalars start at 0 and keep 0 when they
// cannot be computed.
struct SkewTParams {
  params::cape::ParcelResult sb_parcel, ml_parcel, mu_parcel;
  params::cape::DcapeResult downdraft;
  double sb_cape = 0, sb_cin = 0, ml_cape = 0, ml_cin = 0, mu_cape = 0, mu_cin = 0;  // J/kg
  double lcl_hght = 0, lfc_hght = 0, el_hght = 0;                                    // m AGL
  double lapse_0_3 = 0, lapse_3_6 = 0, lapse_700_500 = 0;                            // degC/km
  double shear_0_1 = 0, shear_0_3 = 0, shear_0_6 = 0;                                // kt
  double pwat = 0;                                                                   // mm
  double k_index = 0, total_totals = 0;
  double dcape = 0;
  double bunkers_right_u = 0, bunkers_right_v = 0, bunkers_left_u = 0, bunkers_left_v = 0;
  double mean_wind_u = 0, mean_wind_v = 0;
  double eff_inflow_pbot = 0, eff_inflow_ptop = 0;
  // The parcel profile's pressure and virtual-temperature columns (shading).
  std::vector<double> parcel_pres, parcel_vtmp;
};

// Lifts the parcels itself unless `lifted` gives them.
SkewTParams compute_skewt_params(const profile::Profile& profile, const std::optional<LiftedParcels>& lifted);

// RGBA bytes, width x height x 4. Sizes below 180 x 67 (no room for the plot
// box) throw std::invalid_argument; above the canvas limit std::length_error.
canvas::Pixels render_skewt(const profile::Profile& profile, std::uint32_t width, std::uint32_t height,
                            const std::optional<LiftedParcels>& lifted = std::nullopt);

inline constexpr std::uint32_t kMinWidth = 180;
inline constexpr std::uint32_t kMinHeight = 67;

// Trace of one column (tmpc or dwpc) as a 5-px line; PW, PH the plot box.
void draw_profile_trace(canvas::Canvas& canvas, const profile::Profile& profile, std::span<const double> column,
                        canvas::Color color, double pw, double ph);
void draw_parcel_trace(canvas::Canvas& canvas, const params::cape::ParcelResult& parcel, canvas::Color color,
                       double pw, double ph);
// A scale-2 level label at x 84 on a translucent plate.
void draw_text_with_bg_2x(canvas::Canvas& canvas, std::string_view text, std::int32_t y, canvas::Color color);

}  // namespace sondrix::render::skewt
