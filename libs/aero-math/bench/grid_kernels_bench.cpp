// Whole-grid figures on an HRRR-sized volume (1799 x 1059 columns, 40 levels of
// synthetic but realistic soundings): surface-based CAPE/CIN, 0-1 km helicity
// and 0-6 km bulk shear, on one thread and on every pool thread, printed as
// columns per second and scaling; then surface-based CAPE/CIN again on a grid
// of varied soundings (tropical, desert mixed layer, capped, elevated, saturated,
// polar, supercell, high terrain with levels below ground, missing levels),
// and its surface-based, mixed-layer and most-unstable CAPE/CIN as three calls
// and as one pass; then the cost of one column.
//
//   aero_math_bench [--nx N --ny N] [--json]
//
// With --json the figures and one sample column are printed as JSON for
// bench/compare_metpy.py, which times MetPy on the same column.
#include "bench_measure.hpp"
#include "aero_math/composite.hpp"
#include "aero_math/thermo.hpp"

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <time.h>
#include <vector>

namespace composite = aero_math::composite;

namespace {

constexpr std::size_t kLevels = 40;

using ombrix_bench::seconds_since;
using ombrix_bench::thread_cpu_seconds;

// Terrain, surface temperature and moisture vary smoothly across the grid so
// that stable, marginal and strongly unstable columns all occur.
struct Surface {
  std::vector<double> psfc_pa, t2_k, q2_kgkg;
};

double magnus_mixing_ratio(double td_c, double p_hpa) {
  const double e = 6.112 * std::exp(17.67 * td_c / (td_c + 243.5));
  return 0.622 * e / (p_hpa - e);
}

struct Cell {
  double psfc_hpa, t2_c, dewpoint_depression;
};

Cell cell_climate(std::size_t i, std::size_t j, std::size_t nx, std::size_t ny) {
  const double x = double(i) / double(nx), y = double(j) / double(ny);
  const double terrain = std::max(0.0, std::sin(3.1 * x) * std::cos(2.3 * y));  // 0..1
  return {1013.0 - 180.0 * terrain, 29.0 - 24.0 * y + 3.0 * std::sin(17.0 * x),
          4.0 + 16.0 * (0.5 + 0.5 * std::cos(9.0 * x + 5.0 * y))};
}

double height_msl(double p_hpa) { return 287.05 * 255.0 / 9.80665 * std::log(1013.25 / p_hpa); }

// Varied soundings: a surface (hPa, degC, degC) and key levels above it,
// interpolated in log pressure onto the fixed levels. Regions of the grid take
// one family each, perturbed from cell to cell.
struct KeyLevel {
  double p, t, td;
};

struct Family {
  KeyLevel surface;
  std::vector<KeyLevel> keys;
  bool missing_levels;  // two upper levels without temperature
};

const std::vector<Family>& families() {
  static const std::vector<Family> f = {
      {{1010, 29, 24}, {{950, 24.5, 21}, {850, 18, 15.5}, {700, 9, 3}, {500, -6, -14}, {300, -32, -44},
                        {200, -53, -68}, {100, -75, -88}, {25, -52, -90}}, false},  // tropical
      {{900, 40, 0}, {{800, 29.5, -2}, {700, 19, -5}, {600, 8, -12}, {500, -4, -25}, {300, -33, -50},
                      {200, -54, -70}, {100, -62, -85}, {25, -50, -90}}, false},  // desert mixed layer
      {{990, 32, 21}, {{900, 25, 17}, {850, 24, 5}, {800, 21, -3}, {700, 11, -10}, {500, -9, -27},
                       {300, -39, -50}, {200, -55, -70}, {100, -62, -85}, {25, -50, -90}}, false},  // capped
      {{1000, 5, 3}, {{925, 3, 2}, {850, 12, 10}, {800, 13, 11.5}, {700, 7, 2}, {500, -10, -22},
                      {300, -38, -50}, {200, -55, -70}, {100, -62, -85}, {25, -50, -90}}, false},  // elevated
      {{1000, 20, 20}, {{900, 14.5, 14.5}, {800, 8.5, 8.5}, {700, 2, 2}, {500, -14, -14}, {300, -40, -41},
                        {200, -56, -60}, {100, -62, -85}, {25, -50, -90}}, false},  // saturated
      {{1020, -25, -28}, {{950, -18, -24}, {850, -20, -27}, {700, -28, -36}, {500, -42, -50},
                          {300, -55, -65}, {200, -58, -75}, {100, -60, -85}, {25, -55, -90}}, false},  // polar
      {{965, 31, 22}, {{900, 25, 19}, {850, 21.5, 15.5}, {800, 19.5, 6}, {700, 10.5, -3}, {500, -9.5, -24},
                       {300, -38, -52}, {200, -54, -70}, {100, -62, -85}, {25, -50, -90}}, false},  // supercell
      {{800, 24, 9}, {{700, 14, 1}, {600, 4, -8}, {500, -8, -22}, {300, -37, -50}, {200, -55, -70},
                      {100, -62, -85}, {25, -50, -90}}, false},  // high terrain
      {{1000, 30, 23}, {{950, 26, 21}, {850, 19, 15.5}, {700, 8.5, 2}, {500, -7, -16}, {300, -33, -46},
                        {200, -53, -70}, {100, -65, -85}, {25, -50, -90}}, true},  // missing levels
      {{1015, 12, 5}, {{925, 7, 1}, {850, 4, -4}, {700, -4, -15}, {500, -20, -32}, {300, -45, -55},
                       {200, -55, -70}, {100, -58, -85}, {25, -52, -90}}, false},  // cool and stable
  };
  return f;
}

// Log-pressure interpolation through a family's surface and key levels.
KeyLevel at_pressure(const Family& f, double p) {
  const KeyLevel* lo = &f.surface;
  for (const KeyLevel& k : f.keys) {
    if (p >= k.p) {
      const double w = std::log(lo->p / p) / std::log(lo->p / k.p);
      return {p, lo->t + w * (k.t - lo->t), lo->td + w * (k.td - lo->td)};
    }
    lo = &k;
  }
  return f.keys.back();
}

struct Volume {
  std::size_t nx, ny;
  std::vector<double> level_p_pa;
  Surface sfc;
  std::vector<double> t_c, q, z;  // thermodynamic volumes
  std::vector<double> u, v;       // wind volumes, filled separately to bound memory

  Volume(std::size_t nx_, std::size_t ny_, bool varied = false) : nx(nx_), ny(ny_) {
    for (std::size_t k = 0; k < kLevels; ++k) level_p_pa.push_back((1000.0 - 25.0 * double(k)) * 100.0);
    const std::size_t cells = nx * ny;
    sfc.psfc_pa.resize(cells);
    sfc.t2_k.resize(cells);
    sfc.q2_kgkg.resize(cells);
    t_c.resize(cells * kLevels);
    q.resize(cells * kLevels);
    z.resize(cells * kLevels);
    for (std::size_t j = 0; j < ny; ++j) {
      for (std::size_t i = 0; i < nx; ++i) {
        if (varied) {
          fill_varied_column(j * nx + i, i, j);
        } else {
          fill_thermo_column(j * nx + i, cell_climate(i, j, nx, ny));
        }
      }
    }
  }

  void fill_thermo_column(std::size_t c, const Cell& cl) {
    const std::size_t plane = nx * ny;
    sfc.psfc_pa[c] = cl.psfc_hpa * 100.0;
    sfc.t2_k[c] = cl.t2_c + 273.15;
    sfc.q2_kgkg[c] = magnus_mixing_ratio(cl.t2_c - cl.dewpoint_depression, cl.psfc_hpa);
    const double z0 = height_msl(cl.psfc_hpa);
    for (std::size_t k = 0; k < kLevels; ++k) {
      const double p = level_p_pa[k] / 100.0;
      const double zagl = height_msl(p) - z0;
      const double t = std::max(cl.t2_c - 6.3e-3 * zagl, -60.0);
      const double td = t - cl.dewpoint_depression - 3.5e-3 * std::max(zagl, 0.0);
      t_c[k * plane + c] = t;
      q[k * plane + c] = magnus_mixing_ratio(td, p);
      z[k * plane + c] = zagl;
    }
  }

  // Regions of 48 x 48 cells take one family each; the surface varies by a few
  // kelvin and hectopascals inside a region. Levels below the ground hold what
  // a model extrapolates there (6.5 K/km warmer downward, the surface's
  // dewpoint depression).
  void fill_varied_column(std::size_t c, std::size_t i, std::size_t j) {
    const std::size_t plane = nx * ny;
    const std::size_t region = (i / 48) * 7919 + (j / 48) * 104729;
    const Family& f = families()[region % families().size()];
    const double wobble = std::sin(0.37 * double(i)) * std::cos(0.23 * double(j));
    const double psfc = f.surface.p * (1.0 + 0.01 * wobble);
    const double tsfc = f.surface.t + 2.0 * wobble;
    const double tdsfc = std::min(f.surface.td + 1.5 * wobble, tsfc);
    sfc.psfc_pa[c] = psfc * 100.0;
    sfc.t2_k[c] = tsfc + 273.15;
    sfc.q2_kgkg[c] = magnus_mixing_ratio(tdsfc, psfc);
    double below_p = psfc, below_t = tsfc, height = 0.0;
    for (std::size_t k = 0; k < kLevels; ++k) {
      const double p = level_p_pa[k] / 100.0;
      double t, td, zagl;
      if (p >= psfc) {
        zagl = 287.05 * (tsfc + 273.15) / 9.80665 * std::log(psfc / p);
        t = tsfc - 6.5e-3 * zagl;
        td = t - (tsfc - tdsfc);
      } else {
        const KeyLevel e = at_pressure(f, p);
        t = e.t + 2.0 * wobble * std::max(0.0, (p - 500.0) / (psfc - 500.0));
        td = std::min(e.td + 1.5 * wobble, t);
        height += 287.05 * ((below_t + t) / 2.0 + 273.15) / 9.80665 * std::log(below_p / p);
        below_p = p;
        below_t = t;
        zagl = height;
      }
      const bool missing = f.missing_levels && (k == 16 || k == 23);  // 600 and 425 hPa
      t_c[k * plane + c] = missing ? std::nan("") : t;
      q[k * plane + c] = magnus_mixing_ratio(td, p);
      z[k * plane + c] = zagl;
    }
  }

  void fill_winds() {
    const std::size_t plane = nx * ny;
    u.resize(plane * kLevels);
    v.resize(plane * kLevels);
    for (std::size_t k = 0; k < kLevels; ++k) {
      for (std::size_t c = 0; c < plane; ++c) {
        const double h = std::max(z[k * plane + c], 0.0);
        const double turn = std::min(h, 3000.0) / 3000.0;
        u[k * plane + c] = 4.0 + 3.5e-3 * h * (1.0 + 0.3 * std::sin(double(c % nx) / 40.0));
        v[k * plane + c] = 6.0 * (1.0 - turn) + 2.0 + 1.0e-3 * h;
      }
    }
  }

  void drop_moisture() { std::vector<double>().swap(q); }
};

struct Timing {
  double one_thread_s;
  double one_thread_cpu_s;  // CPU time of that run: what it costs on an idle core
  double all_threads_s;
};

template <class Run>
Timing time_both(Run&& run) {
  Timing t{};
  {
    // With one allowed thread the pool runs every job on this thread.
    oneapi::tbb::global_control one(oneapi::tbb::global_control::max_allowed_parallelism, 1);
    const double cpu_start = thread_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    run();
    t.one_thread_s = seconds_since(start);
    t.one_thread_cpu_s = thread_cpu_seconds() - cpu_start;
  }
  const auto start = std::chrono::steady_clock::now();
  run();
  t.all_threads_s = seconds_since(start);
  return t;
}

// Wall and processor seconds of one run on every pool thread: on a shared
// machine the processor seconds say more about the work done.
struct PoolTiming {
  double wall_s, cpu_s;
};

template <class Run>
PoolTiming time_on_pool(Run&& run) {
  const double cpu_start = ombrix_bench::cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  run();
  return {seconds_since(start), ombrix_bench::cpu_seconds() - cpu_start};
}

void print_row(const char* name, std::size_t columns, Timing t, int threads) {
  std::printf("%-18s 1 thread: %7.3f s (CPU %7.3f s) %10.0f col/s | %d threads: %7.3f s %10.0f col/s | scaling %5.2fx\n",
              name, t.one_thread_s, t.one_thread_cpu_s, double(columns) / t.one_thread_s, threads, t.all_threads_s,
              double(columns) / t.all_threads_s, t.one_thread_s / t.all_threads_s);
}

// One column of the volume, as cape_cin_core gets it (hPa, degC, m).
struct SampleColumn {
  std::vector<double> p, t, td, z;
  double psfc, tsfc, tdsfc;
};

SampleColumn sample_column(const Volume& vol, std::size_t c) {
  const std::size_t plane = vol.nx * vol.ny;
  SampleColumn s;
  for (std::size_t k = 0; k < kLevels; ++k) {
    const double p = vol.level_p_pa[k] / 100.0;
    s.p.push_back(p);
    s.t.push_back(vol.t_c[k * plane + c]);
    s.td.push_back(aero_math::thermo::dewpoint_from_mixing_ratio(vol.q[k * plane + c], p));
    s.z.push_back(vol.z[k * plane + c]);
  }
  s.psfc = vol.sfc.psfc_pa[c] / 100.0;
  s.tsfc = vol.sfc.t2_k[c] - 273.15;
  s.tdsfc = aero_math::thermo::dewpoint_from_mixing_ratio(vol.sfc.q2_kgkg[c], s.psfc);
  return s;
}

// Mean seconds per cape_cin_core call on one column, over at least half a second.
double column_cost(const SampleColumn& s, aero_math::thermo::CapeCinResult& result) {
  std::size_t calls = 0;
  const auto start = std::chrono::steady_clock::now();
  double elapsed = 0.0;
  while (elapsed < 0.5) {
    for (int r = 0; r < 200; ++r) {
      result = aero_math::thermo::cape_cin_core(s.p, s.t, s.td, s.z, s.psfc, s.tsfc, s.tdsfc, "sb", 100.0, 300.0, {});
    }
    calls += 200;
    elapsed = seconds_since(start);
  }
  return elapsed / double(calls);
}

void print_json_array(const char* name, const std::vector<double>& v, bool last = false) {
  std::printf("\"%s\": [", name);
  for (std::size_t k = 0; k < v.size(); ++k) std::printf("%s%.17g", k ? ", " : "", v[k]);
  std::printf("]%s\n", last ? "" : ",");
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t nx = 1799, ny = 1059;
  bool json = false;
  for (int a = 1; a < argc; ++a) {
    if (!std::strcmp(argv[a], "--json")) json = true;
    if (!std::strcmp(argv[a], "--nx") && a + 1 < argc) nx = std::strtoul(argv[++a], nullptr, 10);
    if (!std::strcmp(argv[a], "--ny") && a + 1 < argc) ny = std::strtoul(argv[++a], nullptr, 10);
  }
  const int threads = oneapi::tbb::info::default_concurrency();
  const std::size_t columns = nx * ny;
  Volume vol(nx, ny);
  if (!json) std::printf("grid %zu x %zu = %zu columns, %zu levels, pool of %d threads\n", nx, ny, columns, kLevels, threads);

  const auto run_cape = [&](const Volume& v, composite::CapeCinGrids& out, const char* parcel = "sb") {
    out = composite::compute_cape_cin_with_pressure_levels(v.level_p_pa, v.t_c, v.q, v.z, v.sfc.psfc_pa, v.sfc.t2_k,
                                                           v.sfc.q2_kgkg, nx, ny, kLevels, parcel, std::nullopt);
  };
  composite::CapeCinGrids grids;
  const Timing cape = time_both([&] { run_cape(vol, grids); });
  // The sample column is the most unstable one without levels below ground
  // (so MetPy takes it as it is): the costliest kind to lift.
  std::size_t sample = 0;
  double sample_cape = -1.0;
  for (std::size_t c = 0; c < columns; ++c) {
    if (vol.sfc.psfc_pa[c] >= vol.level_p_pa[0] && grids.cape[c] > sample_cape) {
      sample = c;
      sample_cape = grids.cape[c];
    }
  }
  const SampleColumn column = sample_column(vol, sample);
  aero_math::thermo::CapeCinResult one{};
  const double per_column = column_cost(column, one);

  vol.drop_moisture();
  vol.fill_winds();
  std::vector<double> srh, shear;
  const Timing srh_t = time_both([&] { srh = composite::compute_srh(vol.u, vol.v, vol.z, nx, ny, kLevels, 1000.0); });
  const Timing shear_t =
      time_both([&] { shear = composite::compute_shear(vol.u, vol.v, vol.z, nx, ny, kLevels, 0.0, 6000.0); });
  // The varied grid replaces the first one, so that only one volume is held.
  vol = Volume(1, 1);
  Volume varied(nx, ny, true);
  composite::CapeCinGrids varied_grids;
  const Timing varied_t = time_both([&] { run_cape(varied, varied_grids); });
  std::size_t varied_unstable = 0, varied_missing = 0;
  for (std::size_t c = 0; c < columns; ++c) {
    if (varied_grids.cape[c] > 100.0) ++varied_unstable;
    if (std::isnan(varied_grids.cape[c])) ++varied_missing;
  }
  // The surface-based, mixed-layer and most-unstable parcels the derived
  // products take, as three calls and as one pass keeping the grids the
  // products keep; the runs alternate, and the medians of three are printed.
  const composite::CapeCinRequest product_parcels[] = {{"sb", true, true, true, false}, {"ml"}, {"mu"}};
  std::vector<double> three_wall, three_cpu, one_wall, one_cpu;
  if (!json) {
    for (int run = 0; run < 3; ++run) {
      const PoolTiming three = time_on_pool([&] {
        for (const char* parcel : {"sb", "ml", "mu"}) run_cape(varied, varied_grids, parcel);
      });
      three_wall.push_back(three.wall_s);
      three_cpu.push_back(three.cpu_s);
      const PoolTiming one = time_on_pool([&] {
        const auto grids = composite::compute_cape_cin_with_pressure_levels(
            varied.level_p_pa, varied.t_c, varied.q, varied.z, varied.sfc.psfc_pa, varied.sfc.t2_k,
            varied.sfc.q2_kgkg, nx, ny, kLevels, product_parcels, std::nullopt);
      });
      one_wall.push_back(one.wall_s);
      one_cpu.push_back(one.cpu_s);
    }
  }

  if (json) {
    std::printf("{\"columns\": %zu, \"threads\": %d,\n", columns, threads);
    std::printf("\"cape_cin_s\": [%.6f, %.6f, %.6f], \"srh_s\": [%.6f, %.6f, %.6f], \"shear_s\": [%.6f, %.6f, %.6f],\n",
                cape.one_thread_s, cape.all_threads_s, cape.one_thread_cpu_s, srh_t.one_thread_s, srh_t.all_threads_s,
                srh_t.one_thread_cpu_s, shear_t.one_thread_s, shear_t.all_threads_s, shear_t.one_thread_cpu_s);
    std::printf("\"varied_cape_cin_s\": [%.6f, %.6f, %.6f],\n", varied_t.one_thread_s, varied_t.all_threads_s,
                varied_t.one_thread_cpu_s);
    std::printf("\"column_seconds\": %.9g, \"column_cape\": %.6f, \"column_cin\": %.6f,\n", per_column, one.cape, one.cin);
    std::printf("\"psfc\": %.17g, \"tsfc\": %.17g, \"tdsfc\": %.17g,\n", column.psfc, column.tsfc, column.tdsfc);
    print_json_array("p", column.p);
    print_json_array("t", column.t);
    print_json_array("td", column.td, true);
    std::printf("}\n");
    return 0;
  }
  print_row("surface CAPE/CIN", columns, cape, threads);
  print_row("SRH 0-1 km", columns, srh_t, threads);
  print_row("bulk shear 0-6 km", columns, shear_t, threads);
  print_row("varied CAPE/CIN", columns, varied_t, threads);
  std::printf("sb, ml and mu CAPE/CIN of the varied grid on %d threads (load %.1f), median of 3: three calls %.2f s "
              "(CPU %.2f s) | one pass %.2f s (CPU %.2f s)\n",
              threads, ombrix_bench::load_average(), ombrix_bench::median(three_wall), ombrix_bench::median(three_cpu),
              ombrix_bench::median(one_wall), ombrix_bench::median(one_cpu));
  std::printf("varied grid: %zu columns with CAPE above 100 J/kg, %zu without a usable surface\n", varied_unstable,
              varied_missing);
  std::printf("one column (CAPE %.0f J/kg, CIN %.0f J/kg): %.2f us per cape_cin_core call\n", one.cape, one.cin,
              per_column * 1e6);
  std::printf("CAPE/CIN whole grid on %d threads: %.2f s measured, %.2f s for %d idle cores (CPU time / cores); "
              "target < 3 s on 8 cores\n",
              threads, cape.all_threads_s, cape.one_thread_cpu_s / threads, threads);
  std::printf("CAPE/CIN varied grid on %d threads: %.2f s measured, %.2f s for %d idle cores (CPU time / cores); "
              "target < 3 s on 8 cores\n",
              threads, varied_t.all_threads_s, varied_t.one_thread_cpu_s / threads, threads);
  std::printf("MetPy ratio: run bench/compare_metpy.py with this binary's path\n");
  return 0;
}
