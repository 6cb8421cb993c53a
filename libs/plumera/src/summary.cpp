// CAPE, CIN, LFC and EL of one ascent.
#include "pass_parts.hpp"
#include "plumera/parcel_steps.hpp"

namespace plumera {

namespace {

double moist_static_energy(double height, double temperature, double humidity) {
  return 9.81 * height + 1005.0 * temperature + 2501000.0 * humidity;
}

// Height of the environment's lowest moist static energy (the lowest such level).
double height_of_minimum_moist_static_energy(const EnvironmentColumn& column) {
  std::size_t best = 0;
  double lowest = moist_static_energy(column.height[0], column.temperature[0], column.humidity[0]);
  for (std::size_t i = 1; i < column.height.size(); ++i) {
    const double h = moist_static_energy(column.height[i], column.temperature[i], column.humidity[i]);
    if (h < lowest) {
      lowest = h;
      best = i;
    }
  }
  return column.height[best];
}

}  // namespace

CapeCinLfcEl detail::summarize_energies(const EnvironmentColumn& column, const ParcelProfile& profile) {
  CapeCinLfcEl summary;

  // Walking down from the top: the EL is the highest buoyant point, the LFC the
  // top of the first negatively buoyant layer below the energy minimum; only
  // buoyancy above that LFC counts as CAPE.
  const double z_min = height_of_minimum_moist_static_energy(column);
  bool lfc_found = false;
  for (std::size_t i = profile.height.size(); i-- > 1;) {
    const double z = profile.height[i];
    const double b = profile.buoyancy[i];
    const double dz = z - profile.height[i - 1];
    if (b > 0.0 && !summary.el) summary.el = z;
    if (b < 0.0 && z < z_min) {
      summary.cin += b * dz;
      if (!lfc_found) {
        summary.lfc = z;
        lfc_found = true;
      }
    }
    if (b > 0.0 && !lfc_found) summary.cape += b * dz;
  }
  if (!lfc_found) summary.lfc = column.height[0];
  return summary;
}

CapeCinLfcEl summarize_parcel_profile(const EnvironmentColumn& column,
                                      const ParcelProfile& profile) {
  CapeCinLfcEl summary = detail::summarize_energies(column, profile);
  summary.parcel_height = profile.height;
  summary.parcel_temperature = profile.temperature;
  summary.parcel_buoyancy = profile.buoyancy;
  return summary;
}

}  // namespace plumera
