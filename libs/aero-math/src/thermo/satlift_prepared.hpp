#pragma once
// satlift with its two per-call constants handed in, for callers that lift the
// same parcel to many levels: the Poisson factor of the level and the Wobus
// function of the adiabat's label. The result is satlift's, bit for bit.

#include <cstddef>

namespace aero_math::thermo::detail {

// The Wobus function, inline: the solver evaluates it twice per pass.
inline double wobus_inline(double t) {
  const auto fourth_power = [](double x) {
    const double x2 = x * x;
    return x2 * x2;
  };
  const double x = t - 20.0;
  if (x <= 0.0) {
    const double q =
        1.0 + x * (-0.0088416605 +
                   x * (0.00014714143 + x * (-9.671989e-7 + x * (-3.2607217e-8 - 3.8598073e-10 * x))));
    return 15.13 / fourth_power(q);
  }
  const double q =
      1.0 +
      x * (0.0036182989 +
           x * (-1.3603273e-5 +
                x * (4.9618922e-7 +
                     x * (-6.1059365e-9 + x * (3.9401551e-11 + x * (-1.2588129e-13 + 1.668828e-16 * x))))));
  return 0.96 * x + 29.93 / fourth_power(q) - 14.8;
}

// p < 1000 hPa; poisson_factor = (p / 1000)^kappa; label_wobus = wobus(label).
double satlift_prepared(double label, double poisson_factor, double label_wobus);

// satlift_prepared of one label at n <= 4 levels at once (their Poisson
// factors in f), the solvers' passes interleaved; out[k] is
// satlift_prepared(label, f[k], label_wobus), bit for bit.
void satlift_lanes(double label, double label_wobus, const double* f, double* out, std::size_t n);

}  // namespace aero_math::thermo::detail
