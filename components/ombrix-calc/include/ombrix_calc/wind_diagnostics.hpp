#pragma once
// The wind diagnostics the products draw, as the product layer holds them.
#include <vector>

#include "calcora/calc/severe/grid.hpp"

namespace ombrix_calc::severe {

struct WindDiagnosticsBundle {
  std::vector<double> srh_01km_m2s2;
  std::vector<double> srh_03km_m2s2;
  std::vector<double> shear_06km_ms;

  static WindDiagnosticsBundle from(calcora::calc::severe::grid::WindDiagnostics&& grids) {
    return {std::move(grids.srh_01km), std::move(grids.srh_03km), std::move(grids.shear_06km)};
  }
};

}  // namespace ombrix_calc::severe
