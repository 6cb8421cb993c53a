// Lookups in a sounding and the parcel choices built on them: interpolation at
// a pressure, the mixed-layer and most-unstable parcels, the lifted index.
#include "aero_math/constants.hpp"
#include "aero_math/error.hpp"
#include "aero_math/thermo.hpp"
#include "cape_cin_column.hpp"

#include <cmath>
#include <limits>

namespace aero_math::thermo {

namespace c = constants;

namespace {
// The lookups' answer for an empty profile; callers have to test it with isnan, since NaN equals
// nothing, itself included.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// 0.5^kappa: the dry adiabat's factor from 1000 to 500 hPa.
constexpr double kDryFactor500 = 0.820335356007638;
}  // namespace

// Takes the first adjacent pair that brackets the target, with pressure falling along the index,
// and interpolates linearly in ln p. A NaN level fails the bracket test, so pairs touching it are
// skipped.
std::pair<double, double> get_env_at_pres(Slice p, Slice t, Slice td, double target) {
  checks::same_lengths("get_env_at_pres", {p, t, td});
  if (p.empty()) return {kNaN, kNaN};
  for (std::size_t i = 1; i < p.size(); ++i) {
    if (!(p[i - 1] >= target && target >= p[i])) continue;
    const double ln_lo = std::log(p[i - 1]);
    const double ln_hi = std::log(p[i]);
    // Two levels at the same pressure would make the division below 0/0; the lower index wins.
    if (ln_lo == ln_hi) return {t[i - 1], td[i - 1]};
    // For 500 hPa between 550 and 450, f = ln(500/550) / ln(450/550) = 0.475, not the 0.5 of a
    // linear pressure scale.
    const double f = (std::log(target) - ln_lo) / (ln_hi - ln_lo);
    return {t[i - 1] + f * (t[i] - t[i - 1]), td[i - 1] + f * (td[i] - td[i - 1])};
  }
  return {t.back(), td.back()};
}

// Linear in pressure, unlike the ln p of get_env_at_pres, and held at the end heights when the
// target lies outside the profile.
double get_height_at_pres(Slice p, Slice z, double target) {
  checks::same_lengths("get_height_at_pres", {p, z});
  if (p.empty()) return kNaN;
  for (std::size_t i = 0; i + 1 < p.size(); ++i) {
    if (!(p[i] >= target && target >= p[i + 1])) continue;
    if (p[i] == p[i + 1]) return z[i];
    return z[i] + (target - p[i]) * (z[i + 1] - z[i]) / (p[i + 1] - p[i]);
  }
  if (target > p.front()) return z.front();
  if (target < p.back()) return z.back();
  // A NaN target fails every comparison above and ends here.
  return kNaN;
}

Parcel get_mixed_layer_parcel(Slice p, Slice t, Slice td, double depth) {
  checks::same_lengths("get_mixed_layer_parcel", {p, t, td}, true);
  const double p0 = p[0];
  const double top = p0 - depth;
  const auto [t_top, td_top] = get_env_at_pres(p, t, td, top);
  double theta_sum = potential_temperature(p0, t[0]) + potential_temperature(top, t_top);
  double dewpoint_sum = td[0] + td_top;
  double pressure_sum = p0 + top;
  // The two ends count once each. With levels every 25 hPa from 1000 and a depth of 100, the three
  // interior levels bring the weight to 8 and mean_p to 7600 / 8 = 950; a level exactly at the top
  // is left to the end term by the strict test.
  double weight = 2.0;
  // Interior levels count twice: a trapezoid over level index, not pressure.
  for (std::size_t i = 1; i < p.size() && p[i] > top; ++i) {
    theta_sum += 2.0 * potential_temperature(p[i], t[i]);
    dewpoint_sum += 2.0 * td[i];
    pressure_sum += 2.0 * p[i];
    weight += 2.0;
  }
  const double mean_theta = theta_sum / weight;
  const double mean_td = dewpoint_sum / weight;
  const double mean_p = pressure_sum / weight;
  // Brings the mean potential temperature, in kelvin, back down the dry adiabat to the starting
  // pressure.
  const double parcel_t = mean_theta * std::pow(p0 / 1000.0, c::kappa) - c::zero_celsius_k;
  // The moisture is the mixing ratio of the mean dewpoint at the mean pressure, turned back into a
  // dewpoint at p0.
  const double parcel_td = temperature_at_mixing_ratio(mixing_ratio(mean_p, mean_td), p0);
  return {p0, parcel_t, parcel_td};
}

// Reads p[0] unchecked, so the caller must rule out an empty profile. The strict comparison keeps
// the lowest of equal levels and passes over a NaN theta-e; if nothing beats the start value,
// level 0 is returned.
std::size_t detail::most_unstable_level(Slice p, Slice t, Slice td, double depth) {
  const double bottom = p[0] - depth;
  double best = -999.0;
  std::size_t best_index = 0;
  for (std::size_t i = 0; i < p.size() && p[i] >= bottom; ++i) {
    const double thetae = equivalent_potential_temperature(p[i], t[i], td[i]);
    if (thetae > best) {
      best = thetae;
      best_index = i;
    }
  }
  return best_index;
}

Parcel get_most_unstable_parcel(Slice p, Slice t, Slice td, double depth) {
  checks::same_lengths("get_most_unstable_parcel", {p, t, td}, true);
  const std::size_t level = detail::most_unstable_level(p, t, td, depth);
  return {p[level], t[level], td[level]};
}

// Environment minus parcel at 500 hPa, so a negative result means the lifted parcel is the warmer.
double lifted_index(Slice p, Slice t, Slice td) {
  checks::same_lengths("lifted_index", {p, t, td}, true);
  const double theta = potential_temperature(p[0], t[0]);
  const double t_lcl = lcl_temperature(t[0], td[0]);
  const double p_lcl = lcl_pressure(p[0], t[0], t_lcl);
  // A parcel whose condensation level is at or above 500 hPa is still dry there: theta of 300 K
  // gives 246.1 K. Otherwise it follows the moist adiabat through its condensation point.
  const double parcel_500 = p_lcl <= 500.0 ? theta * kDryFactor500 - c::zero_celsius_k
                                           : satlift(500.0, moist_adiabat_label(t_lcl, p_lcl));
  return get_env_at_pres(p, t, td, 500.0).first - parcel_500;
}

}  // namespace aero_math::thermo
