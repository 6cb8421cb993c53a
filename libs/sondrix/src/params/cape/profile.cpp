// The parcel profile and its derived columns.
#include "sondrix/params/cape/profile.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "params/cape/internal.hpp"
#include "sondrix/params/cape/thermo.hpp"

namespace sondrix::params::cape {

namespace {

// Builds a parcel profile from four columns of equal length and interpolates any column against
// pressure. Creation derives virtual temperature, theta-e and wet bulb for the levels that have
// both temperature and dewpoint, and tests once whether the pressures never rise. Interpolation
// relies on that flag: a binary search when it holds, the linear scan of interp_log_pressure when
// it does not. Both routes finish in detail::interp_pair, so they share the same arithmetic.
bool never_rising(const std::vector<double>& pres) {
  for (std::size_t i = 0; i < pres.size(); ++i) {
    if (std::isnan(pres[i])) return false;
    if (i > 0 && pres[i] > pres[i - 1]) return false;
  }
  return true;
}

}  // namespace

Profile Profile::create(std::vector<double> pres, std::vector<double> hght, std::vector<double> tmpc,
                        std::vector<double> dwpc, std::size_t sfc) {
  const std::size_t n = pres.size();
  if (hght.size() != n) throw std::invalid_argument("parcel profile: hght and pres differ in length");
  if (tmpc.size() != n) throw std::invalid_argument("parcel profile: tmpc and pres differ in length");
  if (dwpc.size() != n) throw std::invalid_argument("parcel profile: dwpc and pres differ in length");

  Profile profile;
  profile.vtmp_.assign(n, kNaN);
  profile.thetae_.assign(n, kNaN);
  profile.wetbulb_.assign(n, kNaN);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = tmpc[i];
    const double td = dwpc[i];
    // The level keeps the NaN assigned above in all three derived columns, so they stay aligned
    // with pres by index.
    if (std::isnan(t) || std::isnan(td)) continue;
    profile.vtmp_[i] = virtual_temp(pres[i], t, td);
    // One LCL serves both theta-e and wet bulb; the latter follows the moist adiabat from it back
    // to the level's own pressure.
    const LclPoint l = lcl(pres[i], t, td);
    profile.thetae_[i] = thetae_from_lcl(l);
    profile.wetbulb_[i] = wetlift(l.pres, l.tmpc, pres[i]);
  }
  profile.lowest_ = kNaN;
  profile.highest_ = kNaN;
  for (const double p : pres) {
    if (!std::isfinite(p)) continue;
    profile.lowest_ = std::isnan(profile.lowest_) ? p : std::min(profile.lowest_, p);
    profile.highest_ = std::isnan(profile.highest_) ? p : std::max(profile.highest_, p);
  }
  // Has to run before pres is moved from.
  profile.sorted_ = never_rising(pres);
  profile.pres_ = std::move(pres);
  profile.hght_ = std::move(hght);
  profile.tmpc_ = std::move(tmpc);
  profile.dwpc_ = std::move(dwpc);
  profile.sfc_ = sfc;
  // For no levels, n - 1 would wrap around.
  profile.top_ = n == 0 ? 0 : n - 1;
  return profile;
}

double Profile::interp(std::span<const double> column, double p) const {
  const std::size_t n = pres_.size();
  if (!sorted_ || column.size() != n) return interp_log_pressure(pres_, column, p);
  if (std::isnan(p) || n < 1 || p > pres_[0] || p < pres_[n - 1]) return kNaN;
  if (n < 2) return kNaN;
  // With pressures never rising, the first pair from the bottom that brackets
  // p ends at the first level whose pressure is at most p (pair (0, 1) when
  // that is level 0 itself).
  const auto it = std::lower_bound(pres_.begin(), pres_.end(), p, [](double level, double target) { return level > target; });
  // With 1000, 900, 800 and p = 850 the search stops at index 2, giving pair (1, 2).
  const std::size_t i = std::max<std::size_t>(1, static_cast<std::size_t>(it - pres_.begin()));
  return detail::interp_pair(pres_, column, i, p);
}

}  // namespace sondrix::params::cape
