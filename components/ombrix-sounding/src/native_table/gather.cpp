// The values the repainted areas show: the sondrix parameter table's values
// for this profile, with the entraining-CAPE summaries in the parcel rows and
// the sheet's own row names and orders.
#include <cmath>
#include <limits>
#include <tuple>

#include "ombrix_sounding/native_table.hpp"
#include "sondrix/params/indices.hpp"

namespace ombrix_sounding::native_table {

namespace {

using sondrix::render::compositor::ComputedParams;
using sondrix::render::compositor::ExternalEcapeSummary;
// Marks a missing value in the rows and cells built here.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Copies by position into the sondrix type, so the order here must follow the member order of
// ExternalEcapeSummary.
ExternalEcapeSummary external(const bridge::EcapeParcelSummary& s) {
  return {s.ecape, s.ncape, s.cape, s.cin, s.cape_0_3km, s.cape_0_6km, s.lfc_m_agl, s.el_m_agl};
}

// A layer's row; a bound that is not finite leaves the whole row missing.
ShearRow guarded_shear_row(const sondrix::profile::Profile& pr, const ComputedParams& cp, const char* label,
                           double p_bottom, double p_top, double h_bottom, double h_top) {
  // The label survives in a missing row, so the table keeps the same rows in the same places
  // whatever the profile reaches. A sounding that ends at 4 km, for example, may lack the pressure
  // at 6 km and so lose the values of the rows that need it.
  if (!std::isfinite(p_bottom) || !std::isfinite(p_top) || !std::isfinite(h_bottom) || !std::isfinite(h_top)) {
    return ShearRow{label, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN};
  }
  return sondrix::render::compositor::shear_row(pr, cp, label, p_bottom, p_top, h_bottom, h_top);
}

// Builds the rows from pressure bounds paired with heights above the surface. Fixed layers start
// from a height and look up the pressure; the effective inflow layer starts from pressures and
// looks up the heights.
std::vector<ShearRow> shear_rows(const sondrix::profile::Profile& pr, const ComputedParams& cp) {
  const double z_sfc = pr.hght[pr.sfc];
  const double p_sfc = pr.pres[pr.sfc];
  // Profile heights are above sea level, so the surface height is added before the lookup. With
  // the surface at 300 m, the 1 km bound is looked up at 1300 m.
  const auto p = [&](double h) { return pr.pres_at_height(z_sfc + h); };
  // The reverse lookup, from pressure to height above the surface. A profile without an effective
  // inflow layer brings a bound that is not finite, and the NaN passed on here leaves that row
  // missing.
  const auto agl = [&](double pres) {
    if (!std::isfinite(pres)) return kNaN;
    const double z = pr.interp_by_pressure(pr.hght, pres);
    return std::isfinite(z) ? z - z_sfc : kNaN;
  };
  const double p500 = p(500), p1k = p(1000), p2k = p(2000), p3k = p(3000), p6k = p(6000);
  return {guarded_shear_row(pr, cp, "Sfc-500m", p_sfc, p500, 0, 500),
          guarded_shear_row(pr, cp, "Sfc-1km", p_sfc, p1k, 0, 1000),
          guarded_shear_row(pr, cp, "Eff Inflow", cp.eff_inflow_bottom, cp.eff_inflow_top,
                            agl(cp.eff_inflow_bottom), agl(cp.eff_inflow_top)),
          guarded_shear_row(pr, cp, "Sfc-3km", p_sfc, p3k, 0, 3000),
          guarded_shear_row(pr, cp, "1km-3km", p1k, p3k, 1000, 3000),
          guarded_shear_row(pr, cp, "3km-6km", p3k, p6k, 3000, 6000),
          guarded_shear_row(pr, cp, "Sfc-6km", p_sfc, p6k, 0, 6000),
          guarded_shear_row(pr, cp, "C 0-2km", p_sfc, p2k, 0, 2000)};
}

// Turns a (u, v) pair into the direction and speed the row shows, in the units the pair came in.
StormMotionRow motion_row(const char* label, const std::pair<double, double>& uv) {
  const auto [direction, speed] = vector_to_direction_speed(uv.first, uv.second);
  return {label, direction, speed};
}

// Potential temperature (K) 3 km above the surface, interpolated in ln p.
double theta_3km(const sondrix::profile::Profile& pr) {
  // The lookup fails when the pressure at that height is not finite, so that case is answered with
  // NaN before interpolating.
  const double p = pr.pres_at_height(pr.hght[pr.sfc] + 3000.0);
  return std::isfinite(p) ? pr.interp_by_pressure(pr.theta, p) : kNaN;
}

}  // namespace

TableData gather_table_data(const sondrix::profile::Profile& pr, const ComputedParams& params,
                            const std::array<bridge::EcapeParcelSummary, 3>& ecape) {
  // The sondrix table prefers these summaries over its own parcels, value by value.
  ComputedParams with_ecape = params;
  // The array order is fixed by NativeSounding::from_column: surface-based, mixed-layer,
  // most-unstable. Swapping two entries would put one parcel's numbers under another's label with
  // no error. The summaries go into a copy, so the caller's parameters stay as they were.
  with_ecape.sfc_ecape = external(ecape[0]);
  with_ecape.ml_ecape = external(ecape[1]);
  with_ecape.mu_ecape = external(ecape[2]);
  const auto d = sondrix::render::compositor::build_param_table(pr, with_ecape);

  TableData t{};
  t.parcels = d.parcels;  // surface-based, mixed-layer, most-unstable
  const char* parcel_labels[] = {"Surface", "Mixed-Layer", "Most-Unstable"};
  // Replaces the sondrix names with the sheet's own. The labels go by position, and the second
  // bound keeps the index within the three names.
  for (std::size_t i = 0; i < t.parcels.size() && i < 3; ++i) t.parcels[i].label = parcel_labels[i];

  // Shear rows and storm motions take the original params, since the replaced parcel summaries
  // concern the parcel rows.
  t.shear_rows = shear_rows(pr, params);

  // sondrix orders its lapse rates Sfc-LCL, 950-850, Sfc-3km, 3-6km, 700-500, 850-500.
  const auto lr = [&](std::size_t i) { return i < d.lapse_rates.size() ? d.lapse_rates[i].value : kNaN; };
  // The last two entries are swapped against the sondrix order: index 5, 850-500, comes before
  // index 4, 700-500. Labels and indices have to be changed together.
  t.lapse_rates = {{"Sfc-LCL", lr(0)},    {"950-850 mb", lr(1)}, {"Sfc-3km", lr(2)},
                   {"3km-6km", lr(3)},    {"850-500 mb", lr(5)}, {"700-500 mb", lr(4)}};

  t.storm_motions = {motion_row("Bunkers RM", params.bunkers_right), motion_row("Bunkers LM", params.bunkers_left),
                     motion_row("Corfidi Down", params.corfidi_downshear),
                     motion_row("Corfidi Up", params.corfidi_upshear)};

  t.pwat = d.pw_in;
  t.mean_mixr = d.mean_w;
  t.sfc_rh = d.sfc_rh;
  t.low_rh = d.low_rh;
  t.mid_rh = d.mid_rh;
  t.dgz_rh = d.dgz_rh;
  t.freezing = d.frz_lvl;
  t.wb_zero = d.wbz;
  t.mu_mpl = d.mu_mpl;
  t.theta_3km = theta_3km(pr);
  t.lcl_temp = d.lcl_temp;
  t.conv_t = d.conv_t;
  t.max_t = d.max_t;
  t.k_index = d.k_index;
  t.tot_tots = d.tot_tots;
  t.tei = d.tei;
  // TableData{} starts its numbers at zero, which would read as a real value. These four have no
  // source in the sondrix table and are set to missing instead.
  t.tehi = t.tts = t.sig_svr = t.lhp = kNaN;
  t.stp_cin = d.stp_cin;
  t.stp_fixed = d.stp_fixed;
  t.supercell = d.scp;
  t.ship = d.ship;
  t.dcp = d.dcp;
  t.wndg = d.wndg;
  t.dcape = d.dcape;
  t.down_t = d.dwn_t;
  t.mmp = d.mmp;
  t.esp = d.esp;
  t.wind_1km_dir = d.wind_1km_dir;
  t.wind_1km_spd = d.wind_1km_spd;
  t.wind_6km_dir = d.wind_6km_dir;
  t.wind_6km_spd = d.wind_6km_spd;
  return t;
}

}  // namespace ombrix_sounding::native_table
