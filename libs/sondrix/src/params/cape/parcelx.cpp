// The full lift of one parcel: dry to its LCL, then level by level along its
// saturated adiabat, measuring energies, the LFC, EL and MPL, partial CAPEs
// and lifted indices on the way.
#include <cmath>

#include "params/cape/internal.hpp"
#include "sondrix/params/cape/parcel.hpp"
#include "sondrix/params/cape/thermo.hpp"

namespace sondrix::params::cape {

double temp_lvl(const Profile& profile, double t) {
  const auto pres = profile.pres();
  const auto tmpc = profile.tmpc();
  for (std::size_t i = 0; i + 1 < profile.size(); ++i) {
    const double t0 = tmpc[i];
    const double t1 = tmpc[i + 1];
    if (std::isnan(t0) || std::isnan(t1)) continue;
    if (!((t0 >= t && t >= t1) || (t0 <= t && t <= t1))) continue;
    if (std::fabs(t1 - t0) < 1e-12) return pres[i];
    return std::exp(std::log(pres[i]) + (t - t0) / (t1 - t0) * (std::log(pres[i + 1]) - std::log(pres[i])));
  }
  return kNaN;
}

namespace {

using detail::layer_energy;

// Saturated parcel's virtual temperature.
double vt_sat(double p, double t) { return virtual_temp(p, t, t); }

// Pressure at height h from the first level pair from the bottom that
// encloses it, log pressure linear in height.
double pressure_at_height(const Profile& profile, double h) {
  const auto pres = profile.pres();
  const auto hght = profile.hght();
  for (std::size_t k = 0; k + 1 < profile.size(); ++k) {
    if (std::isnan(hght[k]) || std::isnan(hght[k + 1])) continue;
    if (!(hght[k] <= h && h <= hght[k + 1])) continue;
    return std::exp(std::log(pres[k]) +
                    (h - hght[k]) / (hght[k + 1] - hght[k]) * (std::log(pres[k + 1]) - std::log(pres[k])));
  }
  return kNaN;
}

// The moist ascent's running state.
struct Ascent {
  const Profile& profile;
  ParcelResult& r;
  double hsfc;
  double totp = 0.0, totn = 0.0, tote = 0.0, lyrlast = 0.0;
  double li_max = -9999.0, li_maxpres = -9999.0;
  double cap = -9999.0, cappres = -9999.0;
  // Bottom (1) and top (2) of the current layer.
  double pe1 = kNaN, h1 = kNaN, te1 = kNaN, tp1 = kNaN;
  double pe2 = kNaN, h2 = kNaN, te2 = kNaN, tp2 = kNaN;
  double vt2 = kNaN, lyre = kNaN;

  double env_vt(double p) const { return profile.interp(profile.vtmp(), p); }
  double env_h(double p) const { return profile.interp(profile.hght(), p); }
  // Positive energy below the current layer.
  double energy_below() const { return lyre > 0.0 ? totp - lyre : totp; }

  // The layer's bottom (pe1) seen from its top: height, environment and
  // the parcel brought back down from pe2.
  struct Point {
    double p, h, te, tp;
  };
  Point layer_bottom() const { return {pe1, env_h(pe1), env_vt(pe1), wetlift(pe2, tp2, pe1)}; }

  // Energy from the layer bottom up to pressure p at height h, when positive.
  double positive_part(const Point& b, double p, double h) const {
    const double tq = wetlift(b.p, b.tp, p);
    const double e = layer_energy(b.h, vt_sat(b.p, b.tp), b.te, h, vt_sat(p, tq), env_vt(p));
    return e > 0.0 ? e : 0.0;
  }

  void top_of_layer(double ptop) {
    // The layer's negative energy is already in totn when it lies below
    // 500 hPa; it is counted once.
    r.cape = lyre > 0.0 ? totp - lyre : totp;
    r.cin = totn;
    const double tq = wetlift(pe2, tp2, ptop);
    const double ep = layer_energy(h2, vt2, te2, env_h(ptop), vt_sat(ptop, tq), env_vt(ptop));
    if (ep > 0.0) {
      r.cape += ep;
    } else if (ptop > 500.0) {
      r.cin += ep;
    }
    if (r.cape == 0.0) r.cin = 0.0;
  }

  // CAPE up to a temperature level, once the environment is colder than it.
  void cape_below_level(double& field, bool gate, double level_hght) {
    const Point b = layer_bottom();
    field = 0.0;
    if (!gate) return;
    field = energy_below();
    if (!std::isnan(pe2)) field += positive_part(b, pe2, level_hght);
  }

  // CAPE from the surface up to depth metres above it.
  void cape_to_height(double& field, double depth) {
    if (!(r.lcl_hght_agl < depth)) {
      if (std::isnan(field)) field = 0.0;
      return;
    }
    if (!(h1 - hsfc <= depth && h2 - hsfc >= depth && std::isnan(field))) return;
    const Point b = layer_bottom();
    field = energy_below();
    const double h4 = hsfc + depth;
    const double pe4 = pressure_at_height(profile, h4);
    if (!std::isnan(pe4)) field += positive_part(b, pe4, h4);
  }

  // A new positive area: the EL and MPL of an earlier one no longer hold,
  // height and pressure alike (a height left behind would be shown on its own).
  void forget_el_and_mpl() { r.el_pres = r.el_hght_agl = r.mpl_pres = r.mpl_hght_agl = kNaN; }

  void find_lfc() {
    const double tq = wetlift(pe2, tp2, pe1);
    if (env_vt(pe1) < vt_sat(pe1, tq)) {
      r.lfc_pres = pe1;
      r.lfc_hght_agl = env_h(pe1) - hsfc;
      forget_el_and_mpl();
    } else {
      for (double p3 = pe1; p3 > 0.0; p3 -= 5.0) {
        if (!(p3 >= profile.lowest_pressure())) break;  // nothing qualifies above the data
        const double tq3 = wetlift(pe2, tp2, p3);
        if (env_vt(p3) < vt_sat(p3, tq3)) {
          r.lfc_pres = p3;
          r.lfc_hght_agl = env_h(p3) - hsfc;
          tote = 0.0;
          cap = cap > 0.0 ? cap : 0.0;
          r.cap_strength = cap;
          r.cap_strength_pres = cappres;
          li_max = -9999.0;
          forget_el_and_mpl();
          break;
        }
      }
    }
    if (r.lfc_pres >= r.lcl_pres) {
      r.lfc_pres = r.lcl_pres;
      r.lfc_hght_agl = r.lcl_hght_agl;
    }
  }

  void find_el() {
    // The first 5 hPa step from the layer's bottom where the environment is
    // at least as warm as the parcel; none up to zero pressure (the search
    // left the data) leaves the EL unknown rather than at a pressure <= 0.
    double el = kNaN;
    for (double p3 = pe1; p3 > 0.0; p3 -= 5.0) {
      if (!(p3 >= profile.lowest_pressure())) break;
      const double tq = wetlift(pe2, tp2, p3);
      if (env_vt(p3) >= vt_sat(p3, tq)) {
        el = p3;
        break;
      }
    }
    r.el_pres = el;
    r.el_hght_agl = env_h(el) - hsfc;
    r.mpl_pres = r.mpl_hght_agl = kNaN;
    r.max_lifted_index = -li_max;
    r.max_lifted_index_pres = li_maxpres;
  }

  void find_mpl() {
    // Climb from the EL layer's bottom in 1 hPa steps until the negative
    // energy above has used up the positive energy below.
    double p = pe1;
    double h3 = env_h(p);
    double te3 = env_vt(p);
    double tp3 = wetlift(pe2, tp2, p);
    double totx = tote - lyre;
    if (totx > 0.0 && p > 0.0) {
      for (;;) {
        const double pn = p - 1.0;
        if (pn <= 0.0) break;
        const double hn = env_h(pn);
        const double ten = env_vt(pn);
        const double tpn = wetlift(p, tp3, pn);
        totx += layer_energy(h3, vt_sat(p, tp3), te3, hn, vt_sat(pn, tpn), ten);
        p = pn;
        tp3 = tpn;
        h3 = hn;
        te3 = ten;
        if (!(totx > 0.0)) break;
      }
    }
    r.mpl_pres = p;
    r.mpl_hght_agl = env_h(p) - hsfc;
  }

  void lifted_index(double& field, double p) {
    if (!(pe2 <= p) || !std::isnan(field)) return;
    const double tq = wetlift(pe2, tp2, p);
    field = env_vt(p) - vt_sat(p, tq);
  }

  void step(std::size_t i, std::size_t uptr, double ptop) {
    const auto pres = profile.pres();
    pe2 = pres[i];
    h2 = profile.hght()[i];
    te2 = profile.vtmp()[i];
    tp2 = wetlift(pe1, tp1, pe2);
    const double vt1 = vt_sat(pe1, tp1);
    vt2 = vt_sat(pe2, tp2);
    r.trace_pres.push_back(pe2);
    r.trace_tv.push_back(vt2);

    lyre = layer_energy(h1, vt1, te1, h2, vt2, te2);
    if (lyre > 0.0) {
      totp += lyre;
    } else if (pe2 > 500.0) {
      totn += lyre;  // a missing layer counts here, so CIN shows it
    }

    const double mli = vt2 - te2;
    if (mli > li_max) {
      li_max = mli;
      li_maxpres = pe2;
    }
    const double mcap = te2 - mli;
    if (mcap > cap) {
      cap = mcap;
      cappres = pe2;
    }

    if (i >= uptr && std::isnan(r.cape)) top_of_layer(ptop);

    if (te2 < 0.0 && std::isnan(r.cape_below_0c)) cape_below_level(r.cape_below_0c, r.pres_0c <= pe1, r.hght_0c);
    if (te2 < -10.0 && std::isnan(r.cape_below_m10c))
      cape_below_level(r.cape_below_m10c, r.pres_m10c <= r.lcl_pres, r.hght_m10c);
    if (te2 < -20.0 && std::isnan(r.cape_below_m20c))
      cape_below_level(r.cape_below_m20c, r.pres_m20c <= r.lcl_pres, r.hght_m20c);
    if (te2 < -30.0 && std::isnan(r.cape_below_m30c))
      cape_below_level(r.cape_below_m30c, r.pres_m30c <= r.lcl_pres, r.hght_m30c);

    cape_to_height(r.cape_0_3km, 3000.0);
    cape_to_height(r.cape_0_6km, 6000.0);

    tote += lyre;

    if (lyrlast <= 0.0 && lyre >= 0.0) find_lfc();
    // An EL ends a positive area that began at an LFC: a parcel that never
    // becomes buoyant has none (its first layer would otherwise "end" the
    // empty positive area where the rise starts, an EL at the LCL).
    if (!std::isnan(r.lfc_pres) && lyrlast >= 0.0 && lyre <= 0.0) find_el();
    if (tote < 0.0 && std::isnan(r.mpl_pres) && !std::isnan(r.el_pres)) find_mpl();

    lifted_index(r.lifted_index_500, 500.0);
    lifted_index(r.lifted_index_300, 300.0);

    pe1 = pe2;
    h1 = h2;
    te1 = te2;
    tp1 = tp2;
    lyrlast = lyre;
  }
};

void set_temperature_levels(const Profile& profile, ParcelResult& r) {
  r.pres_0c = temp_lvl(profile, 0.0);
  r.pres_m10c = temp_lvl(profile, -10.0);
  r.pres_m20c = temp_lvl(profile, -20.0);
  r.pres_m30c = temp_lvl(profile, -30.0);
  r.hght_0c = profile.interp(profile.hght(), r.pres_0c);
  r.hght_m10c = profile.interp(profile.hght(), r.pres_m10c);
  r.hght_m20c = profile.interp(profile.hght(), r.pres_m20c);
  r.hght_m30c = profile.interp(profile.hght(), r.pres_m30c);
}

void set_min_buoyancy(const Profile& profile, ParcelResult& r) {
  for (std::size_t k = 0; k < r.trace_pres.size(); ++k) {
    const double p = r.trace_pres[k];
    if (!(p >= 500.0)) continue;
    const double b = r.trace_tv[k] - profile.interp(profile.vtmp(), p);
    if (std::isnan(b)) continue;
    if (std::isnan(r.min_buoyancy) || b < r.min_buoyancy) {
      r.min_buoyancy = b;
      r.min_buoyancy_pres = p;
    }
  }
}

}  // namespace

ParcelResult parcelx(const Profile& profile, const ParcelLevel& parcel, std::optional<double> pbot,
                     std::optional<double> ptop_opt) {
  ParcelResult r;
  const double p = parcel.pres;
  const double t = parcel.tmpc;
  const double td = parcel.dwpc;
  const auto bounds = detail::begin_lift(profile, p, t, td, pbot, ptop_opt, r.lpl_pres, r.lpl_tmpc, r.lpl_dwpc);
  if (!bounds) return r;
  const auto pres = profile.pres();
  const std::size_t sfc = profile.sfc();
  const double pb = bounds->pb;
  const double ptop = bounds->ptop;
  const double hsfc = profile.hght()[sfc];

  const double w_lpl = mixing_ratio(p, td);
  r.trace_pres.push_back(pb);
  r.trace_tv.push_back(virtual_temp(p, t, td));

  const LclPoint lc = lcl(p, t, td);
  if (!std::isfinite(lc.pres)) return r;
  r.lcl_pres = std::isnan(pres[sfc]) ? lc.pres : std::fmin(lc.pres, pres[sfc]);
  r.lcl_hght_agl = profile.interp(profile.hght(), lc.pres) - hsfc;
  r.trace_pres.push_back(lc.pres);
  r.trace_tv.push_back(vt_sat(lc.pres, lc.tmpc));

  const double totn_dry = detail::cin_below_lcl(profile, pb, lc, w_lpl);
  const double pm = pb < lc.pres ? pb : lc.pres;
  set_temperature_levels(profile, r);

  // The LCL above the data (or a missing top pressure): nothing to lift through.
  if (!(pres[profile.top()] <= pm)) return r;
  const auto range = detail::ascent_range(profile, pm, ptop);
  if (!range) return r;

  Ascent a{profile, r, hsfc};
  a.totn = totn_dry;
  a.pe1 = pm;
  a.h1 = profile.interp(profile.hght(), pm);
  a.te1 = profile.interp(profile.vtmp(), pm);
  a.tp1 = wetlift(lc.pres, lc.tmpc, pm);
  const auto tmpc = profile.tmpc();
  for (std::size_t i = range->lptr; i < profile.size(); ++i) {
    if (std::isnan(tmpc[i])) continue;
    a.step(i, range->uptr, ptop);
  }

  if (std::isnan(r.cape)) r.cape = a.totp;
  // A parcel with less than 1 J/kg of CAPE reports no inhibition either.
  const double whole = std::floor(r.cape);
  if (std::isnan(r.cin)) {
    r.cin = whole != 0.0 ? a.totn : 0.0;
  } else if (whole == 0.0) {
    r.cin = 0.0;
  }
  set_min_buoyancy(profile, r);
  return r;
}

}  // namespace sondrix::params::cape
