// The parcel ascent: 20 m steps of a mixed-phase, entraining parcel.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <memory>
#include <vector>

#include "height_bracket.hpp"
#include "lane_math.hpp"
#include "pass_parts.hpp"
#include "plumera/parcel_steps.hpp"
#include "plumera/saturation.hpp"

namespace plumera {

namespace {

namespace lanes = detail::lanes;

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

// The vapour, condensate, latent heats, heat capacity and the i term of a
// saturated parcel with liquid and ice saturation humidities q_l and q_i;
// for one parcel and (V a vector) for several.
template <class V>
struct MoistTerms {
  V qv, cw, lv, lf, l, i_term, cp;
};

template <class V>
[[gnu::always_inline]] inline MoistTerms<V> moist_terms(V t, V qt, V w, V q_l, V q_i) {
  const V qv = w * q_i + (1.0 - w) * q_l;
  const V cw = qt - qv;
  const V lv = 2501000.0 - 2320.0 * (t - 273.15);
  const V lf = 333000.0 + 2084.0 * (t - 273.15);
  return {qv, cw, lv, lf, lv + w * lf, kEpsilonAscent * (1.0 - qt) + qv,
          (1.0 - qt) * 1005.0 + 1870.0 * qv + 4190.0 * (1.0 - w) * cw + 2106.0 * w * cw};
}

double lapse_rate_with(double t, double qt, double p, const Surroundings& env, double eps,
                       bool removed, double previous_rate, const PhaseVaporPressures& es) {
  const double t_e = env.temperature;
  const double q_e = env.humidity;
  const double tv_e = env.virtual_temperature;
  const double w = es.ice_fraction;
  const double dw_dt = ice_fraction_slope(t);
  const double q_l = (1.0 - qt) * saturation_humidity_term(es.liquid, p);
  const double q_i = (1.0 - qt) * saturation_humidity_term(es.ice, p);
  const auto [qv, cw, lv, lf, l, i_term, cp] = moist_terms(t, qt, w, q_l, q_i);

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

  struct Layer {
    double bottom, top, thickness, t_bottom, t_rise, q_bottom, q_rise;
  };

  // The layer over which the environment is linear in height from z on, as
  // at() would use it; where the layers do not reach, a layer of z alone
  // holding the value there.
  Layer layer_at(double z) {
    const Surroundings here = enter(z);
    if (in_layer_) return layer_;
    return {z, z, 0.0, here.temperature, 0.0, here.humidity, 0.0};
  }

  double last_height() const { return last_height_; }

 private:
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
    if (count_ == capacity_) grow_to(std::max<std::size_t>(2 * capacity_, 2));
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

namespace {

using lanes::MaskOf;
using lanes::max_of;
using lanes::select;
using lanes::splat;

// The formulas of the step for several parcels at once. They are the
// one-parcel formulas above rearranged for vector throughput: a divisor that
// recurs is inverted once, quotients share a denominator, and division by a
// constant is multiplication by its inverse. Values differ from the one-parcel
// ones by rounding only.

// Ice fraction and saturation vapour pressures: one logarithm and an
// exponential per phase that some lane needs, instead of a power and an
// exponential per phase; a phase of weight zero is zero, as in phase_vapor_pressures.
template <class V>
struct LanePhases {
  V ice_fraction;
  V liquid;
  V ice;
};

template <class V>
[[gnu::always_inline]] inline LanePhases<V> phases_in_lanes(V t) {
  const V zero = splat<V>(0.0);
  const V w = select<V>(t >= 273.15, zero, select<V>(t <= 253.15, splat<V>(1.0), (273.15 - t) * (1.0 / 20.0)));
  const V log_ratio = lanes::log_lanes(t * (1.0 / 273.15));
  const V warmth = (t - 273.15) / (273.15 * t);
  const MaskOf<V> has_liquid = w < 1.0;
  const MaskOf<V> has_ice = w > 0.0;
  LanePhases<V> es{w, zero, zero};
  if (lanes::any_lane<V>(has_liquid)) {
    es.liquid = select<V>(
        has_liquid, 611.2 * lanes::exp_lanes(kLiquidPowerExponent * log_ratio + kLiquidExpSlope * warmth), zero);
  }
  if (lanes::any_lane<V>(has_ice)) {
    es.ice = select<V>(has_ice, 611.2 * lanes::exp_lanes(kIcePowerExponent * log_ratio + kIceExpSlope * warmth),
                       zero);
  }
  return es;
}

// saturation_humidity_term of both phases at pressure p, with one division.
template <class V>
struct LaneHumidityTerms {
  V liquid;
  V ice;
};

template <class V>
[[gnu::always_inline]] inline LaneHumidityTerms<V> humidity_terms_in_lanes(V p, const LanePhases<V>& es) {
  const V floor = splat<V>(1e-9);
  const V dry_liquid = max_of<V>(p - es.liquid, floor);
  const V dry_ice = max_of<V>(p - es.ice, floor);
  const V inverse = kEpsilonAscent / (dry_liquid * dry_ice);
  return {es.liquid * dry_ice * inverse, es.ice * dry_liquid * inverse};
}

template <class V>
[[gnu::always_inline]] inline V saturation_humidity_in_lanes(V qt, V w, const LaneHumidityTerms<V>& terms) {
  return (1.0 - qt) * (w * terms.ice + (1.0 - w) * terms.liquid);
}

template <class V>
struct LaneSurroundings {
  V temperature;
  V humidity;
  V virtual_temperature;
  V inverse_virtual_temperature;
};

template <class V>
[[gnu::always_inline]] inline V parcel_virtual_temperature(V t, V qv, V qt) {
  return t * (1.0 - qt + qv * (1.0 / kEpsilonAscent));
}

// unsaturated_lapse_rate: b / g + 1 is the parcel's virtual temperature over the environment's.
template <class V>
[[gnu::always_inline]] inline V dry_lapse_rate_in_lanes(V t, V qv, const LaneSurroundings<V>& env, V eps) {
  const V tv_parcel = parcel_virtual_temperature(t, qv, qv);
  return -kDryLapse * 1005.0 * tv_parcel / (env.virtual_temperature * (1870.0 * qv + 1005.0 * (1.0 - qv))) -
         eps * (t - env.temperature);
}

// lapse_rate_with at the step's new pressure (whose humidity terms are given);
// also gives the saturation humidity there.
template <class V>
[[gnu::always_inline]] inline V moist_lapse_rate_in_lanes(V t, V qt, V w, const LaneHumidityTerms<V>& terms,
                                                          const LaneSurroundings<V>& env, V eps, MaskOf<V> removed,
                                                          V previous_rate, V& saturated_qv) {
  const V t_e = env.temperature;
  const V q_e = env.humidity;
  const V dw_dt = select<V>((t > 253.15) & (t < 273.15), splat<V>(-0.05000000000000007), splat<V>(0.0));
  const V q_l = (1.0 - qt) * terms.liquid;
  const V q_i = (1.0 - qt) * terms.ice;
  const MoistTerms<V> m = moist_terms(t, qt, w, q_l, q_i);
  const V qv = m.qv, cw = m.cw, lv = m.lv, lf = m.lf, l = m.l, i_term = m.i_term, cp = m.cp;
  saturated_qv = qv;

  // q / (1 - q / i) = q i / (i - q), for both phases over one denominator.
  const V short_l = i_term - q_l;
  const V short_i = i_term - q_i;
  const V shared = i_term / (short_l * short_i);
  const V liquid_part = (1.0 - w) * q_l * short_i * shared;
  const V ice_part = w * q_i * short_l * shared;

  const V f = (parcel_virtual_temperature(t, qv, qt) - env.virtual_temperature) * kGravity *
                  env.inverse_virtual_temperature +
              kGravity + l * (liquid_part + ice_part) * kGravity / (t_e * (461.5 * q_e + 287.04 * (1.0 - q_e))) +
              (t - t_e) * eps * (cp - dw_dt * lf * cw);
  const V q = select<V>(removed, previous_rate, -eps * (qt - q_e));
  const V n = -(f - l * (qv / (1.0 - qt) * q - eps * (qv - q_e)));
  // The last term of the denominator is over 461.5 t^2: both sides are multiplied by it.
  const V scale = 461.5 * t * t;
  return n * scale / ((cp - dw_dt * (lf * cw - (q_i - q_l) * l)) * scale + l * (lv * liquid_part + (lv + lf) * ice_part));
}

// The parcels of several ascents, one per lane, and the jobs still to start.
// The scalar parts of a step (the environment, the profile, the end of an
// ascent and the start of the next in its lane) are here; the arithmetic of
// the step is step_lanes's, on the lane arrays. Profiles hold the heights and
// buoyancies only, all that the summary of an ascent reads.
class AscentLanes {
 public:
  static constexpr std::size_t kMaxWidth = 8;
  using Done = std::function<void(std::size_t, const ParcelProfile&)>;

  AscentLanes(std::span<const detail::AscentJob> jobs, std::size_t width, const Done& done)
      : jobs_(jobs), width_(width), done_(done) {
    for (std::size_t l = 0; l < width_; ++l) start_next(l);
  }

  bool any_active() const {
    for (std::size_t l = 0; l < width_; ++l) {
      if (lanes_[l]) return true;
    }
    return false;
  }

  // The height each parcel reaches in this step, and the layer of the
  // environment around it (the values there are step_group's to interpolate).
  void look_up_above() {
    for (std::size_t l = 0; l < width_; ++l) {
      if (!lanes_[l]) continue;
      const double z = lanes_[l]->height + kStep;
      above_z[l] = z;
      if (!(z <= layer_top[l] && z < last_height[l])) enter_layer(l, z);
    }
  }

  // Records the step's points (the new states are in the lane arrays already)
  // and ends the ascents that reached their column top, starting the next
  // jobs in their lanes; true when a lane's values changed that way.
  bool advance() {
    bool restarted = false;
    for (std::size_t l = 0; l < width_; ++l) {
      if (!lanes_[l]) continue;
      Lane& lane = *lanes_[l];
      lane.height += kStep;
      lane.profile.height.push_back(lane.height);
      lane.profile.buoyancy.push_back(buoyancy[l]);
      ++lane.steps;
      if (!continues(lane, p[l])) {
        done_(lane.job, lane.profile);
        start_next(l);
        restarted = true;
      }
    }
    return restarted;
  }

  // Per lane: the parcel, the environment at its height (here) and above it
  // (at the end of the step), its entrainment rate, whether condensate leaves
  // it (all ones) and its last saturated vapour change rate; the buoyancy
  // reached by the step.
  alignas(64) double t[kMaxWidth], qv[kMaxWidth], qt[kMaxWidth], p[kMaxWidth];
  alignas(64) double here_t[kMaxWidth], eps[kMaxWidth], rate[kMaxWidth];
  alignas(64) std::int64_t removed[kMaxWidth];
  alignas(64) double above_z[kMaxWidth];
  alignas(64) double buoyancy[kMaxWidth];
  // Per lane, the environment's layer at the parcel: heights, the inverse of
  // its thickness (0 for a layer of one height), and its values and rises.
  alignas(64) double layer_bottom[kMaxWidth], layer_top[kMaxWidth], layer_inverse_thickness[kMaxWidth];
  alignas(64) double layer_t[kMaxWidth], layer_t_rise[kMaxWidth], layer_q[kMaxWidth], layer_q_rise[kMaxWidth];
  alignas(64) double last_height[kMaxWidth];

 private:
  struct Lane {
    std::size_t job;
    EnvironmentCursor environment;
    ParcelProfile profile;
    double height;
    double top_pressure;
    std::size_t steps = 0;
  };

  void enter_layer(std::size_t l, double z) {
    const EnvironmentCursor::Layer layer = lanes_[l]->environment.layer_at(z);
    layer_bottom[l] = layer.bottom;
    layer_top[l] = layer.top;
    layer_inverse_thickness[l] = layer.thickness > 0.0 ? 1.0 / layer.thickness : 0.0;
    layer_t[l] = layer.t_bottom;
    layer_t_rise[l] = layer.t_rise;
    layer_q[l] = layer.q_bottom;
    layer_q_rise[l] = layer.q_rise;
  }

  static bool continues(const Lane& lane, double pressure) {
    return lane.steps < kMaxSteps && pressure >= lane.top_pressure;
  }

  void load(std::size_t l, const ParcelState& s, double here_temperature) {
    t[l] = s.temperature;
    qv[l] = s.qv;
    qt[l] = s.qt;
    p[l] = s.pressure;
    here_t[l] = here_temperature;
    rate[l] = 0.0;
  }

  // The next job that takes at least one step goes into lane l; jobs that take
  // none are finished on the way. With no job left the lane idles on harmless values.
  void start_next(std::size_t l) {
    lanes_[l].reset();
    while (next_job_ < jobs_.size()) {
      const std::size_t job = next_job_++;
      const detail::AscentJob& j = jobs_[job];
      const ParcelState s = initial_state(*j.column, j.start);
      Lane& lane = lanes_[l].emplace(Lane{job, EnvironmentCursor(*j.column), {}, s.height,
                                          j.column->pressure.back()});
      const double span = j.column->height.back() - s.height;
      if (span > 0.0 && span < kStep * static_cast<double>(kMaxSteps)) {
        const auto points = static_cast<std::size_t>(span / kStep) + 3;
        lane.profile.height.reserve(points);
        lane.profile.buoyancy.reserve(points);
      }
      const Surroundings here = lane.environment.at(s.height);
      lane.profile.height.push_back(s.height);
      lane.profile.buoyancy.push_back(buoyancy_of(s, here));
      if (continues(lane, s.pressure)) {
        load(l, s, here.temperature);
        last_height[l] = lane.environment.last_height();
        layer_top[l] = -std::numeric_limits<double>::infinity();  // no layer yet
        eps[l] = j.entrainment_rate;
        removed[l] = j.condensate_removed ? -1 : 0;
        return;
      }
      done_(job, lane.profile);
      lanes_[l].reset();
    }
    load(l, ParcelState{50000.0, 0.0, 250.0, 0.0, 0.0}, 250.0);
    eps[l] = 0.0;
    removed[l] = 0;
    above_z[l] = layer_bottom[l] = layer_top[l] = last_height[l] = 0.0;
    layer_inverse_thickness[l] = layer_t_rise[l] = layer_q[l] = layer_q_rise[l] = 0.0;
    layer_t[l] = 250.0;
  }

  std::span<const detail::AscentJob> jobs_;
  std::size_t width_;
  const Done& done_;
  std::size_t next_job_ = 0;
  std::optional<Lane> lanes_[kMaxWidth];
};

template <class V>
[[gnu::always_inline]] inline V load_lanes(const double* from) {
  V v;
  std::memcpy(&v, from, sizeof v);
  return v;
}

template <class V>
[[gnu::always_inline]] inline void store_lanes(double* to, V v) {
  std::memcpy(to, &v, sizeof v);
}

// The state of a group of lanes, kept in registers from step to step.
template <class V>
struct LaneGroup {
  V t, qv, qt, p, here_t, eps, previous_rate;
  MaskOf<V> removed;

  void load(const AscentLanes& a, std::size_t first) {
    t = load_lanes<V>(a.t + first);
    qv = load_lanes<V>(a.qv + first);
    qt = load_lanes<V>(a.qt + first);
    p = load_lanes<V>(a.p + first);
    here_t = load_lanes<V>(a.here_t + first);
    eps = load_lanes<V>(a.eps + first);
    previous_rate = load_lanes<V>(a.rate + first);
    std::memcpy(&removed, a.removed + first, sizeof removed);
  }
};

// The arithmetic of parcel_profile_from's loop for one group of lanes: both
// the unsaturated and the saturated step are computed and each lane keeps its
// own. The environment above is in the lane arrays already; the new state
// and buoyancy go back there for advance.
template <class V>
[[gnu::always_inline]] inline void step_group(LaneGroup<V>& g, AscentLanes& a, std::size_t first) {
  using M = MaskOf<V>;
  const LanePhases<V> es = phases_in_lanes(g.t);
  const V qs = saturation_humidity_in_lanes(g.qt, es.ice_fraction, humidity_terms_in_lanes(g.p, es));
  const V new_p = g.p * lanes::exp_near_zero_lanes((-kStep * 0.28449 / 8.314) / g.here_t);

  const V fraction =
      (load_lanes<V>(a.above_z + first) - load_lanes<V>(a.layer_bottom + first)) *
      load_lanes<V>(a.layer_inverse_thickness + first);
  const V t_e = load_lanes<V>(a.layer_t + first) + load_lanes<V>(a.layer_t_rise + first) * fraction;
  const V q_e = load_lanes<V>(a.layer_q + first) + load_lanes<V>(a.layer_q_rise + first) * fraction;
  const V tv_e = parcel_virtual_temperature(t_e, q_e, q_e);
  const LaneSurroundings<V> above{t_e, q_e, tv_e, 1.0 / tv_e};

  const M unsaturated = qs > g.qv;
  const V dry_dt_dz = dry_lapse_rate_in_lanes(g.t, g.qv, above, g.eps);
  const V dry_qv = g.qv - kStep * g.eps * (g.qv - q_e);

  V saturated_qv;
  const V moist_dt_dz = moist_lapse_rate_in_lanes(g.t, g.qt, es.ice_fraction, humidity_terms_in_lanes(new_p, es),
                                                  above, g.eps, g.removed, g.previous_rate, saturated_qv);
  const V kept_qt = g.qt - kStep * g.eps * (g.qt - q_e);
  const V moist_qt = select<V>(g.removed, saturated_qv, kept_qt);
  const V moist_qv = select<V>(g.removed, saturated_qv, lanes::min_of<V>(saturated_qv, kept_qt));

  g.previous_rate = select<V>(g.removed & ~unsaturated, (saturated_qv - g.qv) * (1.0 / kStep), g.previous_rate);
  g.t = g.t + kStep * select<V>(unsaturated, dry_dt_dz, moist_dt_dz);
  g.qv = select<V>(unsaturated, dry_qv, moist_qv);
  g.qt = select<V>(unsaturated, dry_qv, moist_qt);
  g.p = new_p;
  g.here_t = above.temperature;

  store_lanes(a.t + first, g.t);
  store_lanes(a.qv + first, g.qv);
  store_lanes(a.qt + first, g.qt);
  store_lanes(a.p + first, g.p);
  store_lanes(a.here_t + first, g.here_t);
  store_lanes(a.rate + first, g.previous_rate);
  store_lanes(a.buoyancy + first,
              (parcel_virtual_temperature(g.t, g.qv, g.qt) - tv_e) * kGravity * above.inverse_virtual_temperature);
}

// Every lane steps until no job is left. Two groups of lanes step side by side:
// each is a long chain of dependent operations, and the other's fills its gaps.
template <class V>
[[gnu::always_inline]] inline void step_lanes(AscentLanes& a) {
  constexpr std::size_t width = lanes::Traits<V>::width;
  LaneGroup<V> low{}, high{};
  bool reload = true;
  while (a.any_active()) {
    a.look_up_above();
    if (reload) {
      low.load(a, 0);
      high.load(a, width);
    }
    step_group(low, a, 0);
    step_group(high, a, width);
    reload = a.advance();
  }
}

[[gnu::target("avx2")]] void step_lanes_avx2(AscentLanes& a) { step_lanes<lanes::D4>(a); }
void step_lanes_sse2(AscentLanes& a) { step_lanes<lanes::D2>(a); }

bool has_avx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}

}  // namespace

void detail::parcel_profiles_from(std::span<const AscentJob> jobs,
                                  const std::function<void(std::size_t, const ParcelProfile&)>& done,
                                  bool sse2_only) {
  if (!sse2_only && has_avx2()) {
    AscentLanes a(jobs, 8, done);
    step_lanes_avx2(a);
  } else {
    AscentLanes a(jobs, 4, done);
    step_lanes_sse2(a);
  }
}

}  // namespace plumera
