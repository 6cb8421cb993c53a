// Downdraft CAPE: a saturated parcel from the middle of the lowest-theta-e
// 100 hPa layer of the lowest 400 hPa, lowered to the surface along its
// saturated adiabat.
#include <algorithm>
#include <cmath>
#include <vector>

#include "params/cape/internal.hpp"
#include "sondrix/params/cape/parcel.hpp"
#include "sondrix/params/cape/thermo.hpp"

namespace sondrix::params::cape {

namespace {

// Mean equivalent potential temperature of the 1 hPa samples from p up to p - 100.
double mean_thetae_above(const Profile& profile, double p) {
  double sum = 0.0;
  int count = 0;
  detail::for_each_sample(profile, p, p - 100.0, [&](double pp) {
    const double t = profile.interp(profile.tmpc(), pp);
    const double td = profile.interp(profile.dwpc(), pp);
    if (std::isnan(t) || std::isnan(td)) return;
    sum += thetae(pp, t, td);
    ++count;
  });
  return count == 0 ? kNaN : sum / count;
}

}  // namespace

DcapeResult dcape(const Profile& profile) {
  DcapeResult result;
  const std::size_t sfc = profile.sfc();
  if (sfc >= profile.size()) return result;
  const auto pres = profile.pres();
  const double psfc = pres[sfc];

  std::vector<std::size_t> valid;
  for (std::size_t i = 0; i < profile.size(); ++i) {
    if (!std::isnan(profile.thetae()[i]) && !std::isnan(pres[i])) valid.push_back(i);
  }

  // The source: the middle of the candidate layer with the lowest mean
  // theta-e (the lowest of equal minima).
  double best = 1000.0;
  double src = -999.0;
  for (const std::size_t c : valid) {
    if (!(pres[c] >= psfc - 400.0)) continue;
    const double mean = mean_thetae_above(profile, pres[c]);
    if (!std::isnan(mean) && mean < best) {
      best = mean;
      src = pres[c] - 50.0;
    }
  }
  if (src < 0.0) return result;

  std::size_t u = 0;
  bool found = false;
  for (const std::size_t i : valid) {
    if (pres[i] >= src) {
      u = i;
      found = true;
    }
  }
  if (!found) return result;

  const double t_src = profile.interp(profile.tmpc(), src);
  const double td_src = profile.interp(profile.dwpc(), src);
  // Without air at the source there is no downdraft to lower.
  if (std::isnan(t_src) || std::isnan(td_src)) return result;
  const LclPoint l = lcl(src, t_src, td_src);
  double pe1 = src;
  double tp1 = wetlift(l.pres, l.tmpc, src);  // the source's wet-bulb temperature
  double te1 = t_src;
  double h1 = profile.interp(profile.hght(), src);
  result.trace_tmpc.push_back(tp1);
  result.trace_pres.push_back(src);

  double total = 0.0;
  const auto tmpc = profile.tmpc();
  const auto hght = profile.hght();
  for (std::size_t j = u; j-- > sfc;) {
    if (std::isnan(pres[j]) || std::isnan(tmpc[j])) continue;
    const double tp2 = wetlift(pe1, tp1, pres[j]);
    if (!std::isnan(te1)) {
      total += (hght[j] - h1) * ((tp1 - te1) / (te1 + kKelvin) + (tp2 - tmpc[j]) / (tmpc[j] + kKelvin)) *
               kGravity * 0.5;
    }
    result.trace_tmpc.push_back(tp2);
    result.trace_pres.push_back(pres[j]);
    pe1 = pres[j];
    tp1 = tp2;
    te1 = tmpc[j];
    h1 = hght[j];
  }
  std::reverse(result.trace_tmpc.begin(), result.trace_tmpc.end());
  std::reverse(result.trace_pres.begin(), result.trace_pres.end());
  result.dcape_value = total;
  return result;
}

}  // namespace sondrix::params::cape
