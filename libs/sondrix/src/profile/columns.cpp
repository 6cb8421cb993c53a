// The sounding profile's derived columns and level order.
#include <algorithm>
#include <cmath>
#include <limits>

#include "sondrix/profile/columns.hpp"

namespace sondrix::profile {

namespace {

// Derives moisture and temperature quantities from the pressure, temperature and dewpoint of a
// level, and orders levels by pressure. The derive functions share one signature, leaving unused
// arguments unnamed, so that build_column can apply any of them down the columns. They answer
// unusable input with NaN, except that virtual temperature falls back to the plain temperature
// when only pressure or dewpoint is missing.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool positive_finite(double p) { return std::isfinite(p) && p > 0.0; }

}  // namespace

double vapor_pressure(double x) { return 6.112 * std::exp(17.67 * x / (x + 243.5)); }

double mixing_ratio(double p, double x) {
  const double e = vapor_pressure(x);
  // The closing factor turns the ratio into grams per kilogram.
  return 0.62197 * e / (p - e) * 1000.0;
}

// The result is in kelvin, unlike the cape module's function of the same name, which subtracts
// kKelvin.
double thetae(double p, double t, double td) {
  if (!positive_finite(p) || !std::isfinite(t) || !std::isfinite(td)) return kNaN;
  const double e = vapor_pressure(td);
  if (!(e > 0.0)) return kNaN;
  const double tk = t + 273.15;
  const double tdk = td + 273.15;
  const double r = 1000.0 * 0.62197 * e / (p - e);
  const double tl = 1.0 / (1.0 / (tdk - 56.0) + std::log(tk / tdk) / 800.0) + 56.0;
  return tk * std::pow(1000.0 / p, 0.2854 * (1.0 - 0.00028 * r)) *
         std::exp((3.376 / tl - 0.00254) * r * (1.0 + 0.00081 * r));
}

// Bisects for the temperature at which saturated air, with dewpoint equal to temperature, has the
// same theta-e as the given air.
double wetbulb(double p, double t, double td) {
  if (!positive_finite(p) || !std::isfinite(t) || !std::isfinite(td)) return kNaN;
  const double target = thetae(p, t, td);
  if (!std::isfinite(target)) return kNaN;
  double hi = std::max(t, td) + 1.0;
  double lo = std::min(t, td) - 1.0;
  for (int iteration = 0; iteration < 50; ++iteration) {
    const double m = (hi + lo) / 2.0;
    if (!std::isfinite(m)) return kNaN;
    const double s = thetae(p, m, m);
    if (!std::isfinite(s)) return kNaN;
    if (s < target) {
      lo = m;
    } else {
      hi = m;
    }
    // Each pass halves the bracket: 20 and 10 start 12 wide and fall below 0.005 on the twelfth
    // pass, at about 0.003.
    if (hi - lo < 0.005) return (lo + hi) / 2.0;
  }
  return (lo + hi) / 2.0;
}

double derive_wvmr(double p, double, double td) {
  if (!positive_finite(p) || !std::isfinite(td)) return kNaN;
  return mixing_ratio(p, td);
}

double derive_wetbulb(double p, double t, double td) { return wetbulb(p, t, td); }

double derive_logp(double p, double, double) { return positive_finite(p) ? std::log10(p) : kNaN; }

double derive_relh(double p, double t, double td) {
  if (!std::isfinite(p) || !std::isfinite(t) || !std::isfinite(td)) return kNaN;
  const double es = vapor_pressure(t);
  if (std::fabs(es) < 1e-10) return kNaN;
  return std::min(100.0, 100.0 * vapor_pressure(td) / es);
}

double derive_vtmp(double p, double t, double td) {
  if (!std::isfinite(t)) return kNaN;
  if (!std::isfinite(p) || !std::isfinite(td)) return t;
  const double e = vapor_pressure(td);
  // The NaN for a pressure of zero or less runs through tv, and the last line then returns t.
  const double w = p <= 0.0 ? kNaN : 1000.0 * 0.62197 * e / (p - e);
  const double tv = (t + 273.15) * (w / 1000.0 / 0.62197 + 1.0) / (w / 1000.0 + 1.0) - 273.15;
  return std::isnan(tv) ? t : tv;
}

double derive_theta(double p, double t, double) {
  if (!positive_finite(p) || !std::isfinite(t)) return kNaN;
  const double theta_c = std::pow(1000.0 / p, kKappa) * (t + 273.15) - 273.15;
  return std::isfinite(theta_c) ? theta_c + 273.15 : kNaN;
}

double derive_thetae(double p, double t, double td) { return thetae(p, t, td); }

std::vector<double> build_column(LevelFormula formula, std::span<const double> pres, std::span<const double> tmpc,
                                 std::span<const double> dwpc, std::size_t first, std::size_t last) {
  std::vector<double> column;
  // Unsigned subtraction would wrap for a reversed range.
  column.reserve(last > first ? last - first : 0);
  for (std::size_t i = first; i < last; ++i) column.push_back(formula(pres[i], tmpc[i], dwpc[i]));
  return column;
}

// Highest pressure first. NaN is ranked as minus infinity, which puts it last and gives the sort
// the consistent ordering it requires; levels of equal pressure keep their input order.
void sort_levels_by_pressure(std::span<const double> pressures, std::vector<std::size_t>& indices) {
  auto key = [&](std::size_t i) {
    const double p = pressures[i];
    return std::isnan(p) ? -std::numeric_limits<double>::infinity() : p;
  };
  std::stable_sort(indices.begin(), indices.end(), [&](std::size_t a, std::size_t b) { return key(a) > key(b); });
}

}  // namespace sondrix::profile
