// The parcel ascent: 20 m steps of a mixed-phase, entraining parcel.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <memory>
#include <vector>

// The vector helpers are always inlined into the kernel compiled for AVX2, so
// no four-double vector ever crosses a call: the ABI note does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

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

using lanes::MaskOf;
using lanes::max_of;
using lanes::select;
using lanes::splat;

// The formulas below are written once for plain doubles (the one-parcel ascent)
// and for vectors of doubles (several parcels at once), with the same
// operations in the same order, so both give the same values for the same inputs.

template <class V>
[[gnu::always_inline]] inline V ice_fraction_slope(V temperature_k) {
  return select<V>((temperature_k > 253.15) & (temperature_k < 273.15), splat<V>(-0.05000000000000007),
                   splat<V>(0.0));
}

template <class V>
[[gnu::always_inline]] inline V saturation_humidity_term(V vapor_pressure, V pressure) {
  return kEpsilonAscent * vapor_pressure / max_of<V>(pressure - vapor_pressure, splat<V>(1e-9));
}

// Saturation vapour pressures at one temperature. A phase whose weight is
// exactly zero contributes nothing to any sum, so its (finite) value is not
// computed: the results are the same to the last bit.
template <class V>
struct PhaseVaporPressures {
  V ice_fraction;
  V liquid;
  V ice;
};

PhaseVaporPressures<double> phase_vapor_pressures(double temperature_k) {
  const double w = ice_fraction(temperature_k);
  return {w, w < 1.0 ? saturation_vapor_pressure_liquid(temperature_k) : 0.0,
          w > 0.0 ? saturation_vapor_pressure_ice(temperature_k) : 0.0};
}

template <class V>
[[gnu::always_inline]] inline V saturation_humidity(V total_water, V pressure, const PhaseVaporPressures<V>& es) {
  return (1.0 - total_water) * (es.ice_fraction * kEpsilonAscent * es.ice /
                                    max_of<V>(pressure - es.ice, splat<V>(1e-9)) +
                                (1.0 - es.ice_fraction) * kEpsilonAscent * es.liquid /
                                    max_of<V>(pressure - es.liquid, splat<V>(1e-9)));
}

template <class V>
[[gnu::always_inline]] inline V virtual_temperature(V temperature, V humidity) {
  return temperature * (1.0 - humidity + humidity / kEpsilonAscent);
}

// The environment at a parcel's height: its temperature and humidity, and its
// virtual temperature, against which the parcel's buoyancy is measured.
template <class V>
struct SurroundingsOf {
  V temperature;
  V humidity;
  V virtual_temperature;
};
using Surroundings = SurroundingsOf<double>;

template <class V>
[[gnu::always_inline]] inline V lapse_rate_with(V t, V qt, V p, const SurroundingsOf<V>& env, V eps, MaskOf<V> removed,
                  V previous_rate, const PhaseVaporPressures<V>& es) {
  const V t_e = env.temperature;
  const V q_e = env.humidity;
  const V tv_e = env.virtual_temperature;
  const V w = es.ice_fraction;
  const V dw_dt = ice_fraction_slope(t);
  const V q_l = (1.0 - qt) * saturation_humidity_term(es.liquid, p);
  const V q_i = (1.0 - qt) * saturation_humidity_term(es.ice, p);
  const V qv = w * q_i + (1.0 - w) * q_l;
  const V cw = qt - qv;

  const V lv = 2501000.0 - 2320.0 * (t - 273.15);
  const V lf = 333000.0 + 2084.0 * (t - 273.15);
  const V l = lv + w * lf;

  const V i_term = kEpsilonAscent * (1.0 - qt) + qv;
  const V cp = (1.0 - qt) * 1005.0 + 1870.0 * qv + 4190.0 * (1.0 - w) * cw + 2106.0 * w * cw;

  const V f = (t * (1.0 - qt + qv / kEpsilonAscent) - tv_e) * kGravity / tv_e + kGravity +
              l * ((1.0 - w) * q_l / (1.0 - q_l / i_term) + w * q_i / (1.0 - q_i / i_term)) *
                  kGravity / (t_e * (461.5 * q_e + 287.04 * (1.0 - q_e))) +
              (t - t_e) * eps * (cp - dw_dt * lf * cw);
  const V q = select<V>(removed, previous_rate, -eps * (qt - q_e));
  const V n = -(f - l * (qv / (1.0 - qt) * q - eps * (qv - q_e)));
  const V g = l *
              (lv * (1.0 - w) * q_l / (1.0 - q_l / i_term) +
               (lv + lf) * w * q_i / (1.0 - q_i / i_term)) /
              (461.5 * t * t);
  return n / (cp - dw_dt * (lf * cw - (q_i - q_l) * l) + g);
}

template <class V>
[[gnu::always_inline]] inline V unsaturated_lapse_rate(V t, V qv, const SurroundingsOf<V>& env, V eps) {
  const V t_e = env.temperature;
  const V tv_e = env.virtual_temperature;
  const V b = (t * (1.0 - qv + qv / kEpsilonAscent) - tv_e) * kGravity / tv_e;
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

template <class V>
[[gnu::always_inline]] inline V buoyancy_of(V t, V qv, V qt, V env_virtual_temperature) {
  const V tv_parcel = t * (qv / kEpsilonAscent + 1.0 - qt);
  return (tv_parcel - env_virtual_temperature) * kGravity / env_virtual_temperature;
}

double buoyancy_of(const ParcelState& s, const Surroundings& env) {
  return buoyancy_of<double>(s.temperature, s.qv, s.qt, env.virtual_temperature);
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
  return lapse_rate_with<double>(temperature, total_water, pressure, env, entrainment_rate, condensate_removed,
                                 previous_rate, phase_vapor_pressures(temperature));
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
    const PhaseVaporPressures<double> es = phase_vapor_pressures(s.temperature);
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
      dt_dz = lapse_rate_with<double>(s.temperature, s.qt, new_pressure, above, eps, condensate_removed,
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

// Saturation vapour pressures of several parcels at once: one logarithm and
// two exponentials for the pair of phases instead of two powers and two
// exponentials; the phases are weighted and zeroed as phase_vapor_pressures does.
template <class V>
[[gnu::always_inline]] inline PhaseVaporPressures<V> phase_vapor_pressures_in_lanes(V t) {
  const V w = select<V>(t >= 273.15, splat<V>(0.0),
                        select<V>(t <= 253.15, splat<V>(1.0), (273.15 - t) / 20.0));
  const V log_ratio = lanes::log_lanes(t / 273.15);
  const V warmth = 273.15 * t;
  const V liquid =
      611.2 * lanes::exp_lanes(kLiquidPowerExponent * log_ratio + kLiquidExpSlope * (t - 273.15) / warmth);
  const V ice = 611.2 * lanes::exp_lanes(kIcePowerExponent * log_ratio + kIceExpSlope * (t - 273.15) / warmth);
  return {w, select<V>(w < 1.0, liquid, splat<V>(0.0)), select<V>(w > 0.0, ice, splat<V>(0.0))};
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

  // The environment at the height each parcel reaches in this step.
  void look_up_above() {
    for (std::size_t l = 0; l < width_; ++l) {
      if (!lanes_[l]) continue;
      const Surroundings above = lanes_[l]->environment.at(lanes_[l]->height + kStep);
      above_t[l] = above.temperature;
      above_q[l] = above.humidity;
      above_tv[l] = above.virtual_temperature;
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
  alignas(64) double above_t[kMaxWidth], above_q[kMaxWidth], above_tv[kMaxWidth];
  alignas(64) double buoyancy[kMaxWidth];

 private:
  struct Lane {
    std::size_t job;
    EnvironmentCursor environment;
    ParcelProfile profile;
    double height;
    double top_pressure;
    std::size_t steps = 0;
  };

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
    above_t[l] = above_tv[l] = 250.0;
    above_q[l] = 0.0;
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

// The arithmetic of parcel_profile_from's loop for every lane at once: both
// the unsaturated and the saturated step are computed and each lane keeps its
// own. The state stays in registers from step to step; it is read back from
// the lane arrays only when a lane has started a new ascent.
template <class V>
[[gnu::always_inline]] inline void step_lanes(AscentLanes& a) {
  using M = MaskOf<V>;
  V t{}, qv{}, qt{}, p{}, here_t{}, eps{}, previous_rate{};
  M removed{};
  bool reload = true;
  while (a.any_active()) {
    if (reload) {
      t = load_lanes<V>(a.t);
      qv = load_lanes<V>(a.qv);
      qt = load_lanes<V>(a.qt);
      p = load_lanes<V>(a.p);
      here_t = load_lanes<V>(a.here_t);
      eps = load_lanes<V>(a.eps);
      previous_rate = load_lanes<V>(a.rate);
      std::memcpy(&removed, a.removed, sizeof removed);
    }

    const PhaseVaporPressures<V> es = phase_vapor_pressures_in_lanes(t);
    const V qs = saturation_humidity(qt, p, es);
    const V new_p = p * lanes::exp_lanes(-kStep / (here_t * 8.314 / 0.28449));

    a.look_up_above();
    const SurroundingsOf<V> above{load_lanes<V>(a.above_t), load_lanes<V>(a.above_q), load_lanes<V>(a.above_tv)};
    const V q_e = above.humidity;

    const M unsaturated = qs > qv;
    const V dry_dt_dz = unsaturated_lapse_rate(t, qv, above, eps);
    const V dry_qv = qv - kStep * eps * (qv - q_e);

    const V moist_dt_dz = lapse_rate_with(t, qt, new_p, above, eps, removed, previous_rate, es);
    const V saturated_qv = saturation_humidity(qt, new_p, es);
    const V kept_qt = qt - kStep * eps * (qt - q_e);
    const V moist_qt = select<V>(removed, saturated_qv, kept_qt);
    const V moist_qv = select<V>(removed, saturated_qv, lanes::min_of<V>(saturated_qv, kept_qt));

    previous_rate = select<V>(removed & ~unsaturated, (saturated_qv - qv) / kStep, previous_rate);
    t = t + kStep * select<V>(unsaturated, dry_dt_dz, moist_dt_dz);
    qv = select<V>(unsaturated, dry_qv, moist_qv);
    qt = select<V>(unsaturated, dry_qv, moist_qt);
    p = new_p;
    here_t = above.temperature;

    store_lanes(a.t, t);
    store_lanes(a.qv, qv);
    store_lanes(a.qt, qt);
    store_lanes(a.p, p);
    store_lanes(a.here_t, here_t);
    store_lanes(a.rate, previous_rate);
    store_lanes(a.buoyancy, buoyancy_of(t, qv, qt, above.virtual_temperature));
    reload = a.advance();
  }
}

// Eight lanes are two AVX2 registers or four SSE2 ones per value: the
// independent halves fill the gaps in each other's chains of dependent operations.
[[gnu::target("avx2")]] void step_lanes_avx2(AscentLanes& a) { step_lanes<lanes::D4>(a); }
void step_lanes_sse2(AscentLanes& a) { step_lanes<lanes::D2>(a); }

bool has_avx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}

}  // namespace

void detail::parcel_profiles_from(std::span<const AscentJob> jobs,
                                  const std::function<void(std::size_t, const ParcelProfile&)>& done) {
  if (has_avx2()) {
    AscentLanes a(jobs, 4, done);
    step_lanes_avx2(a);
  } else {
    AscentLanes a(jobs, 2, done);
    step_lanes_sse2(a);
  }
}

}  // namespace plumera
