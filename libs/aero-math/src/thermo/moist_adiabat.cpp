// Two independent moist-adiabat integrators: the Wobus-function solver used by
// the LFC/EL search and the lifted index, and the Runge-Kutta pseudo-adiabat
// used by the CAPE/CIN integral.
#include "aero_math/constants.hpp"
#include "aero_math/thermo.hpp"
#include "cape_cin_column.hpp"
#include "satlift_prepared.hpp"
#include "saturation.hpp"

#include <cmath>
#include <span>

namespace aero_math::thermo {

namespace c = constants;

namespace {

constexpr double kMaxSubSteps = 1e6;

// dT/dp (K/hPa) along the pseudo-adiabat at (p hPa, T degC):
//   ((Rd T + Lv0 rs) / p) / (cp + Lv0^2 rs eps / (Rd T^2)),  rs = eps es / (p - es),
// brought over one denominator: the chain of divisions, not the arithmetic,
// bounds the cost of an evaluation.
double moist_lapse_derivative(double p, double t) {
  const double t_k = t + c::zero_celsius_k;
  const double es = detail::triple_point_saturation_hpa(t_k);
  const double d = p - es;
  const double rd_t2 = c::rd * t_k * t_k;
  const double numerator = (c::rd * t_k * d + c::lv0 * c::epsilon * es) * rd_t2;
  const double denominator = p * (c::cp * d * rd_t2 + c::lv0_squared * c::epsilon * c::epsilon * es);
  return numerator / denominator;
}

double runge_kutta_step(double p, double t, double h) {
  const double k1 = h * moist_lapse_derivative(p, t);
  const double k2 = h * moist_lapse_derivative(p + h / 2.0, t + k1 / 2.0);
  const double k3 = h * moist_lapse_derivative(p + h / 2.0, t + k2 / 2.0);
  const double k4 = h * moist_lapse_derivative(p + h, t + k3);
  return t + (k1 + 2.0 * k2 + 2.0 * k3 + k4) / 6.0;
}

// Integrates from p_from to p_to in 5 hPa sub-steps, never fewer than four.
double integrate_moist_lapse(double p_from, double p_to, double t) {
  const double gap = std::fabs(p_to - p_from);
  if (gap < 1e-10) return t;
  double steps = std::floor(gap / 5.0);
  if (steps < 5.0) steps = 4.0;
  // A NaN or absurd pressure gap (no atmosphere spans a million 5 hPa steps)
  // yields NaN instead of an endless integration.
  if (!(steps >= 1.0 && steps <= kMaxSubSteps)) return std::nan("");
  const double h = (p_to - p_from) / steps;
  const auto n = static_cast<long>(steps);
  double p = p_from;
  for (long k = 0; k < n; ++k) {
    t = runge_kutta_step(p, t, h);
    p += h;
  }
  return t;
}

// One lane of moist_lapse_lanes: where its integration stands.
struct LaneState {
  Slice pressures;
  std::vector<double>* out;
  std::size_t next = 1;  // the pressure the current segment ends at
  long steps_left = 0;
  double p = 0.0, h = 0.0, t = 0.0;

  // Closes finished segments and opens the next one that needs steps; false when done.
  bool open_segment() {
    while (next < pressures.size()) {
      const double p_from = pressures[next - 1];
      const double p_to = pressures[next];
      const double gap = std::fabs(p_to - p_from);
      if (gap < 1e-10) {
        out->push_back(t);
        ++next;
        continue;
      }
      double steps = std::floor(gap / 5.0);
      if (steps < 5.0) steps = 4.0;
      if (!(steps >= 1.0 && steps <= kMaxSubSteps)) {
        t = std::nan("");
        out->push_back(t);
        ++next;
        continue;
      }
      h = (p_to - p_from) / steps;
      p = p_from;
      steps_left = static_cast<long>(steps);
      return true;
    }
    return false;
  }
};

}  // namespace

void detail::moist_lapse_lanes(std::span<const MoistLapseLane> lanes) {
  constexpr std::size_t kMaxLanes = kMaxMoistLapseLanes;
  LaneState state[kMaxLanes];
  std::size_t active[kMaxLanes];
  std::size_t count = 0;
  for (std::size_t l = 0; l < lanes.size() && l < kMaxLanes; ++l) {
    LaneState& s = state[l];
    s.pressures = lanes[l].pressures;
    s.out = lanes[l].out;
    s.out->clear();
    if (s.pressures.empty()) continue;
    s.out->reserve(s.pressures.size());
    s.t = lanes[l].t0;
    s.out->push_back(s.t);
    if (s.open_segment()) active[count++] = l;
  }
  // Each Runge-Kutta stage for every lane before the next stage: the lanes'
  // chains are independent, so their exponentials, logarithms and divisions
  // overlap. Every lane computes exactly what integrate_moist_lapse computes.
  double k1[kMaxLanes], k2[kMaxLanes], k3[kMaxLanes], k4[kMaxLanes];
  while (count > 0) {
    for (std::size_t a = 0; a < count; ++a) {
      const LaneState& s = state[active[a]];
      k1[a] = s.h * moist_lapse_derivative(s.p, s.t);
    }
    for (std::size_t a = 0; a < count; ++a) {
      const LaneState& s = state[active[a]];
      k2[a] = s.h * moist_lapse_derivative(s.p + s.h / 2.0, s.t + k1[a] / 2.0);
    }
    for (std::size_t a = 0; a < count; ++a) {
      const LaneState& s = state[active[a]];
      k3[a] = s.h * moist_lapse_derivative(s.p + s.h / 2.0, s.t + k2[a] / 2.0);
    }
    for (std::size_t a = 0; a < count; ++a) {
      const LaneState& s = state[active[a]];
      k4[a] = s.h * moist_lapse_derivative(s.p + s.h, s.t + k3[a]);
    }
    std::size_t still = 0;
    for (std::size_t a = 0; a < count; ++a) {
      LaneState& s = state[active[a]];
      s.t = s.t + (k1[a] + 2.0 * k2[a] + 2.0 * k3[a] + k4[a]) / 6.0;
      s.p += s.h;
      bool alive = true;
      if (--s.steps_left == 0) {
        s.out->push_back(s.t);
        ++s.next;
        alive = s.open_segment();
      }
      if (alive) active[still++] = active[a];
    }
    count = still;
  }
}

void detail::moist_lapse_into(Slice pressures, double t0, std::vector<double>& out) {
  out.clear();
  if (pressures.empty()) return;
  out.reserve(pressures.size());
  out.push_back(t0);
  double t = t0;
  for (std::size_t i = 1; i < pressures.size(); ++i) {
    t = integrate_moist_lapse(pressures[i - 1], pressures[i], t);
    out.push_back(t);
  }
}

std::vector<double> moist_lapse(Slice pressures, double t0) {
  std::vector<double> out;
  detail::moist_lapse_into(pressures, t0, out);
  return out;
}

double detail::satlift_prepared(double label, double f, double label_wobus) {
  double t1 = (label + c::zero_celsius_k) * f - c::zero_celsius_k;
  double e1 = wobus_inline(t1) - label_wobus;
  if (std::fabs(e1) < 0.001) return t1 - e1;
  double rate = 1.0;
  double t2 = t1;
  double e2 = e1;
  for (int pass = 0; pass < 7; ++pass) {
    t2 = t1 - e1 * rate;
    e2 = (t2 + c::zero_celsius_k) / f - c::zero_celsius_k;
    e2 = e2 + wobus_inline(t2) - wobus_inline(e2) - label;
    rate = (t2 - t1) / (e2 - e1);
    if (std::fabs(e2) < 0.001) break;
    t1 = t2;
    e1 = e2;
  }
  return t2 - e2 * rate;
}

void detail::satlift_lanes(double label, double label_wobus, const double* f, double* out, std::size_t n) {
  constexpr std::size_t kMaxLanes = 4;
  double t1[kMaxLanes], e1[kMaxLanes], t2[kMaxLanes], e2[kMaxLanes], rate[kMaxLanes];
  std::size_t active[kMaxLanes];
  std::size_t count = 0;
  for (std::size_t k = 0; k < n && k < kMaxLanes; ++k) {
    t1[k] = (label + c::zero_celsius_k) * f[k] - c::zero_celsius_k;
    e1[k] = wobus_inline(t1[k]) - label_wobus;
    if (std::fabs(e1[k]) < 0.001) {
      out[k] = t1[k] - e1[k];
      continue;
    }
    rate[k] = 1.0;
    active[count++] = k;
  }
  for (int pass = 0; pass < 7 && count > 0; ++pass) {
    std::size_t still = 0;
    for (std::size_t a = 0; a < count; ++a) {
      const std::size_t k = active[a];
      t2[k] = t1[k] - e1[k] * rate[k];
      e2[k] = (t2[k] + c::zero_celsius_k) / f[k] - c::zero_celsius_k;
      e2[k] = e2[k] + wobus_inline(t2[k]) - wobus_inline(e2[k]) - label;
      rate[k] = (t2[k] - t1[k]) / (e2[k] - e1[k]);
      if (std::fabs(e2[k]) < 0.001 || pass == 6) {
        out[k] = t2[k] - e2[k] * rate[k];
        continue;
      }
      t1[k] = t2[k];
      e1[k] = e2[k];
      active[still++] = k;
    }
    count = still;
  }
}

double satlift(double p, double label) {
  if (p >= 1000.0) return label;
  return detail::satlift_prepared(label, std::pow(p / 1000.0, c::kappa), wobus(label));
}

double wet_bulb_temperature(double p, double t, double td) {
  const double t_lcl = lcl_temperature(t, td);
  const double p_lcl = lcl_pressure(p, t, t_lcl);
  return satlift(p, moist_adiabat_label(t_lcl, p_lcl));
}

}  // namespace aero_math::thermo
