// Parcel CAPE/CIN of every grid column through cape_cin_core, one job per
// column on the shared pool. Each pool thread keeps one set of column buffers
// for the whole grid, the Poisson factors of levels every column shares are
// computed once per grid, and the parcels of one pass share each column's
// environment.
#include "aero_math/composite.hpp"
#include "aero_math/constants.hpp"
#include "aero_math/error.hpp"
#include "aero_math/parallel.hpp"
#include "aero_math/thermo.hpp"
#include "thermo/cape_cin_column.hpp"

#include <oneapi/tbb/enumerable_thread_specific.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <string>

namespace aero_math::composite {

namespace {

constexpr double kMixedLayerDepthHpa = 100.0;
constexpr double kMostUnstableDepthHpa = 300.0;

// One column in hPa and degC, ready for cape_cin_core.
struct ThermoColumn {
  std::vector<double> p, t, td, z;

  void resize(std::size_t n) {
    for (auto* list : {&p, &t, &td, &z}) list->resize(n);
  }
  void reverse() {
    std::reverse(p.begin(), p.end());
    std::reverse(t.begin(), t.end());
    std::reverse(td.begin(), td.end());
    std::reverse(z.begin(), z.end());
  }
};

// The columns of one group, and the moist ascents that run together (see
// moist_lapse_lanes): a group's ascents, one per parcel and column at most, go
// kLanes at a time.
constexpr std::size_t kLanes = thermo::detail::kMaxMoistLapseLanes;

// One parcel's run through one column of a group.
struct ParcelRun {
  thermo::detail::CapeCinScratch scratch;
  thermo::detail::PendingCapeCin pending;
};

// What one pool thread reuses from column to column: the buffers of one group of columns.
struct ColumnBuffers {
  ThermoColumn column[kLanes];
  thermo::detail::ColumnEnvironment environment[kLanes];
  std::vector<ParcelRun> runs;  // parcel p through column `lane` at p * kLanes + lane
  std::vector<thermo::detail::MoistLapseLane> ascents;
  std::vector<std::size_t> ascent_run;  // the run of each ascent
};

struct GridInputs {
  Slice t, q, z, psfc, t2, q2;
  std::size_t nx, ny, nz;
  std::span<const CapeCinRequest> parcels;
  std::optional<double> height_cap;
};

// Temperature, dewpoint and height of storage level k of a cell into position at of the column.
void fill_level(const GridInputs& in, std::size_t cell, std::size_t k, std::size_t at, ThermoColumn& c) {
  const std::size_t index = k * in.nx * in.ny + cell;
  c.t[at] = in.t[index];
  c.td[at] = thermo::dewpoint_from_mixing_ratio(in.q[index], c.p[at]);
  c.z[at] = in.z[index];
}

// Decided by the first and the last finite pressures, so that a missing end
// level does not turn a column over.
bool stored_top_first(const std::vector<double>& p_hpa) {
  const auto finite = [](double p) { return std::isfinite(p); };
  const auto first = std::find_if(p_hpa.begin(), p_hpa.end(), finite);
  const auto last = std::find_if(p_hpa.rbegin(), p_hpa.rend(), finite);
  return first != p_hpa.end() && *first < *last;
}

// The environment of a filled column, once for all its parcels (see prepare_environment).
void prepare_column(const GridInputs& in, std::size_t cell, ColumnBuffers& b, std::size_t lane,
                    Slice level_poisson) {
  const double psfc_hpa = in.psfc[cell] / 100.0;
  const double t2_c = in.t2[cell] - 273.15;
  const double td2_c = thermo::dewpoint_from_mixing_ratio(in.q2[cell], psfc_hpa);
  const ThermoColumn& c = b.column[lane];
  thermo::detail::prepare_environment(b.environment[lane], c.p, c.t, c.td, c.z, psfc_hpa, t2_c, td2_c,
                                      level_poisson);
}

// The grids a request asks for; the others stay empty.
CapeCinGrids requested_grids(const CapeCinRequest& r, std::size_t cells) {
  const auto grid = [cells](bool wanted) { return std::vector<double>(wanted ? cells : 0); };
  return {grid(r.cape), grid(r.cin), grid(r.lcl_height), grid(r.lfc_height)};
}

void store(CapeCinGrids& g, std::size_t cell, const thermo::CapeCinResult& r) {
  if (!g.cape.empty()) g.cape[cell] = r.cape;
  if (!g.cin.empty()) g.cin[cell] = r.cin;
  if (!g.lcl_height.empty()) g.lcl_height[cell] = r.lcl_height;
  if (!g.lfc_height.empty()) g.lfc_height[cell] = r.lfc_height;
}

void check_grid_inputs(const char* function, Slice t, Slice q, Slice z, Slice psfc, Slice t2, Slice q2,
                       std::size_t nx, std::size_t ny, std::size_t nz, std::optional<double> height_cap) {
  const std::size_t volume = checks::grid_size(function, nx, ny, nz);
  checks::length(function, "temperature", t, volume);
  checks::length(function, "water vapour", q, volume);
  checks::length(function, "height", z, volume);
  checks::length(function, "surface pressure", psfc, nx * ny);
  checks::length(function, "2 m temperature", t2, nx * ny);
  checks::length(function, "2 m water vapour", q2, nx * ny);
  if (height_cap && !std::isfinite(*height_cap)) throw InputError(std::string(function) + ": the height cap is not finite");
}

// fill_column(cell, column) leaves the cell's column bottom first in the buffer.
// The columns go in groups of kLanes: each is filled and its environment
// prepared, every parcel is started through each, the moist ascents of those
// that need one run together, then each is finished. The numbers are
// cape_cin_core's on each column and parcel.
template <class FillColumn>
std::vector<CapeCinGrids> run_cape_cin(const GridInputs& in, Slice level_poisson, FillColumn&& fill_column) {
  const std::size_t cells = in.nx * in.ny;
  std::vector<CapeCinGrids> grids;
  for (const CapeCinRequest& r : in.parcels) grids.push_back(requested_grids(r, cells));
  oneapi::tbb::enumerable_thread_specific<ColumnBuffers> buffers;
  parallel::for_each_range(cells, [&](std::size_t begin, std::size_t end) {
    ColumnBuffers& b = buffers.local();
    b.runs.resize(in.parcels.size() * kLanes);
    for (std::size_t first = begin; first < end; first += kLanes) {
      const std::size_t group = std::min(kLanes, end - first);
      for (std::size_t lane = 0; lane < group; ++lane) {
        b.column[lane].resize(in.nz);
        fill_column(first + lane, b.column[lane]);
        prepare_column(in, first + lane, b, lane, level_poisson);
      }
      // Parcel by parcel: the ascents of one kind of parcel from neighbouring
      // columns are alike in length, so the lanes run out together.
      b.ascents.clear();
      b.ascent_run.clear();
      for (std::size_t p = 0; p < in.parcels.size(); ++p) {
        for (std::size_t lane = 0; lane < group; ++lane) {
          ParcelRun& run = b.runs[p * kLanes + lane];
          if (const auto done = thermo::detail::cape_cin_begin(run.scratch, b.environment[lane], in.parcels[p].parcel,
                                                               kMixedLayerDepthHpa, kMostUnstableDepthHpa,
                                                               in.height_cap, run.pending)) {
            store(grids[p], first + lane, *done);
            continue;
          }
          b.ascents.push_back({run.scratch.moist_p, run.pending.t_lcl, &run.scratch.moist_t});
          b.ascent_run.push_back(p * kLanes + lane);
        }
      }
      const std::span<const thermo::detail::MoistLapseLane> ascents(b.ascents);
      for (std::size_t from = 0; from < ascents.size(); from += kLanes) {
        thermo::detail::moist_lapse_lanes(ascents.subspan(from, std::min(kLanes, ascents.size() - from)));
      }
      for (const std::size_t r : b.ascent_run) {
        const std::size_t lane = r % kLanes;
        ParcelRun& run = b.runs[r];
        store(grids[r / kLanes], first + lane,
              thermo::detail::cape_cin_finish(run.scratch, b.environment[lane], run.pending));
      }
    }
  });
  return grids;
}

}  // namespace

std::vector<CapeCinGrids> compute_cape_cin(Slice pressure_pa, Slice temperature_c, Slice qvapor_kgkg,
                                           Slice height_m, Slice psfc_pa, Slice t2_k, Slice q2_kgkg, std::size_t nx,
                                           std::size_t ny, std::size_t nz, std::span<const CapeCinRequest> parcels,
                                           std::optional<double> height_cap) {
  check_grid_inputs("compute_cape_cin", temperature_c, qvapor_kgkg, height_m, psfc_pa, t2_k, q2_kgkg, nx, ny, nz,
                    height_cap);
  checks::length("compute_cape_cin", "pressure", pressure_pa, nx * ny * nz);
  const GridInputs in{temperature_c, qvapor_kgkg, height_m, psfc_pa, t2_k, q2_kgkg, nx, ny, nz, parcels, height_cap};
  const std::size_t plane = nx * ny;
  return run_cape_cin(in, {}, [&](std::size_t cell, ThermoColumn& c) {
    for (std::size_t k = 0; k < nz; ++k) {
      c.p[k] = pressure_pa[k * plane + cell] / 100.0;
      fill_level(in, cell, k, k, c);
    }
    if (stored_top_first(c.p)) c.reverse();
  });
}

std::vector<CapeCinGrids> compute_cape_cin_with_pressure_levels(Slice level_pressure_pa, Slice temperature_c,
                                                                Slice qvapor_kgkg, Slice height_m, Slice psfc_pa,
                                                                Slice t2_k, Slice q2_kgkg, std::size_t nx,
                                                                std::size_t ny, std::size_t nz,
                                                                std::span<const CapeCinRequest> parcels,
                                                                std::optional<double> height_cap) {
  check_grid_inputs("compute_cape_cin_with_pressure_levels", temperature_c, qvapor_kgkg, height_m, psfc_pa, t2_k,
                    q2_kgkg, nx, ny, nz, height_cap);
  checks::length("compute_cape_cin_with_pressure_levels", "level pressure", level_pressure_pa, nz);
  const GridInputs in{temperature_c, qvapor_kgkg, height_m, psfc_pa, t2_k, q2_kgkg, nx, ny, nz, parcels, height_cap};
  // The levels bottom first in hPa, and their Poisson factors (p / 1000)^kappa.
  std::vector<double> levels_hpa(level_pressure_pa.size());
  std::transform(level_pressure_pa.begin(), level_pressure_pa.end(), levels_hpa.begin(),
                 [](double p) { return p / 100.0; });
  const bool upside_down = stored_top_first(levels_hpa);
  if (upside_down) std::reverse(levels_hpa.begin(), levels_hpa.end());
  std::vector<double> poisson(levels_hpa.size());
  std::transform(levels_hpa.begin(), levels_hpa.end(), poisson.begin(),
                 [](double p) { return std::pow(p / 1000.0, constants::kappa); });
  return run_cape_cin(in, poisson, [&](std::size_t cell, ThermoColumn& c) {
    std::copy(levels_hpa.begin(), levels_hpa.end(), c.p.begin());
    for (std::size_t at = 0; at < nz; ++at) fill_level(in, cell, upside_down ? nz - 1 - at : at, at, c);
  });
}

CapeCinGrids compute_cape_cin(Slice pressure_pa, Slice temperature_c, Slice qvapor_kgkg, Slice height_m,
                              Slice psfc_pa, Slice t2_k, Slice q2_kgkg, std::size_t nx, std::size_t ny,
                              std::size_t nz, std::string_view parcel, std::optional<double> height_cap) {
  const CapeCinRequest every_grid{parcel, true, true, true, true};
  auto grids = compute_cape_cin(pressure_pa, temperature_c, qvapor_kgkg, height_m, psfc_pa, t2_k, q2_kgkg, nx, ny, nz,
                                {&every_grid, 1}, height_cap);
  return std::move(grids.front());
}

CapeCinGrids compute_cape_cin_with_pressure_levels(Slice level_pressure_pa, Slice temperature_c, Slice qvapor_kgkg,
                                                   Slice height_m, Slice psfc_pa, Slice t2_k, Slice q2_kgkg,
                                                   std::size_t nx, std::size_t ny, std::size_t nz,
                                                   std::string_view parcel, std::optional<double> height_cap) {
  const CapeCinRequest every_grid{parcel, true, true, true, true};
  auto grids = compute_cape_cin_with_pressure_levels(level_pressure_pa, temperature_c, qvapor_kgkg, height_m, psfc_pa,
                                                     t2_k, q2_kgkg, nx, ny, nz, {&every_grid, 1}, height_cap);
  return std::move(grids.front());
}

}  // namespace aero_math::composite
