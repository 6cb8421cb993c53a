// Parcel CAPE/CIN of every grid column through cape_cin_core, one job per
// column on the shared pool.
#include "aero_math/composite.hpp"
#include "aero_math/parallel.hpp"
#include "aero_math/thermo.hpp"

#include <algorithm>

namespace aero_math::composite {

namespace {

constexpr double kMixedLayerDepthHpa = 100.0;
constexpr double kMostUnstableDepthHpa = 300.0;

// One column in hPa and degC, ready for cape_cin_core.
struct ThermoColumn {
  std::vector<double> p, t, td, z;

  void reverse() {
    std::reverse(p.begin(), p.end());
    std::reverse(t.begin(), t.end());
    std::reverse(td.begin(), td.end());
    std::reverse(z.begin(), z.end());
  }
};

struct GridInputs {
  Slice t, q, z, psfc, t2, q2;
  std::size_t nx, ny, nz;
  std::string_view parcel;
  std::optional<double> height_cap;
};

// Temperature, dewpoint and height of a cell with the given level pressures (hPa).
ThermoColumn thermo_column(const GridInputs& in, std::size_t cell, std::vector<double> p_hpa) {
  const std::size_t plane = in.nx * in.ny;
  ThermoColumn c{std::move(p_hpa), std::vector<double>(in.nz), std::vector<double>(in.nz),
                 std::vector<double>(in.nz)};
  for (std::size_t k = 0; k < in.nz; ++k) {
    const std::size_t at = k * plane + cell;
    c.t[k] = in.t[at];
    c.td[k] = thermo::dewpoint_from_mixing_ratio(in.q[at], c.p[k]);
    c.z[k] = in.z[at];
  }
  return c;
}

bool stored_top_first(const std::vector<double>& p_hpa) { return p_hpa.size() > 1 && p_hpa.front() < p_hpa.back(); }

thermo::CapeCinResult cape_cin_of_column(const GridInputs& in, std::size_t cell, const ThermoColumn& c) {
  const double psfc_hpa = in.psfc[cell] / 100.0;
  const double t2_c = in.t2[cell] - 273.15;
  const double td2_c = thermo::dewpoint_from_mixing_ratio(in.q2[cell], psfc_hpa);
  return thermo::cape_cin_core(c.p, c.t, c.td, c.z, psfc_hpa, t2_c, td2_c, in.parcel, kMixedLayerDepthHpa,
                               kMostUnstableDepthHpa, in.height_cap);
}

template <class ColumnOf>
CapeCinGrids run_cape_cin(const GridInputs& in, ColumnOf&& column_of) {
  const std::size_t cells = in.nx * in.ny;
  const auto results = parallel::map_indices(cells, [&](std::size_t cell) {
    return cape_cin_of_column(in, cell, column_of(cell));
  });
  CapeCinGrids g{std::vector<double>(cells), std::vector<double>(cells), std::vector<double>(cells),
                 std::vector<double>(cells)};
  for (std::size_t cell = 0; cell < cells; ++cell) {
    g.cape[cell] = results[cell].cape;
    g.cin[cell] = results[cell].cin;
    g.lcl_height[cell] = results[cell].lcl_height;
    g.lfc_height[cell] = results[cell].lfc_height;
  }
  return g;
}

std::vector<double> to_hpa(Slice pa) {
  std::vector<double> hpa(pa.size());
  std::transform(pa.begin(), pa.end(), hpa.begin(), [](double p) { return p / 100.0; });
  return hpa;
}

}  // namespace

CapeCinGrids compute_cape_cin(Slice pressure_pa, Slice temperature_c, Slice qvapor_kgkg, Slice height_m,
                              Slice psfc_pa, Slice t2_k, Slice q2_kgkg, std::size_t nx, std::size_t ny,
                              std::size_t nz, std::string_view parcel, std::optional<double> height_cap) {
  const GridInputs in{temperature_c, qvapor_kgkg, height_m, psfc_pa, t2_k, q2_kgkg, nx, ny, nz, parcel, height_cap};
  return run_cape_cin(in, [&](std::size_t cell) {
    const std::size_t j = cell / nx;
    const std::size_t i = cell % nx;
    std::vector<double> p = extract_column(pressure_pa, nx, ny, nz, j, i);
    for (double& value : p) value /= 100.0;
    ThermoColumn c = thermo_column(in, cell, std::move(p));
    if (stored_top_first(c.p)) c.reverse();
    return c;
  });
}

CapeCinGrids compute_cape_cin_with_pressure_levels(Slice level_pressure_pa, Slice temperature_c, Slice qvapor_kgkg,
                                                   Slice height_m, Slice psfc_pa, Slice t2_k, Slice q2_kgkg,
                                                   std::size_t nx, std::size_t ny, std::size_t nz,
                                                   std::string_view parcel, std::optional<double> height_cap) {
  const GridInputs in{temperature_c, qvapor_kgkg, height_m, psfc_pa, t2_k, q2_kgkg, nx, ny, nz, parcel, height_cap};
  const std::vector<double> levels_hpa = to_hpa(level_pressure_pa);
  const bool upside_down = stored_top_first(levels_hpa);
  return run_cape_cin(in, [&](std::size_t cell) {
    ThermoColumn c = thermo_column(in, cell, levels_hpa);
    if (upside_down) c.reverse();
    return c;
  });
}

}  // namespace aero_math::composite
