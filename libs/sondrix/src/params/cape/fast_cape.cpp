// CAPE and CIN alone: the lift the effective-inflow search repeats at every
// level, so it computes nothing else and keeps no trace.
#include <cmath>

#include "params/cape/internal.hpp"
#include "sondrix/params/cape/parcel.hpp"
#include "sondrix/params/cape/thermo.hpp"

namespace sondrix::params::cape {

namespace {

// Lifts one parcel and sums its buoyant energy. Once the bounds are known to lie inside the
// profile, the inhibition below the LCL starts the negative sum, and the loop then climbs the
// saturated adiabat level by level, each layer's top becoming the next one's bottom. An early
// return leaves CAPE and CIN NaN, which callers must read as unknown, not zero.
bool inside(const Profile& profile, double p) {
  const auto pres = profile.pres();
  return !std::isnan(p) && !(p > pres[0]) && !(p < pres[profile.top()]);
}

}  // namespace

ParcelResult cape(const Profile& profile, const ParcelLevel& parcel, std::optional<double> pbot,
                  std::optional<double> ptop_opt) {
  ParcelResult r;
  const double p = parcel.pres;
  const auto bounds =
      detail::begin_lift(profile, p, parcel.tmpc, parcel.dwpc, pbot, ptop_opt, r.lpl_pres, r.lpl_tmpc, r.lpl_dwpc);
  if (!bounds) return r;
  const auto pres = profile.pres();
  const double pb = bounds->pb;
  const double ptop = bounds->ptop;
  if (!inside(profile, pb) || std::isnan(profile.interp(profile.vtmp(), pb)) || !inside(profile, ptop) ||
      std::isnan(profile.interp(profile.vtmp(), ptop))) {
    return r;
  }

  const LclPoint lc = lcl(p, parcel.tmpc, parcel.dwpc);
  if (!std::isfinite(lc.pres)) return r;
  double totn = detail::cin_below_lcl(profile, pb, lc, mixing_ratio(p, parcel.dwpc));

  // The moist ascent starts at the higher of the two points: pb 1000 with an LCL at 900 starts at
  // 900, while pb 850 starts at 850 and the parcel is first moved there along its saturated
  // adiabat.
  const double pm = pb < lc.pres ? pb : lc.pres;
  if (pm < pres[profile.top()]) return r;
  const auto range = detail::ascent_range(profile, pm, ptop);
  if (!range) return r;

  double pe1 = pm;
  double h1 = profile.interp(profile.hght(), pm);
  double te1 = profile.interp(profile.vtmp(), pm);
  double tp1 = std::fabs(pm - lc.pres) > 0.01 ? wetlift(lc.pres, lc.tmpc, pm) : lc.tmpc;
  double totp = 0.0;
  const auto tmpc = profile.tmpc();
  for (std::size_t i = range->lptr; i < profile.size(); ++i) {
    // The lower point stays at the last level used, so the next layer spans the gap.
    if (std::isnan(tmpc[i])) continue;
    const double pe2 = pres[i];
    const double h2 = profile.hght()[i];
    const double te2 = profile.vtmp()[i];
    const double tp2 = wetlift(pe1, tp1, pe2);
    const double vt2 = virtual_temp(pe2, tp2, tp2);
    const double lyre = detail::layer_energy(h1, virtual_temp(pe1, tp1, tp1), te1, h2, vt2, te2);
    if (lyre > 0.0) {
      totp += lyre;
    } else if (pe2 > 500.0) {
      totn += lyre;
    }
    if (i >= range->uptr) {
      // The top layer is replaced by the partial layer up to ptop; its
      // negative energy below 500 hPa is already in totn and counted once.
      r.cape = lyre > 0.0 ? totp - lyre : totp;
      r.cin = totn;
      const double tq = wetlift(pe2, tp2, ptop);
      const double ep = detail::layer_energy(h2, vt2, te2, profile.interp(profile.hght(), ptop),
                                             virtual_temp(ptop, tq, tq), profile.interp(profile.vtmp(), ptop));
      if (ep > 0.0) {
        r.cape += ep;
      } else if (ptop > 500.0) {
        r.cin += ep;
      }
      // The test is exact: a CAPE of 0.4 keeps its CIN here, whereas parcelx rounds down first and
      // reports none.
      if (r.cape == 0.0) r.cin = 0.0;
      if (std::isnan(r.cape)) {
        r.cape = totp;
        r.cin = totn;
      }
      return r;
    }
    pe1 = pe2;
    h1 = h2;
    te1 = te2;
    tp1 = tp2;
  }
  // Reached when no level from uptr upwards has a temperature, so no partial layer is added and
  // CIN stays even with zero CAPE.
  r.cape = totp;
  r.cin = totn;
  return r;
}

}  // namespace sondrix::params::cape
