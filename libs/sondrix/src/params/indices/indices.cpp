// Stability and moisture indices.
#include "sondrix/params/indices.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "sondrix/profile/columns.hpp"

namespace sondrix::params::indices {

namespace {

// Computes stability and moisture indices from a sounding profile and returns nullopt when the
// data they need is missing. Most read columns at chosen pressures through interpolation, where a
// gap shows up as NaN; temp_lvl and thetae_diff walk the stored levels instead. The layer
// quantities sample in steps of one pressure unit from bottom to top, with the surface level's
// pressure as the default bottom. A bad sample voids precip_water but is merely left out of the
// means, and conv_t builds on mean_mixratio.
bool positive_finite(double p) { return std::isfinite(p) && p > 0.0; }

double at(const Profile& profile, const std::vector<double>& column, double p) {
  return profile.interp_by_pressure(column, p);
}

std::optional<double> finite_or_absent(double x) { return std::isfinite(x) ? std::optional<double>(x) : std::nullopt; }

// The step walk p_i = max(pbot - i, ptop), i = 0 .. ceil(pbot - ptop): the
// last sample sits on ptop. Nothing when the bounds are not finite or pbot
// is not above ptop.
template <typename Visit>
void step_walk(double pbot, double ptop, Visit&& visit) {
  if (!std::isfinite(pbot) || !std::isfinite(ptop) || pbot < ptop) return;
  const double n = std::ceil(pbot - ptop);
  // From 1000 to 997.5, n is 3 and the visits are 1000, 999, 998 and 997.5; max holds the last
  // step, 997, at ptop.
  for (double i = 0.0; i <= n; i += 1.0) visit(std::max(pbot - i, ptop));
}

double psfc(const Profile& profile) { return profile.pres[profile.sfc]; }

}  // namespace

// The bounds are pressures in pressure mode and heights above the surface level otherwise. Each
// branch fills in the other coordinate, because the depth needs heights while the virtual
// temperatures are looked up by pressure.
std::optional<double> lapse_rate(const Profile& profile, double lower, double upper, bool pressure_mode) {
  double z1, z2, p1, p2;
  if (pressure_mode) {
    const double ptop = profile.pres[profile.top];
    // top is the last level with a finite temperature, so a bound above it is refused even if
    // heights continue there.
    if (std::isfinite(ptop) && upper < ptop) return std::nullopt;
    z1 = at(profile, profile.hght, lower);
    z2 = at(profile, profile.hght, upper);
    if (!std::isfinite(z1) || !std::isfinite(z2)) return std::nullopt;
    p1 = lower;
    p2 = upper;
  } else {
    const double zsfc = profile.hght[profile.sfc];
    z1 = zsfc + lower;
    z2 = zsfc + upper;
    p1 = profile.pres_at_height(z1);
    p2 = profile.pres_at_height(z2);
    if (!std::isfinite(p1) || !std::isfinite(p2)) return std::nullopt;
  }
  const double tv1 = at(profile, profile.vtmp, p1);
  const double tv2 = at(profile, profile.vtmp, p2);
  if (!std::isfinite(tv1) || !std::isfinite(tv2)) return std::nullopt;
  // A layer this thin would divide by nearly zero.
  if (std::fabs(z2 - z1) < 1.0) return std::nullopt;
  // Cooling with height comes out positive, per 1000 units of height: 10 at the bottom and -16 at
  // 4000 higher give -1000 * -26 / 4000 = 6.5.
  return -1000.0 * (tv2 - tv1) / (z2 - z1);
}

std::optional<double> k_index(const Profile& profile) {
  const double t850 = at(profile, profile.tmpc, 850.0);
  const double t500 = at(profile, profile.tmpc, 500.0);
  const double td850 = at(profile, profile.dwpc, 850.0);
  const double t700 = at(profile, profile.tmpc, 700.0);
  const double td700 = at(profile, profile.dwpc, 700.0);
  // A missing value comes back as NaN and carries through the arithmetic, so this one test covers
  // all five lookups.
  return finite_or_absent((t850 - t500) + td850 - (t700 - td700));
}

std::optional<double> t_totals(const Profile& profile) {
  const double t850 = at(profile, profile.tmpc, 850.0);
  const double t500 = at(profile, profile.tmpc, 500.0);
  const double td850 = at(profile, profile.dwpc, 850.0);
  return finite_or_absent((td850 - t500) + (t850 - t500));
}

std::optional<double> precip_water(const Profile& profile, std::optional<double> pbot_opt,
                                   std::optional<double> ptop_opt) {
  const double pbot = pbot_opt.value_or(psfc(profile));
  const double ptop = ptop_opt.value_or(400.0);
  const double ptop_top = profile.pres[profile.top];
  // A sounding that ends early is integrated only to its own top: with the top level at 450 and
  // the default of 400, the sum stops at 450.
  const double ptop_eff = std::isfinite(ptop_top) && ptop_top > ptop ? ptop_top : ptop;
  // Written as a negation so that a NaN bound is rejected too.
  if (!(pbot > ptop_eff)) return std::nullopt;
  const double td0 = at(profile, profile.dwpc, pbot);
  if (!std::isfinite(td0) || !positive_finite(pbot)) return std::nullopt;
  double w_prev = profile::mixing_ratio(pbot, td0);
  if (!std::isfinite(w_prev)) return std::nullopt;
  double p_prev = pbot;
  double sum = 0.0;
  const double n = std::ceil(pbot - ptop_eff);
  for (double i = 1.0; i <= n; i += 1.0) {
    const double p = std::max(pbot - i, ptop_eff);
    const double td = at(profile, profile.dwpc, p);
    // One unusable sample ends the whole calculation, since skipping it would leave a hole in the
    // integral.
    if (!std::isfinite(td)) return std::nullopt;
    const double w = profile::mixing_ratio(p, td);
    if (!std::isfinite(w)) return std::nullopt;
    // Trapezoid rule. The width is measured rather than taken as 1 because the last step is
    // shorter when the depth is not a whole number.
    sum += (p_prev - p) * (w_prev + w) / 2.0;
    p_prev = p;
    w_prev = w;
    if (p <= ptop_eff) break;
  }
  return sum * 0.00040173;
}

std::optional<double> mean_mixratio(const Profile& profile, std::optional<double> pbot_opt,
                                    std::optional<double> ptop_opt) {
  const double pbot = pbot_opt.value_or(psfc(profile));
  const double ptop = ptop_opt.value_or(psfc(profile) - 100.0);
  if (!(pbot > ptop)) return std::nullopt;
  double sum = 0.0;
  std::uint32_t count = 0;
  step_walk(pbot, ptop, [&](double p) {
    const double td = at(profile, profile.dwpc, p);
    // Returning from the lambda skips this sample in both sum and count, so the mean covers only
    // the usable part of the layer.
    if (!std::isfinite(td) || !positive_finite(p)) return;
    const double w = profile::mixing_ratio(p, td);
    if (!std::isfinite(w)) return;
    sum += w;
    ++count;
  });
  if (count == 0) return std::nullopt;
  return sum / count;
}

std::optional<double> mean_relh(const Profile& profile, std::optional<double> pbot_opt,
                                std::optional<double> ptop_opt) {
  const double pbot = pbot_opt.value_or(psfc(profile));
  const double ptop = ptop_opt.value_or(psfc(profile) - 100.0);
  if (!(pbot > ptop)) return std::nullopt;
  double num = 0.0;
  double den = 0.0;
  step_walk(pbot, ptop, [&](double p) {
    const double t = at(profile, profile.tmpc, p);
    const double td = at(profile, profile.dwpc, p);
    if (!std::isfinite(t) || !std::isfinite(td)) return;
    const double es = profile::vapor_pressure(t);
    if (std::fabs(es) < 1e-10) return;
    // A dewpoint above the temperature would exceed 100, so the value is capped before it enters
    // the mean.
    const double rh = std::min(100.0 * profile::vapor_pressure(td) / es, 100.0);
    if (!std::isfinite(rh)) return;
    // Weighted by pressure, so lower samples count for more: 100 at 1000 and 50 at 500 give 125000
    // / 1500 = 83.3, not 75.
    num += p * rh;
    den += p;
  });
  if (den == 0.0) return std::nullopt;
  return num / den;
}

// Climbs from the surface until the saturation mixing ratio of the air's own temperature has
// dropped to the layer mean, then brings that temperature down dry-adiabatically to the surface
// pressure.
std::optional<double> conv_t(const Profile& profile) {
  const auto wm = mean_mixratio(profile);
  if (!wm) return std::nullopt;
  const double ps = psfc(profile);
  // Keeps the climb above a pressure of 100: a surface at 1000 gives n = 900 and a last sample at
  // 101.
  const double n = std::ceil(std::max(ps - 100.0, 0.0));
  if (!(n > 0.0)) return std::nullopt;
  for (double i = 0.0; i < n; i += 1.0) {
    const double p = ps - i;
    if (!positive_finite(p)) continue;
    const double t = at(profile, profile.tmpc, p);
    if (!std::isfinite(t)) continue;
    const double ws = profile::mixing_ratio(p, t);
    if (std::isfinite(ws) && ws <= *wm) {
      // The first power takes the temperature to 1000, the second from there to the surface
      // pressure; at ps = 1000 the second is 1.
      return (t + 273.15) * std::pow(1000.0 / p, profile::kKappa) * std::pow(ps / 1000.0, profile::kKappa) - 273.15;
    }
  }
  return std::nullopt;
}

std::optional<double> temp_lvl(const Profile& profile, double target, bool wetbulb) {
  const std::size_t n = profile.size();
  if (n < 2) return std::nullopt;
  const std::vector<double>& column = wetbulb ? profile.wetbulb : profile.tmpc;
  auto d = [&](std::size_t i) { return std::isfinite(column[i]) ? column[i] - target : std::nan(""); };
  bool above = false;
  bool below = false;
  // The target must be reached or spanned somewhere. An exact match sets both flags, and a missing
  // value sets neither because NaN fails both comparisons.
  for (std::size_t i = 0; i < n; ++i) {
    const double di = d(i);
    if (di >= 0.0) above = true;
    if (di <= 0.0) below = true;
  }
  if (!above || !below) return std::nullopt;
  // From the bottom, the first level that has the value or pair that
  // crosses it: a match aloft never beats a lower crossing.
  for (std::size_t i = 0; i < n; ++i) {
    const double di = d(i);
    if (std::isfinite(di) && std::fabs(di) < 1e-10) return profile.pres[i];
    if (i + 1 == n) break;
    const double dn = d(i + 1);
    // Only a strict change of sign counts. A match at the upper level makes the product zero and
    // is returned by the exact test on the next pass.
    if (!std::isfinite(di) || !std::isfinite(dn) || !(di * dn < 0.0)) continue;
    if (std::fabs(column[i + 1] - column[i]) < 1e-12) return profile.pres[i];
    // Linear in the logarithm of pressure: for target 0 between 4 at 850 and -4 at 750 the
    // fraction is 0.5 and the result about 798.4, the geometric mean.
    return std::exp(std::log(profile.pres[i]) +
                    (target - column[i]) / (column[i + 1] - column[i]) *
                        (std::log(profile.pres[i + 1]) - std::log(profile.pres[i])));
  }
  return std::nullopt;
}

std::optional<double> thetae_diff(const Profile& profile) {
  const double z_top = profile.hght[profile.sfc] + 3000.0;
  double max_te = -std::numeric_limits<double>::infinity(), max_p = 0.0;
  double min_te = std::numeric_limits<double>::infinity(), min_p = 0.0;
  bool any = false;
  for (std::size_t i = 0; i < profile.size(); ++i) {
    const double z = profile.hght[i];
    // A level without a height ends the scan instead of being skipped.
    if (!std::isfinite(z) || z > z_top) break;
    const double t = profile.tmpc[i];
    const double td = profile.dwpc[i];
    const double p = profile.pres[i];
    if (!std::isfinite(t) || !std::isfinite(td) || !positive_finite(p)) continue;
    const double te = profile::thetae(p, t, td);
    if (!std::isfinite(te)) continue;
    any = true;
    if (te > max_te) {
      max_te = te;
      max_p = p;
    }
    if (te < min_te) {
      min_te = te;
      min_p = p;
    }
  }
  if (!any) return std::nullopt;
  // The difference counts only when the maximum lies below the minimum: 340 at 950 and 325 at 700
  // give 15, the reverse gives 0. A single usable level also gives 0.
  return max_p > min_p ? max_te - min_te : 0.0;
}

}  // namespace sondrix::params::indices
