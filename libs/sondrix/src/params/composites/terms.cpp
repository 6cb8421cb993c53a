// The terms of the tornado and supercell composites.
#include "sondrix/params/composites.hpp"

namespace sondrix::params::composites {

// Each function turns one ingredient into a bounded weight, flat beyond two cut-offs; NaN fails
// both comparisons and stays NaN.
double stp_lcl_term(double h) {
  if (h < 1000.0) return 1.0;
  if (h > 2000.0) return 0.0;
  return (2000.0 - h) / 1000.0;
}

double stp_shear_term(double shr6) {
  if (shr6 < 12.5) return 0.0;
  if (shr6 > 30.0) return 1.5;
  // The ramp starts with a jump: 12.5 gives 0.625, anything lower 0.
  return shr6 / 20.0;
}

double stp_cin_term(double cin) {
  if (cin > -50.0) return 1.0;
  if (cin < -200.0) return 0.0;
  return (cin + 200.0) / 150.0;
}

double scp_shear_term(double shr6) {
  if (shr6 < 10.0) return 0.0;
  if (shr6 > 20.0) return 1.0;
  return shr6 / 20.0;
}

}  // namespace sondrix::params::composites
