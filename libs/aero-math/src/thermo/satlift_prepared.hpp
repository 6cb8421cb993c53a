#pragma once
// satlift with its two per-call constants handed in, for callers that lift the
// same parcel to many levels: the Poisson factor of the level and the Wobus
// function of the adiabat's label. The result is satlift's, bit for bit.

namespace aero_math::thermo::detail {

// p < 1000 hPa; poisson_factor = (p / 1000)^kappa; label_wobus = wobus(label).
double satlift_prepared(double label, double poisson_factor, double label_wobus);

}  // namespace aero_math::thermo::detail
