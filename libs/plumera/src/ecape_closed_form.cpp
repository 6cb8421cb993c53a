// NCAPE of an ascent and the closed-form ECAPE.
#include <algorithm>
#include <cmath>
#include <vector>

#include "pass_parts.hpp"
#include "plumera/parcel_steps.hpp"
#include "plumera/saturation.hpp"

namespace plumera {

namespace {

// Constant part of the entrainment parameter psi (0.18 x 0.8^2 x pi^2 x 120
// over 4 x 1.1^2 / 3), divided by the EL height.
constexpr double kPsiNumerator = 136.43741124065926;
constexpr double kPsiDenominator = 1.6133333333333335;

double moist_static_energy(double height, double temperature, double humidity) {
  return 9.81 * height + 1005.0 * temperature + 2501000.0 * humidity;
}

double saturated_humidity_liquid(double temperature, double pressure) {
  const double es = saturation_vapor_pressure_liquid(temperature);
  // The floor keeps the divisor positive where the vapor pressure reaches the air pressure, so the
  // specific humidity below stays under 1.
  const double r = kEpsilonAscent * es / std::max(pressure - es, 1e-9);
  return r / (1.0 + r);
}

// A tie goes to the lower index because the comparison is strict: for heights 0 and 100, z = 50
// gives level 0.
std::size_t nearest_level(std::span<const double> heights, double z) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < heights.size(); ++i) {
    if (std::abs(heights[i] - z) < std::abs(heights[best] - z)) best = i;
  }
  return best;
}

// Integrand -g / (cp T) (mean moist static energy below - saturated moist static energy).
std::vector<double> ncape_integrand(const EnvironmentColumn& column) {
  const std::size_t n = column.height.size();
  std::vector<double> f(n);
  double integral = 0.0;
  double h_previous = 0.0;
  for (std::size_t j = 0; j < n; ++j) {
    const double z = column.height[j];
    const double t = column.temperature[j];
    const double h = moist_static_energy(z, t, column.humidity[j]);
    double mean_below = h;
    if (j > 0) {
      // Trapezoid sum without its factor of one half, which the mean below applies. The lowest
      // level is its own mean, which avoids 0 / 0; above it, heights must strictly increase.
      integral += (h_previous + h) * (z - column.height[j - 1]);
      mean_below = 0.5 * integral / (z - column.height[0]);
    }
    const double h_saturated =
        moist_static_energy(z, t, saturated_humidity_liquid(t, column.pressure[j]));
    // Positive where the mean below is less than the saturated value: at 300 K a deficit of 10000
    // J/kg gives about 0.325.
    f[j] = -9.81 / (1005.0 * t) * (mean_below - h_saturated);
    h_previous = h;
  }
  return f;
}

double ncape_between(const EnvironmentColumn& column, double lfc, double el,
                     detail::NcapeIntegrand& integrand) {
  const std::size_t a = nearest_level(column.height, lfc);
  const std::size_t b = nearest_level(column.height, el);
  // At least two levels must separate the bounds. Returning here also leaves an unused integrand
  // uncomputed.
  if (!(a + 1 < b)) return 0.0;
  const std::span<const double> f = integrand.values();
  double sum = 0.0;
  // The last trapezoid ends at level b - 1: a = 2 and b = 5 sum layers 2-3 and 3-4.
  for (std::size_t j = a; j + 2 <= b; ++j) {
    sum += (f[j] + f[j + 1]) / 2.0 * (column.height[j + 1] - column.height[j]);
  }
  return std::max(sum, 0.0);
}

// Larger root of a quadratic in ECAPE. With cape 1000, ncape 0, speed 10 and psi 0.01, a is
// 0.0001, b is 1.01, and the result is about 898.
double closed_form_ecape(double cape, double ncape, double inflow_speed, double psi) {
  const double w = std::max(inflow_speed * inflow_speed, 1e-9);
  const double a = psi / w;
  const double b = 1.0 + psi + 2.0 * a * ncape;
  const double discriminant = b * b + 8.0 * a * (cape - psi * ncape);
  // The negated test also turns a NaN discriminant into 0.
  if (!(discriminant >= 0.0)) return 0.0;
  const double ecape = w / 2.0 + (-b + std::sqrt(discriminant)) / (4.0 * a);
  return ecape >= 0.0 ? ecape : 0.0;
}

}  // namespace

// Computed on the first call and kept, so parcels sharing a column pay once. The span views a
// member and must not outlive this object.
std::span<const double> detail::NcapeIntegrand::values() {
  if (!computed_) {
    values_ = ncape_integrand(column_);
    computed_ = true;
  }
  return values_;
}

EcapeNcapeRecord calc_ecape_ncape_from_reference(const EnvironmentColumn& column,
                                                 const CapeCinLfcEl& summary, StormMotion storm,
                                                 double inflow_speed) {
  detail::NcapeIntegrand integrand(column);
  return detail::ecape_ncape_with(column, summary, storm, inflow_speed, integrand);
}

EcapeNcapeRecord detail::ecape_ncape_with(const EnvironmentColumn& column, const CapeCinLfcEl& summary,
                                          StormMotion storm, double inflow_speed,
                                          NcapeIntegrand& integrand) {
  EcapeNcapeRecord record;
  record.lfc = summary.lfc;
  record.el = summary.el;
  record.cape = summary.cape;
  record.storm = storm;
  record.inflow_speed = inflow_speed;
  // Must precede the closed form, which reads record.ncape.
  if (summary.lfc && summary.el && *summary.el > *summary.lfc) {
    record.ncape = ncape_between(column, *summary.lfc, *summary.el, integrand);
  }
  if (summary.el) {
    // The 1 m floor prevents division by zero; an EL of 10000 m gives psi of about 0.00846.
    record.psi = kPsiNumerator / (kPsiDenominator * std::max(*summary.el, 1.0));
    if (record.psi > 0.0 && inflow_speed > 0.0) {
      record.ecape = closed_form_ecape(summary.cape, record.ncape, inflow_speed, record.psi);
    }
  }
  return record;
}

}  // namespace plumera
