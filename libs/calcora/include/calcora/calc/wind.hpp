#pragma once
// Storm motion of one column.
#include <span>

namespace calcora::calc::wind {

struct BunkersStormMotion {
  double right_u;
  double right_v;
  double left_u;
  double left_v;
  double mean_u;
  double mean_v;
};

// Bunkers' movers: the pressure-weighted 0-6 km mean wind deviated 7.5 m/s to
// either side of the shear between the 0-500 m and 5.5-6 km mean winds.
// Pressure in hPa; heights ascending, layers measured from the first height.
BunkersStormMotion bunkers_storm_motion(std::span<const double> pressure_hpa,
                                        std::span<const double> u, std::span<const double> v,
                                        std::span<const double> height);

}  // namespace calcora::calc::wind
