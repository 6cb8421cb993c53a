// The parcel module's formulas, kept exactly as fitted: the same coefficients,
// the same order of operations, the same constants (621.97 in one place, 622
// in another), because every CAPE this library has reported rests on them.
#include "sondrix/params/cape/thermo.hpp"

#include <cmath>

#include "params/cape/internal.hpp"

namespace sondrix::params::cape {

double vapor_pressure(double t) {
  const double pol =
      0.99999683 +
      t * (-0.009082695 +
           t * (7.8736169e-05 +
                t * (-6.111796e-07 +
                     t * (4.388418e-09 +
                          t * (-2.988388e-11 +
                               t * (2.1874425e-13 +
                                    t * (-1.789232e-15 + t * (1.1112018e-17 + t * (-3.0994571e-20)))))))));
  const double p2 = pol * pol;
  const double p4 = p2 * p2;
  const double p8 = p4 * p4;
  return 6.1078 / p8;
}

double mixing_ratio(double p, double t) {
  const double x = 0.02 * (t - 12.5 + 7500.0 / p);
  const double enhancement = 1.0 + 4.5e-06 * p + 0.0014 * x * x;
  const double e = enhancement * vapor_pressure(t);
  return 621.97 * e / (p - e);
}

double virtual_from_mixing_ratio(double t, double w) {
  if (!std::isfinite(w) || w < 0.0) return t;
  return (t + kKelvin) * (1.0 + w / 0.62197) / (1.0 + w) - kKelvin;
}

double virtual_temp(double p, double t, double td) { return virtual_from_mixing_ratio(t, 0.001 * mixing_ratio(p, td)); }

double theta_c(double p, double t) { return (t + kKelvin) * std::pow(1000.0 / p, kR) - kKelvin; }

double lcl_temp(double t, double td) {
  const double s = t - td;
  return t - s * (1.2185 + 0.001278 * t + s * (-0.00219 + 1.173e-05 * s - 5.2e-06 * t));
}

double lcl_pressure(double p, double t, double t_lcl) {
  // 3.5000003150000283 is 1/kR.
  return 1000.0 / std::pow((theta_c(p, t) + kKelvin) / (t_lcl + kKelvin), 3.5000003150000283);
}

double temp_at_mixing_ratio(double w, double p) {
  const double x = std::log10(w * p / (622.0 + w));
  const double d = std::pow(10.0, 0.0915 * x) - 1.2035;
  return std::pow(10.0, 0.0498646455 * x + 2.4082965) - 7.07475 + 38.9114 * d * d - kKelvin;
}

double wobus(double t) {
  const double s = t - 20.0;
  if (s <= 0.0) {
    const double q =
        1.0 + s * (-0.0088416605 + s * (0.00014714143 + s * (-9.671989e-07 + s * (-3.2607217e-08 + s * (-3.8598073e-10)))));
    const double q2 = q * q;
    return 15.13 / (q2 * q2);
  }
  // A NaN s lands here and stays NaN.
  const double q =
      1.0 +
      s * (0.0036182989 +
           s * (-1.3603273e-05 +
                s * (4.9618922e-07 + s * (-6.1059365e-09 + s * (3.9401551e-11 + s * (-1.2588129e-13 + s * 1.668828e-16))))));
  const double q2 = q * q;
  return 29.93 / (q2 * q2) + 0.96 * s - 14.8;
}

double moist_lift(double p2, double theta_m) {
  if (std::fabs(p2 - 1000.0) <= 0.001) return theta_m;
  const double pi = std::pow(p2 / 1000.0, kR);
  double t1 = (theta_m + kKelvin) * pi - kKelvin;
  double e1 = wobus(t1) - wobus(theta_m);
  double rate = 1.0;
  double t2 = t1;
  double k = 0.0;
  // Secant iteration; 100 passes bound it on any input.
  for (int pass = 0; pass < 100; ++pass) {
    t2 = t1 - e1 * rate;
    double e2 = (t2 + kKelvin) / pi - kKelvin;
    e2 = e2 + wobus(t2) - wobus(e2) - theta_m;
    k = e2 * rate;
    const double next_rate = (t2 - t1) / (e2 - e1);
    // A degenerate secant ends the iteration even when the correction is
    // already small: it is tested first.
    if (!std::isfinite(next_rate)) return t1 - k;
    if (std::fabs(k) <= 0.1) return t2 - k;
    t1 = t2;
    e1 = e2;
    rate = next_rate;
  }
  return t2 - k;
}

double wetlift(double p, double t, double p2) {
  const double theta = theta_c(p, t);
  const double theta_m = theta - wobus(theta) + wobus(t);
  return moist_lift(p2, theta_m);
}

LclPoint lcl(double p, double t, double td) {
  const double t_lcl = lcl_temp(t, td);
  return {t_lcl, lcl_pressure(p, t, t_lcl)};
}

double thetae_from_lcl(const LclPoint& lcl_point) {
  return (wetlift(lcl_point.pres, lcl_point.tmpc, 100.0) + kKelvin) * kThetaFrom100 - kKelvin;
}

double thetae(double p, double t, double td) { return thetae_from_lcl(lcl(p, t, td)); }

double interp_log_pressure(std::span<const double> pres, std::span<const double> column, double p) {
  const std::size_t n = pres.size();
  if (std::isnan(p) || n < 1 || column.size() != n || p > pres[0] || p < pres[n - 1]) return std::nan("");
  for (std::size_t i = 1; i < n; ++i) {
    const double lo = pres[i - 1];
    const double hi = pres[i];
    if (std::isnan(lo) || std::isnan(hi) || !(hi <= p && p <= lo)) continue;
    return detail::interp_pair(pres, column, i, p);
  }
  return std::nan("");
}

namespace detail {

double interp_pair(std::span<const double> pres, std::span<const double> column, std::size_t i, double p) {
  const double c0 = column[i - 1];
  const double c1 = column[i];
  if (std::isnan(c0) || std::isnan(c1)) return std::nan("");
  const double ln_lo = std::log(pres[i - 1]);
  const double ln_hi = std::log(pres[i]);
  // A repeated pressure brackets p only when p is that pressure: its value is
  // the lower level's, not the 0/0 of the slope.
  if (ln_hi == ln_lo) return c0;
  return c0 + (std::log(p) - ln_lo) / (ln_hi - ln_lo) * (c1 - c0);
}

}  // namespace detail

}  // namespace sondrix::params::cape
