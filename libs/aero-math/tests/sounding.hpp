#pragma once
// A warm, moist, conditionally unstable sounding shared by the tests.

#include <cmath>
#include <vector>

namespace aero_math::testing {

// Levels above a 1000 hPa surface at 30 degC / 22 degC dewpoint (hPa, degC, degC, m AGL).
struct Sounding {
  std::vector<double> p{975, 950, 925, 900, 850, 800, 750, 700, 650, 600, 550, 500, 450, 400, 350, 300, 250, 200};
  std::vector<double> t{27.5, 25.0, 23.0, 21.0, 17.5, 14.0, 10.5, 7.0, 3.0, -1.0, -5.5, -10.5, -16.5, -23.5, -31.5,
                        -41.0, -51.0, -57.0};
  std::vector<double> td{21.0, 20.0, 19.0, 17.0, 13.0, 8.0, 2.0, -4.0, -10.0, -15.0, -20.0, -25.0, -30.0, -36.0,
                         -42.0, -50.0, -60.0, -70.0};
  std::vector<double> z{220, 445, 675, 910, 1400, 1915, 2455, 3020, 3615, 4245, 4915, 5630, 6400, 7240, 8165, 9200,
                        10400, 11850};
  double psfc = 1000.0, tsfc = 30.0, tdsfc = 22.0;
};

// Water-vapour mixing ratio (kg/kg) whose dewpoint by the Magnus form is td (degC) at p (hPa).
inline double mixing_ratio_of_dewpoint(double td, double p) {
  const double e = 6.112 * std::exp(17.67 * td / (td + 243.5));
  return 0.622 * e / (p - e);
}

}  // namespace aero_math::testing
