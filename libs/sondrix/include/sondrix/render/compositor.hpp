#pragma once
// Every parameter of one sounding, computed once: the three lifted parcels,
// downdraft CAPE, the effective inflow layer, storm motions, helicity, shear,
// indices, composites and the possible hazard. Plus the small operations
// the parameter table needs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ombrix_render/image.hpp"
#include "sondrix/params/cape/parcel.hpp"
#include "sondrix/profile/profile.hpp"
#include "sondrix/render/panels.hpp"
#include "sondrix/render/param_table_data.hpp"
#include "sondrix/watch_type.hpp"

namespace sondrix::render::compositor {

using Pair = std::pair<double, double>;

// The most severe possible hazard, one byte: the classifier's code.
using WatchType = watch_type::HazardType;
inline std::string_view display(WatchType type) { return watch_type::label(type); }

// Entraining-CAPE values computed elsewhere; all NaN from compute_all_params.
struct ExternalEcapeSummary {
  double ecape, ncape, cape, cin, cape_0_3km, cape_0_6km, lfc_agl, el_agl;
};

struct ComputedParams {
  std::optional<double> k_index;
  std::optional<double> total_totals;
  std::optional<double> vertical_totals;
  std::optional<double> cross_totals;
  std::optional<double> precip_water;  // inches
  std::optional<double> conv_temp;
  std::optional<double> max_temp;
  std::optional<double> lapse_rate_0_3km;
  std::optional<double> lapse_rate_3_6km;
  std::optional<double> lapse_rate_700_500;
  std::optional<double> lapse_rate_850_500;
  std::optional<double> stp_fixed;
  std::optional<double> stp_cin;
  std::optional<double> scp;
  std::optional<double> ship;
  std::optional<double> ehi_0_1km;
  std::optional<double> ehi_0_3km;
  std::optional<double> freezing_level_agl;
  std::optional<double> wetbulb_zero_agl;
  std::optional<double> thetae_diff;
  std::optional<double> mean_mixratio;
  std::optional<double> low_rh;
  std::optional<double> mid_rh;
  params::cape::ParcelResult sfc_parcel;
  params::cape::ParcelResult ml_parcel;
  params::cape::ParcelResult mu_parcel;
  params::cape::DcapeResult dcape;
  ExternalEcapeSummary sfc_ecape;
  ExternalEcapeSummary ml_ecape;
  ExternalEcapeSummary mu_ecape;
  Pair bunkers_right;
  Pair bunkers_left;
  Pair corfidi_upshear;
  Pair corfidi_downshear;
  double srh_0_1km;
  double srh_0_1km_pos;
  double srh_0_1km_neg;
  double srh_0_3km;
  double srh_0_3km_pos;
  double srh_0_3km_neg;
  Pair shear_0_1km;
  Pair shear_0_3km;
  Pair shear_0_6km;
  Pair shear_0_8km;
  Pair mean_wind_0_6km;
  double eff_inflow_bottom;
  double eff_inflow_top;
  double critical_angle;
  Pair wind_1km;  // (direction, speed)
  Pair wind_6km;
  WatchType hazard_type;
};

// Never fails: whatever cannot be computed is absent or NaN.
ComputedParams compute_all_params(const profile::Profile& profile);

// Temperature lapse rate (degC/km) between two heights above the surface,
// from the plain temperature, linear in height; NaN on failure.
double lapse_rate_agl(const profile::Profile& profile, double bottom_agl, double top_agl);
// Levels with a wind whose height above the surface lies in [lo_agl, hi_agl].
std::vector<std::size_t> wind_indices_in_layer(const profile::Profile& profile, double lo_agl, double hi_agl);
// One shear/helicity row of the parameter table for a layer given by its
// pressures and its heights above the surface.
param_table::ShearRow shear_row(const profile::Profile& profile, const ComputedParams& params, std::string label,
                                double p_bottom, double p_top, double h_bottom_agl, double h_top_agl);

// Every value of the sheet's parameter table, from the profile and its
// computed parameters; whatever cannot be computed is NaN.
param_table::ParamTableData build_param_table(const profile::Profile& profile, const ComputedParams& params);

// The storm-relative wind (against the Bunkers right mover) at the pressures
// of the surface parcel's trace, for the storm slinky; empty without a right
// mover or a trace.
std::vector<panels::SlinkyPoint> slinky_points(const profile::Profile& profile, const ComputedParams& params);

// The full 2400 x 1800 sounding sheet as PNG bytes (8-bit RGBA; IHDR, one
// IDAT, IEND): title bar, skew-T, hodograph, analysis panels and parameter
// table. `params` must come from compute_all_params of the same profile: the
// skew-T draws its parcels rather than lifting them again.
std::vector<std::uint8_t> render_full_sounding(const profile::Profile& profile, const ComputedParams& params);
// The same sheet as pixels, for callers that paint over it before encoding.
ombrix_render::image::RgbaImage render_full_sounding_image(const profile::Profile& profile,
                                                           const ComputedParams& params);

inline constexpr std::uint32_t kSheetWidth = 2400;
inline constexpr std::uint32_t kSheetHeight = 1800;

}  // namespace sondrix::render::compositor
