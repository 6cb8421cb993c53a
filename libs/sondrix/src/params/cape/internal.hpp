#pragma once
// Steps shared by the parcel routines of this module (not part of its interface).

#include <cmath>
#include <cstddef>
#include <optional>
#include <span>

#include "sondrix/params/cape/profile.hpp"
#include "sondrix/params/cape/thermo.hpp"

namespace sondrix::params::cape::detail {

// Value at p between levels i-1 and i (which bracket p), linear in ln p.
double interp_pair(std::span<const double> pres, std::span<const double> column, std::size_t i, double p);

// Energy (J/kg) of the layer between points 1 and 2 of heights z, parcel
// virtual temperatures tvp and environment virtual temperatures tve: the
// trapezoid of the buoyancy in height.
inline double layer_energy(double z1, double tvp1, double tve1, double z2, double tvp2, double tve2) {
  return (z2 - z1) * ((tvp1 - tve1) / (tve1 + kKelvin) + (tvp2 - tve2) / (tve2 + kKelvin)) * kGravity * 0.5;
}


// Visits p = pbot, pbot-1, pbot-2, ... while p >= ptop: the layer searches'
// 1 hPa samples. Nothing when either bound is not finite, pbot < ptop, or the
// profile has fewer than two levels; samples outside the profile's pressures
// are passed over (they could not be interpolated), so the walk is bounded by
// the profile, not by the caller's numbers.
template <typename Visit>
void for_each_sample(const Profile& profile, double pbot, double ptop, Visit&& visit) {
  if (profile.size() < 2 || !std::isfinite(pbot) || !std::isfinite(ptop) || pbot < ptop) return;
  const std::span<const double> pres = profile.pres();
  // No pressure outside the finite pressures, above pres[0] or below
  // pres[top] can be interpolated: start and stop the walk inside them.
  double upper = profile.highest_pressure();
  double lower = profile.lowest_pressure();
  if (std::isnan(upper)) return;
  if (!std::isnan(pres[0])) upper = std::fmin(upper, pres[0]);
  if (!std::isnan(pres[profile.top()])) lower = std::fmax(lower, pres[profile.top()]);
  // Beyond 2^53 the 1 hPa steps themselves vanish in rounding.
  if (pbot - upper > 9.0e15) return;
  const double first = pbot > upper ? std::ceil(pbot - upper) : 0.0;
  for (double k = first;; k += 1.0) {
    const double p = pbot - k;
    if (p < ptop || p < lower) break;
    visit(p);
  }
}

// The start every lift shares: the parcel's own values written into r, the
// bottom pb (pbot, never below the parcel) and ptop resolved from their
// defaults (surface and top pressures). nullopt when the profile has fewer
// than two levels or no surface level; r then stays all NaN.
struct LiftBounds {
  double pb;
  double ptop;
};
std::optional<LiftBounds> begin_lift(const Profile& profile, double p, double t, double td,
                                     std::optional<double> pbot, std::optional<double> ptop, double& lpl_pres,
                                     double& lpl_tmpc, double& lpl_dwpc);

// Below the LCL: the negative energy (<= 0) of the dry ascent from pb up to
// p_lcl - 1 in 1 hPa steps, with parcel and environment as virtual potential
// temperatures. w_lpl: the parcel's mixing ratio (g/kg).
double cin_below_lcl(const Profile& profile, double pb, const LclPoint& lcl_point, double w_lpl);

// First index whose pressure is below pm (nullopt: none), and the highest
// index whose pressure is above ptop (top when none): the moist ascent's range.
struct AscentRange {
  std::size_t lptr;
  std::size_t uptr;
};
std::optional<AscentRange> ascent_range(const Profile& profile, double pm, double ptop);

}  // namespace sondrix::params::cape::detail
