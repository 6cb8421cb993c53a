// Choice of the parcel that the ascents lift.
#include <algorithm>
#include <cmath>
#include <limits>

#include "plumera/parcel_steps.hpp"
#include "plumera/saturation.hpp"

namespace plumera {

namespace {

// The two exponents are not interchangeable: kKappa serves the layer mean and its return to
// surface pressure, kKappaAscent only the potential temperature stored in the ParcelStart.
constexpr double kKappa = 0.2857142857142857;
constexpr double kKappaAscent = 0.2856119402985075;
constexpr double kZeroCelsius = 273.15;
constexpr double kMostUnstableSearchDepthHpa = 300.0;

// Layer parcels are averaged in hPa and degrees Celsius.
struct LevelHpaCelsius {
  double pressure_hpa;
  double temperature_c;
};

LevelHpaCelsius level_hpa_celsius(const EnvironmentColumn& column, std::size_t i) {
  return {column.pressure[i] / 100.0, column.temperature[i] - kZeroCelsius};
}

double potential_temperature_k(LevelHpaCelsius level) {
  return (level.temperature_c + kZeroCelsius) * std::pow(1000.0 / level.pressure_hpa, kKappa);
}

// Dewpoint (degC) of air with vapour pressure e (hPa), Magnus form.
double magnus_dewpoint_c(double e_hpa) {
  // The logarithm needs a positive pressure. This value becomes exactly 0 K in mixed_layer_start,
  // which then sets the humidity to zero.
  if (e_hpa <= 0.0) return -kZeroCelsius;
  const double x = std::log(e_hpa / 6.112);
  return 243.5 * x / (17.67 - x);
}

// Averages potential temperature and specific humidity over the levels within depth_pa of the
// first one, each level counting equally whatever its spacing, then brings the mean air to the
// surface pressure.
ParcelStart mixed_layer_start(const EnvironmentColumn& column, double depth_pa) {
  const double surface_hpa = column.pressure[0] / 100.0;
  const double top_hpa = surface_hpa - depth_pa / 100.0;
  double theta_sum = 0.0;
  double humidity_sum = 0.0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < column.pressure.size(); ++i) {
    const LevelHpaCelsius level = level_hpa_celsius(column, i);
    // Written as a negation so that a NaN pressure or depth skips the level instead of entering
    // the sums.
    if (!(level.pressure_hpa >= top_hpa)) continue;
    theta_sum += potential_temperature_k(level);
    humidity_sum += column.humidity[i];
    ++count;
  }
  // The first level always lies in the layer unless the depth is negative or NaN.
  if (count == 0) return ParcelStart{0, {}, {}, {}};
  const double mean_theta = theta_sum / static_cast<double>(count);
  const double mean_humidity = humidity_sum / static_cast<double>(count);

  // Specific humidity becomes a mixing ratio first (0.01 gives about 0.0101), from which the
  // vapour pressure at the surface follows.
  const double r = mean_humidity / (1.0 - mean_humidity);
  const double e_hpa = surface_hpa * r / (r + kEpsilonDewpoint);
  const double dewpoint_k = magnus_dewpoint_c(e_hpa) + kZeroCelsius;
  // Inverse of potential_temperature_k at the surface pressure, so a layer of one level gets its
  // own temperature back, up to rounding.
  const double temperature_k = mean_theta * std::pow(surface_hpa / 1000.0, kKappa);

  ParcelStart start;
  start.index = 0;
  start.height = column.height[0];
  start.potential_temperature =
      temperature_k * std::pow(100000.0 / column.pressure[0], kKappaAscent);
  // A layer without vapour has a dewpoint of absolute zero, where the
  // saturation formula is undefined.
  start.humidity =
      dewpoint_k > 0.0 ? specific_humidity_from_dewpoint(dewpoint_k, column.pressure[0]) : 0.0;
  return start;
}

// Bolton's equivalent potential temperature (K); p in hPa, T and Td in K.
double equivalent_potential_temperature(double p_hpa, double t_k, double td_k) {
  const double e = saturation_vapor_pressure_dewpoint(td_k) / 100.0;
  double r = kEpsilonDewpoint * e / (p_hpa - e);
  // Catches a vapour pressure above the total pressure, which would make r negative, and a NaN
  // ratio. The air then counts as dry.
  if (!(r > 0.0)) r = 0.0;
  const double t_lcl = 1.0 / (1.0 / (td_k - 56.0) + std::log(t_k / td_k) / 800.0) + 56.0;
  // The floor keeps the power below finite when the vapour pressure reaches the total pressure.
  const double dry_pressure = std::max(p_hpa - e, 1e-6);
  return t_k * std::pow(1000.0 / dry_pressure, kKappa) * std::pow(t_k / t_lcl, 0.28 * r) *
         std::exp((3036.0 / t_lcl - 1.78) * r * (1.0 + 0.448 * r));
}

// The level of greatest equivalent potential temperature (the lowest on ties)
// up to the level nearest 300 hPa above the first.
std::size_t most_unstable_index(const EnvironmentColumn& column) {
  const std::size_t n = column.pressure.size();
  // From 1000 hPa the target is 700 hPa. With levels at 725 and 680 hPa the distances are 25 and
  // 20, so the search runs up to 680, slightly deeper than the nominal depth.
  const double target_hpa = column.pressure[0] / 100.0 - kMostUnstableSearchDepthHpa;
  std::size_t top = 0;
  double nearest = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < n; ++i) {
    const double distance = std::abs(column.pressure[i] / 100.0 - target_hpa);
    if (distance < nearest) {
      nearest = distance;
      top = i;
    }
  }
  std::size_t best = 0;
  double best_theta_e = -std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i <= top; ++i) {
    const LevelHpaCelsius level = level_hpa_celsius(column, i);
    const double t_k = level.temperature_c + kZeroCelsius;
    const double theta_e = equivalent_potential_temperature(level.pressure_hpa, t_k, column.dewpoint[i]);
    // A NaN value never compares greater, so such a level is passed over. If no level wins, the
    // first one stands.
    if (theta_e > best_theta_e) {
      best_theta_e = theta_e;
      best = i;
    }
  }
  return best;
}

}  // namespace

// Only the mixed-layer parcel carries its own height, potential temperature and humidity; the
// other types give just a level index and leave those fields empty. The depth is read for the
// mixed layer alone.
Result<ParcelStart, EcapeParcelError> reference_parcel_start(const EnvironmentColumn& column,
                                                             EcapeParcelType parcel_type,
                                                             double mixed_layer_depth_pa) {
  switch (parcel_type) {
    case kSurfaceBasedParcel:
      return ParcelStart{0, {}, {}, {}};
    case kMixedLayerParcel:
      return mixed_layer_start(column, mixed_layer_depth_pa);
    case kMostUnstableParcel:
      return ParcelStart{most_unstable_index(column), {}, {}, {}};
    default:
      return EcapeParcelError::UnsupportedParcelType;
  }
}

// Picks the level just below the first one at or above the origin. With 1000, 900 and 800 hPa, an
// origin of 850 gives index 1, but an origin of exactly 900 gives index 0.
ParcelStart parcel_start_at_pressure(const EnvironmentColumn& column, double origin_pressure_pa) {
  const std::size_t n = column.pressure.size();
  if (column.pressure[0] <= origin_pressure_pa) return ParcelStart{0, {}, {}, {}};
  for (std::size_t i = 1; i < n; ++i) {
    if (column.pressure[i] <= origin_pressure_pa) return ParcelStart{i - 1, {}, {}, {}};
  }
  // An origin above the column top starts from the last but one level, so the column needs at
  // least two levels here.
  return ParcelStart{n - 2, {}, {}, {}};
}

// The same rule as parcel_start_at_pressure, on rising heights: with levels at 0, 500 and 1000 m,
// an origin of 750 gives index 1 and one of 500 gives index 0.
ParcelStart parcel_start_at_height(const EnvironmentColumn& column, double origin_height_m) {
  const std::size_t n = column.height.size();
  if (column.height[0] >= origin_height_m) return ParcelStart{0, {}, {}, {}};
  for (std::size_t i = 1; i < n; ++i) {
    if (column.height[i] >= origin_height_m) return ParcelStart{i - 1, {}, {}, {}};
  }
  return ParcelStart{n - 2, {}, {}, {}};
}

}  // namespace plumera
