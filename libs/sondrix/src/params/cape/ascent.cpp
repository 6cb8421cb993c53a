// The two pieces of a parcel's ascent that parcelx and the fast CAPE share:
// the dry walk below the LCL and the range of levels of the moist ascent.
#include <cmath>

#include "params/cape/internal.hpp"

namespace sondrix::params::cape::detail {

double cin_below_lcl(const Profile& profile, double pb, const LclPoint& lcl_point, double w_lpl) {
  // Below the LCL the parcel keeps its potential temperature and mixing ratio.
  const double theta_p = (lcl_point.tmpc + kKelvin) * std::pow(1000.0 / lcl_point.pres, kR) - kKelvin;
  double totn = 0.0;
  double z_prev = kNaN;
  double d_prev = kNaN;
  for_each_sample(profile, pb, lcl_point.pres - 1.0, [&](double pp) {
    const double z = profile.interp(profile.hght(), pp);
    const double theta_e = std::pow(1000.0 / pp, kR) * (profile.interp(profile.tmpc(), pp) + kKelvin) - kKelvin;
    const double td_e = profile.interp(profile.dwpc(), pp);
    const double tve = std::isnan(td_e) ? theta_e : virtual_from_mixing_ratio(theta_e, 0.001 * mixing_ratio(pp, td_e));
    const double tm = temp_at_mixing_ratio(w_lpl, pp);
    const double tvp = virtual_from_mixing_ratio(theta_p, 0.001 * mixing_ratio(pp, tm));
    const double d = (tvp - tve) / (tve + kKelvin);
    if (!std::isnan(z_prev) && !std::isnan(d_prev) && !std::isnan(z)) {
      const double e = (z - z_prev) * (d_prev + d) * kGravity * 0.5;
      if (e < 0.0) totn += e;  // only the inhibition counts here
    }
    z_prev = z;
    d_prev = d;
  });
  return totn;
}

std::optional<LiftBounds> begin_lift(const Profile& profile, double p, double t, double td,
                                     std::optional<double> pbot, std::optional<double> ptop, double& lpl_pres,
                                     double& lpl_tmpc, double& lpl_dwpc) {
  const std::size_t sfc = profile.sfc();
  if (profile.size() < 2 || sfc >= profile.size()) return std::nullopt;
  lpl_pres = p;
  lpl_tmpc = t;
  lpl_dwpc = td;
  const auto pres = profile.pres();
  const double bottom = pbot.value_or(pres[sfc]);
  return LiftBounds{bottom <= p ? bottom : p, ptop.value_or(pres[profile.top()])};
}

std::optional<AscentRange> ascent_range(const Profile& profile, double pm, double ptop) {
  const auto pres = profile.pres();
  std::optional<std::size_t> lptr;
  for (std::size_t i = 0; i < pres.size(); ++i) {
    if (pres[i] < pm) {
      lptr = i;
      break;
    }
  }
  if (!lptr) return std::nullopt;
  std::size_t uptr = profile.top();
  for (std::size_t j = pres.size(); j-- > 0;) {
    if (pres[j] > ptop) {
      uptr = j;
      break;
    }
  }
  return AscentRange{*lptr, uptr};
}

}  // namespace sondrix::params::cape::detail
