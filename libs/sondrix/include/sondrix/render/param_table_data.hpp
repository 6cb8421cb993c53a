#pragma once
// The values of the sounding sheet's parameter table, one record per table.
// NaN (or the -9999 sentinel) marks a value that could not be computed.

#include <string>
#include <utility>
#include <vector>

namespace sondrix::render::param_table {

struct ParcelRow {
  std::string label;
  double ecape, ncape, cape, cape_0_3km, cape_0_6km, cinh, lcl, lfc, el;
};

struct ShearRow {
  std::string label;
  double ehi;
  double srh;        // m2/s2
  double shear;      // kt
  double mean_wind;  // kt
  double srw_dir;    // degrees
  double srw_speed;  // kt
};

struct LapseRateRow {
  std::string label;
  double value;  // degC/km
};

struct ParamTableData {
  std::vector<ParcelRow> parcels;
  std::vector<ShearRow> shear_rows;
  std::vector<LapseRateRow> lapse_rates;
  // (direction, speed): Bunkers right, Bunkers left, Corfidi downshear, Corfidi upshear.
  std::pair<double, double> storm_motions[4];
  double pw_in, mean_w, sfc_rh, low_rh, mid_rh, dgz_rh, frz_lvl, wbz, mu_mpl, theta_3km, lcl_temp, dcape, dwn_t,
      k_index, tot_tots, tei, tehi, tts, conv_t, max_t, mmp, sig_svr, esp, wndg, dcp, lhp, cape_0_3km, stp_cin,
      stp_fixed, ship, scp, brn_shear, wind_1km_dir, wind_1km_spd, wind_6km_dir, wind_6km_spd;
};

}  // namespace sondrix::render::param_table
