// Significant hail parameter, with the clamps of its published definition.
#include <algorithm>
#include <cmath>

#include "sondrix/params/composites.hpp"

namespace sondrix::params::composites {

std::optional<double> ship(double mucape, double mu_mixing_ratio, double lapse_rate_700_500, double temp_500,
                           double shear_0_6km, double freezing_level) {
  for (const double x : {mucape, mu_mixing_ratio, lapse_rate_700_500, temp_500, shear_0_6km, freezing_level}) {
    if (!std::isfinite(x) || !(std::fabs(x + 9999.0) > 1.0)) return std::nullopt;
  }
  const double w = std::clamp(mu_mixing_ratio, 11.0, 13.6);
  const double t500 = std::min(temp_500, -5.5);
  // The shear is in m/s: the clamp bounds 7 and 27 are m/s values.
  const double shear = std::clamp(shear_0_6km, 7.0, 27.0);
  double s = mucape * w * lapse_rate_700_500 * t500 * shear / -42000000.0;
  if (mucape < 1300.0) s *= mucape / 1300.0;
  if (lapse_rate_700_500 < 5.8) s *= lapse_rate_700_500 / 5.8;
  if (freezing_level < 2400.0) s *= freezing_level / 2400.0;
  return s;
}

}  // namespace sondrix::params::composites
