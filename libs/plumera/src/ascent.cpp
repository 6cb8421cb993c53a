// The parcel ascent: 20 m steps of a mixed-phase, entraining parcel.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "height_bracket.hpp"
#include "plumera/parcel_steps.hpp"
#include "plumera/saturation.hpp"

namespace plumera {

namespace {

constexpr double kStep = 20.0;
constexpr std::size_t kMaxSteps = 20000;
constexpr double kGravity = 9.81;
constexpr double kKappaAscent = 0.2856119402985075;
constexpr double kDryLapse = 0.009761194029850746;

double ice_fraction_slope(double temperature_k) {
  return (temperature_k > 253.15 && temperature_k < 273.15) ? -0.05000000000000007 : 0.0;
}

double saturation_humidity_term(double vapor_pressure, double pressure) {
  return kEpsilonAscent * vapor_pressure / std::max(pressure - vapor_pressure, 1e-9);
}

// Saturation vapour pressures at one temperature. A phase whose weight is
// exactly zero contributes nothing to any sum, so its (finite) value is not
// computed: the results are the same to the last bit.
struct PhaseVaporPressures {
  double ice_fraction;
  double liquid;
  double ice;
};

PhaseVaporPressures phase_vapor_pressures(double temperature_k) {
  const double w = ice_fraction(temperature_k);
  return {w, w < 1.0 ? saturation_vapor_pressure_liquid(temperature_k) : 0.0,
          w > 0.0 ? saturation_vapor_pressure_ice(temperature_k) : 0.0};
}

double saturation_humidity(double total_water, double pressure, const PhaseVaporPressures& es) {
  return (1.0 - total_water) * (es.ice_fraction * kEpsilonAscent * es.ice /
                                    std::max(pressure - es.ice, 1e-9) +
                                (1.0 - es.ice_fraction) * kEpsilonAscent * es.liquid /
                                    std::max(pressure - es.liquid, 1e-9));
}

double virtual_temperature(double temperature, double humidity) {
  return temperature * (1.0 - humidity + humidity / kEpsilonAscent);
}

// The environment at a parcel's height: its temperature and humidity, and its
// virtual temperature, against which the parcel's buoyancy is measured.
struct Surroundings {
  double temperature;
  double humidity;
  double virtual_temperature;
};

double lapse_rate_with(double t, double qt, double p, const Surroundings& env, double eps,
                       bool removed, double previous_rate, const PhaseVaporPressures& es) {
  const double t_e = env.temperature;
  const double q_e = env.humidity;
  const double tv_e = env.virtual_temperature;
  const double w = es.ice_fraction;
  const double dw_dt = ice_fraction_slope(t);
  const double q_l = (1.0 - qt) * saturation_humidity_term(es.liquid, p);
  const double q_i = (1.0 - qt) * saturation_humidity_term(es.ice, p);
  const double qv = w * q_i + (1.0 - w) * q_l;
  const double cw = qt - qv;

  const double lv = 2501000.0 - 2320.0 * (t - 273.15);
  const double lf = 333000.0 + 2084.0 * (t - 273.15);
  const double l = lv + w * lf;

  const double i_term = kEpsilonAscent * (1.0 - qt) + qv;
  const double cp = (1.0 - qt) * 1005.0 + 1870.0 * qv + 4190.0 * (1.0 - w) * cw + 2106.0 * w * cw;

  const double f = (t * (1.0 - qt + qv / kEpsilonAscent) - tv_e) * kGravity / tv_e + kGravity +
                   l * ((1.0 - w) * q_l / (1.0 - q_l / i_term) + w * q_i / (1.0 - q_i / i_term)) *
                       kGravity / (t_e * (461.5 * q_e + 287.04 * (1.0 - q_e))) +
                   (t - t_e) * eps * (cp - dw_dt * lf * cw);
  const double q = removed ? previous_rate : -eps * (qt - q_e);
  const double n = -(f - l * (qv / (1.0 - qt) * q - eps * (qv - q_e)));
  const double g = l *
                   (lv * (1.0 - w) * q_l / (1.0 - q_l / i_term) +
                    (lv + lf) * w * q_i / (1.0 - q_i / i_term)) /
                   (461.5 * t * t);
  return n / (cp - dw_dt * (lf * cw - (q_i - q_l) * l) + g);
}

double unsaturated_lapse_rate(double t, double qv, const Surroundings& env, double eps) {
  const double t_e = env.temperature;
  const double tv_e = env.virtual_temperature;
  const double b = (t * (1.0 - qv + qv / kEpsilonAscent) - tv_e) * kGravity / tv_e;
  return -kDryLapse * (b / kGravity + 1.0) / ((1870.0 * qv + 1005.0 * (1.0 - qv)) / 1005.0) -
         eps * (t - t_e);
}

struct ParcelState {
  double pressure;
  double height;
  double temperature;
  double qv;
  double qt;
};

// The environment along an ascent, whose heights only grow. A 20 m step seldom
// leaves the layer between two levels, so the layer's bottom, top and thickness
// and the temperature and humidity differences across it are kept: the values
// are HeightBracket::apply's, bit for bit, without the search and the loads.
class EnvironmentCursor {
 public:
  explicit EnvironmentCursor(const EnvironmentColumn& column)
      : column_(column), cursor_(column.height), last_height_(column.height.back()) {}

  Surroundings at(double z) {
    if (!(in_layer_ && z <= layer_.top && z < last_height_)) return enter(z);
    const double fraction = (z - layer_.bottom) / layer_.thickness;
    const double t = layer_.t_bottom + layer_.t_rise * fraction;
    const double q = layer_.q_bottom + layer_.q_rise * fraction;
    return {t, q, virtual_temperature(t, q)};
  }

 private:
  struct Layer {
    double bottom, top, thickness, t_bottom, t_rise, q_bottom, q_rise;
  };

  // A new layer, or a height the layers do not cover: the bracket as it comes.
  Surroundings enter(double z) {
    const detail::HeightBracket b = cursor_.at(z);
    const double t = b.apply(column_.temperature);
    const double q = b.apply(column_.humidity);
    in_layer_ = b.upper == b.lower + 1;
    if (in_layer_) {
      const std::span<const double> h = column_.height;
      layer_ = {h[b.lower],
                h[b.upper],
                h[b.upper] - h[b.lower],
                column_.temperature[b.lower],
                column_.temperature[b.upper] - column_.temperature[b.lower],
                column_.humidity[b.lower],
                column_.humidity[b.upper] - column_.humidity[b.lower]};
    }
    return {t, q, virtual_temperature(t, q)};
  }

  const EnvironmentColumn& column_;
  detail::HeightCursor cursor_;
  double last_height_;
  bool in_layer_ = false;
  Layer layer_{};
};

double buoyancy_of(const ParcelState& s, const Surroundings& env) {
  const double tv_parcel = s.temperature * (s.qv / kEpsilonAscent + 1.0 - s.qt);
  return (tv_parcel - env.virtual_temperature) * kGravity / env.virtual_temperature;
}

ParcelState initial_state(const EnvironmentColumn& column, const ParcelStart& start) {
  ParcelState s{};
  s.height = start.height.value_or(column.height[start.index]);
  s.pressure = interp_pressure_to_height(column.height, column.pressure, s.height);
  s.temperature = start.potential_temperature
                      ? *start.potential_temperature * std::pow(s.pressure / 100000.0, kKappaAscent)
                      : column.temperature[start.index];
  s.qv = start.humidity.value_or(column.humidity[start.index]);
  s.qt = s.qv;
  return s;
}

// Collects the points of an ascent in one uninitialised block, one row per
// list, sized for an ascent to the column top and doubled when an ascent goes
// further, then copies the rows into the profile's lists.
class ProfileWriter {
 public:
  static constexpr std::size_t kLists = 6;  // pressure, height, temperature, qv, qt, buoyancy

  ProfileWriter(const EnvironmentColumn& column, double start_height) {
    const double span = column.height.back() - start_height;
    std::size_t points = 2;
    if (span > 0.0 && span < kStep * static_cast<double>(kMaxSteps)) {
      points += static_cast<std::size_t>(span / kStep) + 1;
    }
    grow_to(points);
  }

  void append(const ParcelState& s, const Surroundings& env) {
    if (count_ == capacity_) grow_to(2 * capacity_);
    double* at = rows_.get() + count_;
    at[0] = s.pressure;
    at[capacity_] = s.height;
    at[2 * capacity_] = s.temperature;
    at[3 * capacity_] = s.qv;
    at[4 * capacity_] = s.qt;
    at[5 * capacity_] = buoyancy_of(s, env);
    ++count_;
  }

  ParcelProfile profile() const {
    ParcelProfile p;
    std::vector<double>* lists[kLists] = {&p.pressure, &p.height, &p.temperature, &p.qv, &p.qt, &p.buoyancy};
    for (std::size_t l = 0; l < kLists; ++l) {
      const double* row = rows_.get() + l * capacity_;
      lists[l]->assign(row, row + count_);
    }
    return p;
  }

 private:
  void grow_to(std::size_t capacity) {
    auto rows = std::make_unique_for_overwrite<double[]>(kLists * capacity);
    for (std::size_t l = 0; l < kLists; ++l) {
      std::copy_n(rows_.get() + l * capacity_, count_, rows.get() + l * capacity);
    }
    rows_ = std::move(rows);
    capacity_ = capacity;
  }

  std::unique_ptr<double[]> rows_;
  std::size_t capacity_ = 0;
  std::size_t count_ = 0;
};

}  // namespace

double saturated_adiabatic_lapse_rate(double temperature, double total_water, double pressure,
                                      double env_temperature, double env_humidity,
                                      double entrainment_rate, bool condensate_removed,
                                      double previous_rate) {
  const Surroundings env{env_temperature, env_humidity,
                         virtual_temperature(env_temperature, env_humidity)};
  return lapse_rate_with(temperature, total_water, pressure, env, entrainment_rate, condensate_removed, previous_rate,
                         phase_vapor_pressures(temperature));
}

// Each step reads the environment at the height it reaches; the next step
// starts there, so the environment found for one point serves its buoyancy and
// the next step's pressure change.
ParcelProfile parcel_profile_from(const EnvironmentColumn& column, const ParcelStart& start,
                                  double entrainment_rate, bool condensate_removed) {
  const double eps = entrainment_rate;
  const double top_pressure = column.pressure.back();
  ParcelState s = initial_state(column, start);
  ProfileWriter points(column, s.height);
  EnvironmentCursor environment(column);
  Surroundings here = environment.at(s.height);
  points.append(s, here);

  double previous_rate = 0.0;  // vapour change per metre of the last saturated step
  for (std::size_t step = 0; step < kMaxSteps && s.pressure >= top_pressure; ++step) {
    const PhaseVaporPressures es = phase_vapor_pressures(s.temperature);
    const double qs = saturation_humidity(s.qt, s.pressure, es);

    const double new_pressure = s.pressure * std::exp(-kStep / (here.temperature * 8.314 / 0.28449));
    const double new_height = s.height + kStep;
    const Surroundings above = environment.at(new_height);
    const double q_e = above.humidity;

    double dt_dz = 0.0;
    double qv = 0.0;
    double qt = 0.0;
    if (qs > s.qv) {
      dt_dz = unsaturated_lapse_rate(s.temperature, s.qv, above, eps);
      qv = s.qv - kStep * eps * (s.qv - q_e);
      qt = qv;
    } else {
      dt_dz = lapse_rate_with(s.temperature, s.qt, new_pressure, above, eps, condensate_removed,
                              previous_rate, es);
      qv = saturation_humidity(s.qt, new_pressure, es);
      if (condensate_removed) {
        qt = qv;
        previous_rate = (qv - s.qv) / kStep;
      } else {
        qt = s.qt - kStep * eps * (s.qt - q_e);
        qv = std::min(qv, qt);
      }
    }
    s = ParcelState{new_pressure, new_height, s.temperature + kStep * dt_dz, qv, qt};
    points.append(s, above);
    here = above;
  }
  return points.profile();
}

}  // namespace plumera
