// One pass over a sounding that computes every parameter the sheet shows.
#include <cmath>
#include <limits>
#include <tuple>

#include "sondrix/params/cape.hpp"
#include "sondrix/params/composites.hpp"
#include "sondrix/params/indices.hpp"
#include "sondrix/profile/columns.hpp"
#include "sondrix/render/compositor.hpp"
#include "sondrix/watch_type.hpp"
#include "sondrix/winds/winds.hpp"

namespace sondrix::render::compositor {

namespace {

namespace cape = params::cape;
namespace indices = params::indices;
using profile::Profile;
using params::composites::scp_shear_term;
using params::composites::stp_cin_term;
using params::composites::stp_lcl_term;
using params::composites::stp_shear_term;

// NaN marks a missing value in the plain double fields. Arithmetic on it stays NaN, so the finite
// checks in composites() stop it there.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr Pair kMissingPair{kNaN, kNaN};
constexpr double kKnotToMs = 0.514444;

// Composites treat a value as usable when finite and not within 1 of -9999.
bool usable(double x) { return std::isfinite(x) && std::fabs(x + 9999.0) > 1.0; }

double magnitude(const Pair& w) { return std::sqrt(w.first * w.first + w.second * w.second); }

// Takes a result that tests true on success. A failure becomes two NaNs and its error is dropped,
// so later code sees a missing wind, not a reason.
template <typename R>
Pair pair_or_missing(const R& r) {
  return r ? Pair(r.value()) : kMissingPair;
}

std::optional<double> present(double x) { return std::isfinite(x) ? std::optional<double>(x) : std::nullopt; }

// Height above the surface of the pressure p; the surface pressure itself is
// exactly 0 (not the rounding of a log-pressure interpolation).
double height_agl(const Profile& profile, double p) {
  // The match is exact, so it catches a pressure copied from the surface level but not one
  // computed close to it.
  if (p == profile.pres[profile.sfc]) return 0.0;
  return profile.interp_by_pressure(profile.hght, p) - profile.hght[profile.sfc];
}

// Lifts the surface, mixed-layer and most unstable parcels from one shared input profile.
// composites() and hazard_inputs() read the results, so this runs before them.
void parcels(const Profile& profile, ComputedParams& out) {
  const cape::Profile pp = cape::Profile::create(profile.pres, profile.hght, profile.tmpc, profile.dwpc, profile.sfc);
  out.sfc_parcel = cape::parcelx(pp, cape::define_parcel(pp, cape::ParcelKind::surface()));
  out.ml_parcel = cape::parcelx(pp, cape::define_parcel(pp, cape::ParcelKind::mixed_layer(100.0)));
  out.mu_parcel = cape::parcelx(pp, cape::define_parcel(pp, cape::ParcelKind::most_unstable(300.0)));
  out.dcape = cape::dcape(pp);
  // Takes the most unstable parcel as input, so it has to follow the line that fills mu_parcel.
  std::tie(out.eff_inflow_bottom, out.eff_inflow_top) = cape::effective_inflow_layer(pp, out.mu_parcel, 100.0, -250.0);
}

// Fills the wind fields. Storm motion comes first because the helicity and the critical angle
// below are measured relative to the right mover.
void kinematics(const Profile& profile, ComputedParams& out) {
  if (const auto b = winds::non_parcel_bunkers_motion(profile)) {
    out.bunkers_right = b.value().first;
    out.bunkers_left = b.value().second;
  } else {
    // With no storm motion, ru and rv below are NaN and are passed on as such.
    out.bunkers_right = out.bunkers_left = kMissingPair;
  }
  if (const auto c = winds::corfidi_mcs_motion(profile)) {
    out.corfidi_upshear = c.value().first;
    out.corfidi_downshear = c.value().second;
  } else {
    out.corfidi_upshear = out.corfidi_downshear = kMissingPair;
  }
  const double ru = out.bunkers_right.first;
  const double rv = out.bunkers_right.second;
  // Writes total, positive and negative helicity through the references for the layer from the
  // ground to upper. A failure sets the three to NaN together, so no value from a partial result
  // remains and composites() skips the indices that need it.
  auto srh = [&](double upper, double& total, double& pos, double& neg) {
    if (const auto h = winds::helicity(profile, false, 0.0, upper, ru, rv, -1.0)) {
      total = h.value().total;
      pos = h.value().positive;
      neg = h.value().negative;
    } else {
      total = pos = neg = kNaN;
    }
  };
  srh(1000.0, out.srh_0_1km, out.srh_0_1km_pos, out.srh_0_1km_neg);
  srh(3000.0, out.srh_0_3km, out.srh_0_3km_pos, out.srh_0_3km_neg);

  const double psfc = profile.pres[profile.sfc];
  const double zsfc = profile.hght[profile.sfc];
  // pres_at_height takes heights on the scale of hght, not above ground, so the surface height is
  // added: with the surface at 300 m, the 6 km level is looked up at 6300 m.
  const double p1 = profile.pres_at_height(zsfc + 1000.0);
  const double p3 = profile.pres_at_height(zsfc + 3000.0);
  const double p6 = profile.pres_at_height(zsfc + 6000.0);
  const double p8 = profile.pres_at_height(zsfc + 8000.0);
  out.shear_0_1km = pair_or_missing(winds::wind_shear(profile, psfc, p1));
  out.shear_0_3km = pair_or_missing(winds::wind_shear(profile, psfc, p3));
  out.shear_0_6km = pair_or_missing(winds::wind_shear(profile, psfc, p6));
  out.shear_0_8km = pair_or_missing(winds::wind_shear(profile, psfc, p8));
  // The last two arguments are the storm motion. Zeros give the ground-relative mean wind, while
  // hazard_inputs() passes the right mover to get a storm-relative one.
  out.mean_wind_0_6km = pair_or_missing(winds::mean_wind(profile, psfc, p6, -1.0, 0.0, 0.0));

  // Returns direction and speed, not the u and v components that the shear and mean wind pairs
  // hold. A height without a finite pressure gives the missing pair.
  auto wind_at = [&](double p) {
    if (!std::isfinite(p)) return kMissingPair;
    const auto [u, v] = profile.interp_wind(p);
    return profile::direction_speed(u, v);
  };
  out.wind_1km = wind_at(p1);
  out.wind_6km = wind_at(p6);
  const auto angle = winds::critical_angle(profile, ru, rv);
  out.critical_angle = angle ? angle.value() : kNaN;
}

// Uses the profile alone, but must run before composites(), which reads the 700-500 lapse rate and
// the freezing level from here.
void thermodynamics(const Profile& profile, ComputedParams& out) {
  const double psfc = profile.pres[profile.sfc];
  const double zsfc = profile.hght[profile.sfc];
  out.k_index = indices::k_index(profile);
  out.total_totals = indices::t_totals(profile);
  const double t850 = profile.interp_by_pressure(profile.tmpc, 850.0);
  const double t500 = profile.interp_by_pressure(profile.tmpc, 500.0);
  const double td850 = profile.interp_by_pressure(profile.dwpc, 850.0);
  // Both temperatures must be finite, otherwise the total is empty. With 15 C at 850 hPa and -12 C
  // at 500 hPa it is 27; a dewpoint of 10 C at 850 hPa makes the cross total below 22.
  out.vertical_totals = std::isfinite(t850) && std::isfinite(t500) ? present(t850 - t500) : std::nullopt;
  out.cross_totals = std::isfinite(td850) && std::isfinite(t500) ? present(td850 - t500) : std::nullopt;
  out.precip_water = indices::precip_water(profile);
  out.conv_temp = indices::conv_t(profile);
  // The pressure ratio applies to absolute temperature, hence the step to kelvin and back. With a
  // surface pressure of 1000 hPa and 20 C at 900 hPa, 295.15 K is brought down to about 304.2 K,
  // or 31 C. Without a finite t, max_temp keeps its initial value.
  const double t = profile.interp_by_pressure(profile.tmpc, psfc - 100.0);
  if (std::isfinite(t)) {
    // Mixed down from 100 hPa above the surface, 2 K warmer.
    out.max_temp = (t + 273.15 + 2.0) * std::pow(psfc / (psfc - 100.0), profile::kKappa) - 273.15;
  }
  // The last argument tells how the bounds are read: false for metres above ground, true for
  // pressures in hPa.
  out.lapse_rate_0_3km = indices::lapse_rate(profile, 0.0, 3000.0, false);
  out.lapse_rate_3_6km = indices::lapse_rate(profile, 3000.0, 6000.0, false);
  out.lapse_rate_700_500 = indices::lapse_rate(profile, 700.0, 500.0, true);
  out.lapse_rate_850_500 = indices::lapse_rate(profile, 850.0, 500.0, true);
  // Finds the pressure where the temperature, or the wet-bulb temperature, is 0 C and turns it
  // into a height above ground. No such level gives an empty optional.
  auto level_agl = [&](bool wetbulb) -> std::optional<double> {
    const auto p = indices::temp_lvl(profile, 0.0, wetbulb);
    if (!p) return std::nullopt;
    return profile.interp_by_pressure(profile.hght, *p) - zsfc;
  };
  out.freezing_level_agl = level_agl(false);
  out.wetbulb_zero_agl = level_agl(true);
  out.thetae_diff = indices::thetae_diff(profile);
  out.mean_mixratio = indices::mean_mixratio(profile);
  out.low_rh = indices::mean_relh(profile);
  out.mid_rh = indices::mean_relh(profile, 700.0, 500.0);
}

// Builds the indices from fields the three earlier steps stored in out. An index whose inputs are
// not usable is left empty. Those that need the 0-6 km shear sit inside the first block, while EHI
// does not need it and stands apart.
void composites(const Profile& profile, ComputedParams& out) {
  const double du = out.shear_0_6km.first;
  const double dv = out.shear_0_6km.second;
  if (usable(du) && usable(dv)) {
    // The shear terms take m/s while the stored wind is in knots: 40 kt becomes about 20.6 m/s.
    const double shr6 = std::sqrt(du * du + dv * dv) * kKnotToMs;  // m/s
    const auto& sb = out.sfc_parcel;
    if (usable(sb.cape) && usable(sb.lcl_hght_agl) && usable(out.srh_0_1km) && shr6 + 9999.0 > 1.0) {
      // The factors are scaled to reference values: CAPE 3000 and helicity 300 give 2 x 2 = 4 when
      // both terms are 1. There is no floor, so negative helicity gives a negative result, unlike
      // stp_cin below.
      out.stp_fixed = (sb.cape / 1500.0) * stp_lcl_term(sb.lcl_hght_agl) * (out.srh_0_1km / 150.0) * stp_shear_term(shr6);
    }
    const auto& ml = out.ml_parcel;
    if (usable(ml.cape) && usable(out.srh_0_1km) && shr6 + 9999.0 > 1.0 && usable(ml.lcl_hght_agl) && usable(ml.cin)) {
      // Uses the mixed-layer parcel and adds a CIN term. CAPE 3000 and helicity 225 give 2 x 1.5 =
      // 3 when the terms are 1; negative helicity is raised to 0.
      out.stp_cin = std::max((out.srh_0_1km / 150.0) * (ml.cape / 1500.0) * stp_shear_term(shr6) *
                                 stp_lcl_term(ml.lcl_hght_agl) * stp_cin_term(ml.cin),
                             0.0);
    }
    const auto& mu = out.mu_parcel;
    if (usable(mu.cape) && usable(out.srh_0_3km) && shr6 + 9999.0 > 1.0) {
      // Pairs the most unstable CAPE with the 0-3 km helicity: 2000 and 150 give 2 x 3 = 6 before
      // the shear term.
      out.scp = (mu.cape / 1000.0) * (out.srh_0_3km / 50.0) * scp_shear_term(shr6);
    }
    if (out.lapse_rate_700_500) {
      const double p = mu.lpl_pres;
      const double td = mu.lpl_dwpc;
      // The mixing ratio needs a positive pressure and a finite dewpoint at the parcel's starting
      // level. Otherwise NaN goes into ship(), as it does for a missing freezing level.
      const double w = std::isfinite(p) && p > 0.0 && std::isfinite(td) ? profile::mixing_ratio(p, td) : kNaN;
      const double t500 = profile.interp_by_pressure(profile.tmpc, 500.0);
      out.ship = params::composites::ship(mu.cape, w, *out.lapse_rate_700_500, t500, shr6,
                                          out.freezing_level_agl.value_or(kNaN));
    }
  }
  const double sbcape = out.sfc_parcel.cape;
  if (std::isfinite(sbcape)) {
    // CAPE 2000 and helicity 160 give 320000 / 160000 = 2.
    if (usable(sbcape) && usable(out.srh_0_1km)) out.ehi_0_1km = sbcape * out.srh_0_1km / 160000.0;
    if (usable(sbcape) && usable(out.srh_0_3km)) out.ehi_0_3km = sbcape * out.srh_0_3km / 160000.0;
  }
}

// The classifier's inputs. Three of them are filled here with what their
// names mean (the inflow base as a height above ground, the helicity of the
// effective inflow layer, the 4-6 km storm-relative wind) so a loaded-gun
// sounding can reach the tornado categories.
watch_type::HazardInputs hazard_inputs(const Profile& profile, const ComputedParams& out) {
  const double zsfc = profile.hght[profile.sfc];
  const auto [ru, rv] = out.bunkers_right;
  double sr_wind_4_6km = kNaN;
  const double p4 = profile.pres_at_height(zsfc + 4000.0);
  const double p6 = profile.pres_at_height(zsfc + 6000.0);
  // Passing ru and rv as storm motion makes this the storm-relative wind, of which the speed is
  // kept. A failure leaves NaN.
  if (const auto w = winds::mean_wind(profile, p4, p6, -1.0, ru, rv)) sr_wind_4_6km = magnitude(w.value());
  // For an inflow layer that starts at the surface this is exactly 0, and the same number serves
  // as the lower helicity bound and as the classifier's inflow base.
  const double inflow_base = height_agl(profile, out.eff_inflow_bottom);
  double srh_effective = kNaN;
  const double inflow_top = height_agl(profile, out.eff_inflow_top);
  if (const auto h = winds::helicity(profile, false, inflow_base, inflow_top, ru, rv, -1.0)) {
    srh_effective = h.value().total;
  }
  watch_type::HazardInputs in{};
  in.precip_type = "";
  // Absent composites, like the absent low-level lapse rate, go in as 0, whereas absent humidity
  // goes in as NaN. stp_effective carries the mixed-layer value built on 0-1 km helicity.
  in.stp_effective = out.stp_cin.value_or(0.0);
  in.stp_fixed_layer = out.stp_fixed.value_or(0.0);
  in.sr_wind_4_6km = sr_wind_4_6km;
  in.srh_effective = srh_effective;
  in.srh_0_1km = out.srh_0_1km;
  // Passed on in knots; the conversion to m/s is applied just inside composites().
  in.shear_0_8km = magnitude(out.shear_0_8km);
  in.lapse_rate_low = out.lapse_rate_0_3km.value_or(0.0);
  in.sb_lcl_hght = out.sfc_parcel.lcl_hght_agl;
  in.ml_lcl_hght = out.ml_parcel.lcl_hght_agl;
  in.ml_cin = out.ml_parcel.cin;
  in.mu_cin = out.mu_parcel.cin;
  in.inflow_base = inflow_base;
  in.scp = out.scp.value_or(0.0);
  in.ship_value = out.ship.value_or(0.0);
  in.sig_severe = 0.0;
  in.mmp = 0.0;
  in.wndg = 0.0;
  in.dcape_input = out.dcape.dcape_value;
  in.rh_low = out.low_rh.value_or(kNaN);
  in.rh_mid = out.mid_rh.value_or(kNaN);
  in.upshear_speed = magnitude(out.corfidi_upshear);
  in.sfc_tmpc = profile.tmpc[profile.sfc];
  in.sfc_dwpc = profile.dwpc[profile.sfc];
  in.sfc_wspd = profile.wspd[profile.sfc];
  in.pw_flag = 0;
  return in;
}

}  // namespace

// The order is fixed by the data: composites() reads what the three calls before it wrote, and
// hazard_inputs() reads the composites. Moving a step up would make it read initial values.
ComputedParams compute_all_params(const Profile& profile) {
  ComputedParams out{};
  parcels(profile, out);
  kinematics(profile, out);
  thermodynamics(profile, out);
  composites(profile, out);
  const auto list = watch_type::possible_watch(hazard_inputs(profile, out));
  // The first entry of the list becomes the one type shown on the sheet; an empty list means no
  // watch.
  out.hazard_type = list.empty() ? WatchType::NoWatch : list.front();
  // NaN in the eight fields marks ECAPE as missing for the three parcels, which a zero would not.
  const ExternalEcapeSummary none{kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN};
  out.sfc_ecape = out.ml_ecape = out.mu_ecape = none;
  return out;
}

}  // namespace sondrix::render::compositor
