// What the sheet puts into each value of its parameter table.
#include <algorithm>
#include <cmath>
#include <limits>

#include "render/draw_util.hpp"
#include "sondrix/params/indices.hpp"
#include "sondrix/render/compositor.hpp"
#include "sondrix/winds/winds.hpp"

namespace sondrix::render::compositor {

namespace {

namespace indices = params::indices;
using param_table::LapseRateRow;
using param_table::ParamTableData;
using param_table::ParcelRow;
using profile::Profile;

// Marks a value that is not available. The helpers below turn infinities into it too, so there is
// a single mark for missing data.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kKnotToMs = 0.514444;

double finite_or_nan(double v) { return std::isfinite(v) ? v : kNaN; }
double opt(const std::optional<double>& v) { return v ? finite_or_nan(*v) : kNaN; }
// Stricter than a finiteness test: anything within 1 of -9999 is refused too. It guards the inputs
// of the composites at the end of build_param_table.
bool usable(double x) { return std::isfinite(x) && std::fabs(x + 9999.0) > 1.0; }
// An externally supplied value wins when it is finite, else the parcel's own is taken. If neither
// is finite the result is NaN.
double prefer(double replacement, double own) { return finite_or_nan(std::isfinite(replacement) ? replacement : own); }

// The ecape and ncape values come only from e and the LCL only from p. The other numbers take e
// first and fall back to p.
ParcelRow parcel_row(const char* label, const params::cape::ParcelResult& p, const ExternalEcapeSummary& e) {
  return ParcelRow{label,
                   finite_or_nan(e.ecape),
                   finite_or_nan(e.ncape),
                   prefer(e.cape, p.cape),
                   prefer(e.cape_0_3km, p.cape_0_3km),
                   prefer(e.cape_0_6km, p.cape_0_6km),
                   prefer(e.cin, p.cin),
                   finite_or_nan(p.lcl_hght_agl),
                   prefer(e.lfc_agl, p.lfc_hght_agl),
                   prefer(e.el_agl, p.el_hght_agl)};
}

// The temperature the downdraft reaches at the ground: its descent's point
// of greatest pressure, whichever end of the trace that is stored at (the
// other end is the source, far colder). NaN without a descent.
double downdraft_surface_tmpc(const params::cape::DcapeResult& d) {
  double t = kNaN;
  double p_max = -std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k < d.trace_pres.size() && k < d.trace_tmpc.size(); ++k) {
    // A NaN pressure fails this test and is passed over. At equal pressures the first one stays.
    if (d.trace_pres[k] > p_max) {
      p_max = d.trace_pres[k];
      t = d.trace_tmpc[k];
    }
  }
  return finite_or_nan(t);
}

// Direction a storm comes from and its speed.
std::pair<double, double> motion(const Pair& m) {
  const auto [u, v] = m;
  if (!std::isfinite(u) || !std::isfinite(v)) return {kNaN, kNaN};
  const double s = std::hypot(u, v);
  // Calm is reported as zeros, which sets it apart from the NaN pair of an unknown motion.
  if (s < 1e-10) return {0.0, 0.0};
  // atan2(u, v) is the compass direction moved toward, and adding 180 turns it into the one it
  // comes from. For u = 10, v = 0 that is 90 + 180 = 270. A result of 360 is brought back to 0
  // below.
  double dir = std::atan2(u, v) * kRadToDeg + 180.0;
  if (dir >= 360.0) dir -= 360.0;
  if (dir < 0.0) dir += 360.0;
  return {dir, s};
}

// Pressure-weighted mean wind speed of a layer, m/s.
double mean_wind_speed(const Profile& pr, double pbot, double ptop) {
  const auto w = winds::mean_wind(pr, pbot, ptop, -1.0, 0.0, 0.0);
  if (!w) return kNaN;
  return std::hypot(w.value().first, w.value().second) * kKnotToMs;
}

}  // namespace

ParamTableData build_param_table(const Profile& pr, const ComputedParams& cp) {
  ParamTableData d{};
  const double h_sfc = pr.hght[pr.sfc];
  const double p_sfc = pr.pres[pr.sfc];
  // Takes a height above ground in meters and adds the surface height, because the profile's
  // heights do not start at zero.
  auto p_at = [&](double h) { return pr.pres_at_height(h_sfc + h); };
  auto interp = [&](const std::vector<double>& column, double p) { return pr.interp_by_pressure(column, p); };

  d.parcels = {parcel_row("SFC", cp.sfc_parcel, cp.sfc_ecape), parcel_row("ML", cp.ml_parcel, cp.ml_ecape),
               parcel_row("MU", cp.mu_parcel, cp.mu_ecape)};

  const double p500 = p_at(500), p1k = p_at(1000), p2k = p_at(2000), p3k = p_at(3000), p6k = p_at(6000);
  // Every row gets its layer twice, as pressures and as heights above ground. The effective inflow
  // layer is known only by pressure, so its heights are interpolated and the surface height is
  // taken off.
  d.shear_rows = {
      shear_row(pr, cp, "SFC-500m", p_sfc, p500, 0, 500),
      shear_row(pr, cp, "SFC-1km", p_sfc, p1k, 0, 1000),
      shear_row(pr, cp, "Eff Inflow", cp.eff_inflow_bottom, cp.eff_inflow_top,
                interp(pr.hght, cp.eff_inflow_bottom) - h_sfc, interp(pr.hght, cp.eff_inflow_top) - h_sfc),
      shear_row(pr, cp, "SFC-3km", p_sfc, p3k, 0, 3000),
      shear_row(pr, cp, "1km-3km", p1k, p3k, 1000, 3000),
      shear_row(pr, cp, "3km-6km", p3k, p6k, 3000, 6000),
      shear_row(pr, cp, "SFC-6km", p_sfc, p6k, 0, 6000),
      shear_row(pr, cp, "C 0-2km", p_sfc, p2k, 0, 2000),
  };

  // Lapse rates.
  double sfc_lcl = kNaN;
  const double lcl_h = cp.sfc_parcel.lcl_hght_agl;
  // Requiring more than 1 m also keeps the division below away from zero. An LCL at the ground
  // leaves the rate as NaN.
  if (std::isfinite(lcl_h) && lcl_h > 1.0) {
    sfc_lcl = lapse_rate_agl(pr, 0.0, lcl_h);
    if (!std::isfinite(sfc_lcl)) {
      // Fallback from the two end temperatures alone, in degrees per km: a drop from 30 to 20 over
      // 1250 m gives 8.
      sfc_lcl = (pr.tmpc[pr.sfc] - interp(pr.tmpc, cp.sfc_parcel.lcl_pres)) / lcl_h * 1000.0;
    }
  }
  // Computed only if cp has no value of its own. The result is used again by wndg and esp further
  // down.
  const double lr03 =
      finite_or_nan(cp.lapse_rate_0_3km ? *cp.lapse_rate_0_3km : lapse_rate_agl(pr, 0.0, 3000.0));
  const double lr36 =
      finite_or_nan(cp.lapse_rate_3_6km ? *cp.lapse_rate_3_6km : lapse_rate_agl(pr, 3000.0, 6000.0));
  d.lapse_rates = {{"SFC-LCL", finite_or_nan(sfc_lcl)},
                   {"950-850", opt(indices::lapse_rate(pr, 950.0, 850.0, true))},
                   {"SFC-3km", lr03},
                   {"3-6km", lr36},
                   {"700-500", opt(cp.lapse_rate_700_500)},
                   {"850-500", opt(cp.lapse_rate_850_500)}};

  d.storm_motions[0] = motion(cp.bunkers_right);
  d.storm_motions[1] = motion(cp.bunkers_left);
  d.storm_motions[2] = motion(cp.corfidi_downshear);
  d.storm_motions[3] = motion(cp.corfidi_upshear);

  d.pw_in = opt(cp.precip_water);
  d.mean_w = opt(cp.mean_mixratio);
  // The humidity column may be shorter than the others, so the index is checked first.
  d.sfc_rh = pr.sfc < pr.relh.size() ? finite_or_nan(pr.relh[pr.sfc]) : kNaN;
  d.low_rh = opt(cp.low_rh);
  d.mid_rh = opt(cp.mid_rh);
  // If the level is not found the surface pressure stands in, so the layer then begins or ends at
  // the ground.
  const double p12 = indices::temp_lvl(pr, -12.0, false).value_or(p_sfc);
  const double p17 = indices::temp_lvl(pr, -17.0, false).value_or(p_sfc);
  d.dgz_rh = opt(indices::mean_relh(pr, p12, p17));
  d.frz_lvl = opt(cp.freezing_level_agl);
  d.wbz = opt(cp.wetbulb_zero_agl);
  d.mu_mpl = finite_or_nan(cp.mu_parcel.mpl_hght_agl);
  d.theta_3km = opt(cp.thetae_diff);
  const double t = pr.tmpc[pr.sfc], td = pr.dwpc[pr.sfc], spread = t - td;
  // LCL temperature as a polynomial in the surface temperature and the dewpoint spread. For t = 20
  // and td = 10 the factor is about 1.222, which gives 7.78. With no spread the result is t
  // itself.
  d.lcl_temp = finite_or_nan(t - spread * (1.2185 + 0.001278 * t + spread * (-0.00219 + 1.173e-05 * spread - 5.2e-06 * t)));
  d.dcape = finite_or_nan(cp.dcape.dcape_value);
  d.dwn_t = downdraft_surface_tmpc(cp.dcape);
  d.k_index = opt(cp.k_index);
  d.tot_tots = opt(cp.total_totals);
  d.tei = opt(cp.thetae_diff);
  d.tehi = d.tts = d.sig_svr = d.lhp = d.brn_shear = kNaN;
  d.conv_t = opt(cp.conv_temp);
  d.max_t = opt(cp.max_temp);
  d.cape_0_3km = finite_or_nan(cp.sfc_parcel.cape_0_3km);
  d.stp_cin = opt(cp.stp_cin);
  d.stp_fixed = opt(cp.stp_fixed);
  d.ship = opt(cp.ship);
  d.scp = opt(cp.scp);
  std::tie(d.wind_1km_dir, d.wind_1km_spd) = cp.wind_1km;
  std::tie(d.wind_6km_dir, d.wind_6km_spd) = cp.wind_6km;

  // Composites computed here.
  const double mlcape = cp.ml_parcel.cape, mlcin = cp.ml_parcel.cin, ml3 = cp.ml_parcel.cape_0_3km;
  const double mucape = cp.mu_parcel.cape;
  const double w1_35 = mean_wind_speed(pr, p1k, p_at(3500));
  d.wndg = kNaN;
  if (usable(mlcape) && usable(mlcin) && usable(lr03) && usable(w1_35)) {
    // The factor is 0 below a lapse rate of 7 and then jumps to about 0.78, so weak lapse rates
    // cancel the whole product.
    const double f = lr03 < 7.0 ? 0.0 : lr03 / 9.0;
    // Flooring mlcin at -50 keeps the last factor from going negative. Cape 2000, lapse rate 9,
    // wind 15 m/s and mlcin -10 make every factor 1.
    d.wndg = finite_or_nan((mlcape / 2000.0) * f * (w1_35 / 15.0) * ((std::max(mlcin, -50.0) + 50.0) / 40.0));
  }
  d.esp = kNaN;
  if (usable(ml3) && usable(lr03) && usable(mlcape)) {
    // mlcape only acts as a gate here and does not scale the result. With ml3 = 100 and a lapse
    // rate of 8.5 the value is 2 * 1.5 = 3.
    d.esp = (mlcape < 250.0 || lr03 < 7.0) ? 0.0 : finite_or_nan((ml3 / 50.0) * (lr03 - 7.0));
  }
  const double dc = cp.dcape.dcape_value;
  const double shear = std::hypot(cp.shear_0_6km.first, cp.shear_0_6km.second);
  const double mean = std::hypot(cp.mean_wind_0_6km.first, cp.mean_wind_0_6km.second);
  d.dcp = kNaN;
  if (usable(mucape) && usable(dc) && usable(shear) && usable(mean)) {
    // Each factor is 1 at its reference value, and 0.0625 is 1/16: dc 980, mucape 2000, shear 20
    // and mean 16 give exactly 1.
    d.dcp = finite_or_nan((dc / 980.0) * (mucape / 2000.0) * (shear / 20.0) * (mean * 0.0625));
  }
  const double lr38 = opt(indices::lapse_rate(pr, 3000.0, 8000.0, false));
  const double w312 = mean_wind_speed(pr, p3k, p_at(12000));
  double shr = kNaN;
  const auto low = wind_indices_in_layer(pr, 0.0, 1000.0);
  const auto high = wind_indices_in_layer(pr, 6000.0, 10000.0);
  // Compares every level of the lowest 1 km with every level from 6 to 10 km and keeps the largest
  // wind difference in m/s. If either layer has no levels shr stays NaN, and so does mmp.
  for (std::size_t i : low) {
    for (std::size_t j : high) {
      const double du = pr.u[j] - pr.u[i], dv = pr.v[j] - pr.v[i];
      if (!std::isfinite(du) || !std::isfinite(dv)) continue;
      const double s = kKnotToMs * std::hypot(du, dv);
      // Comparing with NaN is false, so the negated test lets the first finite value in while shr
      // is still NaN.
      if (!(s <= shr)) shr = std::isnan(shr) ? s : std::max(shr, s);
    }
  }
  d.mmp = kNaN;
  if (std::isfinite(shr) && std::isfinite(lr38) && std::isfinite(w312)) {
    // A logistic function, so the result lies between 0 and 1. With shr 30, lr38 7, mucape 2000
    // and w312 20 the exponent is about -1.13 and the value about 0.76. A NaN mucape passes the
    // comparison with 100 and still ends as NaN.
    d.mmp = mucape < 100.0
                ? 0.0
                : finite_or_nan(1.0 / (1.0 + std::exp(13.0 - 0.0459 * shr - 1.16 * lr38 - 0.000617 * mucape -
                                                      0.17 * w312)));
  }
  return d;
}

}  // namespace sondrix::render::compositor
