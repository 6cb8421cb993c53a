// Helicity and bulk shear of every grid column.
#include "aero_math/composite.hpp"
#include "aero_math/parallel.hpp"
#include "calcora/calc/severe/grid.hpp"

namespace calcora::calc::severe::grid {

namespace {

// Bundles the three results of a cell so that the parallel map can return one value per index.
struct WindCell {
  double srh_01km;
  double srh_03km;
  double shear_06km;
};

}  // namespace

std::vector<double> extract_column(Slice volume, std::size_t nx, std::size_t ny, std::size_t nz,
                                   std::size_t j, std::size_t i) {
  return aero_math::composite::extract_column(volume, nx, ny, nz, j, i);
}

double interp_at_height(Slice heights, Slice values, double target) {
  return aero_math::composite::interp_at_height(heights, values, target);
}

// The heights must ascend; compute_wind_diagnostics_bundle orients its columns before calling
// this.
double compute_srh_column(Slice height, Slice u, Slice v, double depth) {
  return aero_math::composite::storm_relative_helicity_column(height, u, v, depth);
}

WindDiagnostics compute_wind_diagnostics_bundle(Slice u, Slice v, Slice height, std::size_t nx,
                                                std::size_t ny, std::size_t nz) {
  // The cells come back in index order, which the copying loop below depends on to keep each value
  // at its grid position.
  const auto cells = aero_math::parallel::map_indices(nx * ny, [&](std::size_t cell) {
    // Splits the flat index into row and column: with nx = 4, cell 6 is j = 1, i = 2.
    const std::size_t j = cell / nx;
    const std::size_t i = cell % nx;
    std::vector<double> h = extract_column(height, nx, ny, nz, j, i);
    std::vector<double> cu = extract_column(u, nx, ny, nz, j, i);
    std::vector<double> cv = extract_column(v, nx, ny, nz, j, i);
    // Heights and both winds are passed together so that each wind stays paired with its height.
    // They are copies, so the input volumes keep their order.
    aero_math::composite::orient_heights_ascending(h, cu, cv);
    return WindCell{compute_srh_column(h, cu, cv, 1000.0), compute_srh_column(h, cu, cv, 3000.0),
                    aero_math::composite::bulk_shear_column(h, cu, cv, 0.0, 6000.0)};
  });
  WindDiagnostics out;
  out.srh_01km.reserve(cells.size());
  out.srh_03km.reserve(cells.size());
  out.shear_06km.reserve(cells.size());
  // Splits the records into the three separate grids, with position c still meaning cell c.
  for (const WindCell& c : cells) {
    out.srh_01km.push_back(c.srh_01km);
    out.srh_03km.push_back(c.srh_03km);
    out.shear_06km.push_back(c.shear_06km);
  }
  return out;
}

}  // namespace calcora::calc::severe::grid
