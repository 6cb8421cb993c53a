// Every non-heavy derived field of one full-size HRRR-like hour (surface and pressure files on the
// real 1799 x 1059 grid, 40 isobaric levels, written by tests/fixtures/make_model_archive.py),
// computed from the decoded field sets on every core: wall time per family and for the whole
// list, and peak RSS against the size of the decoded sets. Beside it, the peer: MetPy computing
// surface-based CAPE/CIN column by column on a sample (extrapolated to the grid) and the 850 hPa
// temperature advection and 2 m heat index on the whole grid.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_measure.hpp"
#include "full_hour_archive.hpp"
#include "ombrix_products/derived/compute.hpp"
#include "ombrix_products/gridded/pressure.hpp"
#include "ombrix_products/gridded/surface.hpp"

namespace {

using namespace ombrix_products;
using R = derived::DerivedRecipe;

using ombrix_bench::kLevels;
// References to the shared bench functions, so they are called under short local names.
const auto& archive_root = ombrix_bench::full_hour_archive_root;
const auto& read_file = ombrix_bench::read_whole_file;

using ombrix_bench::peak_rss_gib;
using ombrix_bench::seconds_since;

// One timed group: the label printed in the report and the recipes computed together in a single
// call.
struct Family {
  const char* name;
  std::vector<derived::DerivedRecipe> recipes;
};

// Walks the recipe ids from 0 to kCount - 1, so a new recipe joins the full run by itself unless
// it is marked heavy. This relies on the ids being contiguous from zero.
std::vector<derived::DerivedRecipe> non_heavy() {
  std::vector<derived::DerivedRecipe> out;
  for (std::size_t i = 0; i < R::kCount; ++i) {
    const derived::DerivedRecipe r(static_cast<R::Id>(i));
    if (!r.is_heavy()) out.push_back(r);
  }
  return out;
}

// Runs the MetPy comparison in a separate Python process, with the surface file as its first
// argument and the pressure file as its second. Both files are read before its clocks start. A
// sampled column starts with the 2 m values at surface pressure and keeps just the levels above
// it: at 900 hPa the next level is 875. The fixed seed picks the same cells on each run. At 10 ms
// per column, the 1,905,141 columns of the grid would be reported as about 19,051 s.
void run_peer(const std::filesystem::path& sfc, const std::filesystem::path& prs) {
  const std::string script = R"PY(
import sys, time, resource, warnings
import numpy as np, eccodes
import metpy.calc as mpcalc
from metpy.units import units
warnings.simplefilter('ignore')

def fields(path, want):
    out = {}
    with open(path, 'rb') as f:
        while True:
            h = eccodes.codes_grib_new_from_file(f)
            if h is None: break
            key = (eccodes.codes_get(h, 'shortName'), eccodes.codes_get(h, 'typeOfFirstFixedSurface', int),
                   eccodes.codes_get(h, 'level'))
            if want(key):
                ni, nj = eccodes.codes_get(h, 'Ni'), eccodes.codes_get(h, 'Nj')
                out[key] = eccodes.codes_get_values(h).reshape(nj, ni)
            eccodes.codes_release(h)
    return out

levels = [1000,975,950,925,900,875,850,825,800,775,750,725,700,675,650,625,600,575,550,525,500,475,450,425,400,
          375,350,325,300,275,250,225,200,175,150,125,100,75,50,25]
prs = fields(sys.argv[2], lambda k: k[1] == 100 and k[0] in ('t', 'q', 'u', 'v'))
sfc = fields(sys.argv[1], lambda k: k[1] in (1, 103) and k[0] in ('sp', '2t', '2sh', '10u', '10v'))
ny, nx = prs[('t', 100, 850)].shape
p = np.array(levels, dtype=float) * units.hPa
psfc = sfc[('sp', 1, 0)]

samples = 60
rng = np.random.default_rng(1)
cells = rng.integers(0, nx * ny, samples)
start = time.monotonic()
for c in cells:
    j, i = divmod(int(c), nx)
    ps = psfc[j, i] / 100.0
    above = [k for k, lv in enumerate(levels) if lv < ps]
    pc = np.concatenate([[ps], np.array(levels, dtype=float)[above]]) * units.hPa
    tc = np.concatenate([[sfc[('2t', 103, 2)][j, i]], [prs[('t', 100, levels[k])][j, i] for k in above]]) * units.K
    qc = np.concatenate([[sfc[('2sh', 103, 2)][j, i]], [prs[('q', 100, levels[k])][j, i] for k in above]])
    td = mpcalc.dewpoint_from_specific_humidity(pc, tc, qc * units('kg/kg'))
    mpcalc.surface_based_cape_cin(pc, tc, td)
per_column = (time.monotonic() - start) / samples
print('MetPy surface_based_cape_cin: %.1f ms per column, %.0f s for the %dx%d grid on 1 thread (extrapolated)'
      % (per_column * 1e3, per_column * nx * ny, nx, ny))

start = time.monotonic()
t = prs[('t', 100, 850)] * units.K
u = prs[('u', 100, 850)] * units('m/s')
v = prs[('v', 100, 850)] * units('m/s')
mpcalc.advection(t, u, v, dx=3000.0 * units.m, dy=3000.0 * units.m)
t2 = sfc[('2t', 103, 2)] * units.K
rh = mpcalc.relative_humidity_from_specific_humidity(psfc * units.Pa, t2, sfc[('2sh', 103, 2)] * units('kg/kg'))
mpcalc.heat_index(t2, rh)
print('MetPy 850 hPa advection + 2 m heat index on the whole grid: %.2f s, peak RSS %.2f GiB'
      % (time.monotonic() - start, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1048576.0))
)PY";
  // The script goes through a file because it contains quotes of its own, which would clash with
  // the shell's if it were passed inline.
  const auto script_path = std::filesystem::temp_directory_path() / "ombrix_derived_bench_peer.py";
  // The temporary stream is closed at the end of this statement, so the script is complete on disk
  // before Python starts.
  std::ofstream(script_path) << script;
  const std::string command =
      std::string(OMBRIX_PYTHON) + " '" + script_path.string() + "' '" + sfc.string() + "' '" + prs.string() + "'";
  // Pushes out buffered lines first; otherwise the child's output could appear ahead of them when
  // stdout is redirected.
  std::fflush(stdout);
  // A failed peer, for example when MetPy is not installed, is just reported: the results above it
  // stand and the exit code stays 0.
  if (std::system(command.c_str()) != 0) std::printf("MetPy peer failed\n");
}

}  // namespace

int main() {
  const auto folder = archive_root() / "aws/hrrr.20240610/conus";
  const auto sfc_path = folder / "hrrr.t18z.wrfsfcf07.grib2";
  const auto prs_path = folder / "hrrr.t18z.wrfprsf07.grib2";

  auto start = std::chrono::steady_clock::now();
  // Declared outside the block so that the fields outlive it, while the raw file bytes are
  // released at its end, before any family is timed.
  gridded::SurfaceFields surface;
  gridded::PressureFields pressure;
  {
    const auto sfc = read_file(sfc_path);
    const auto prs = read_file(prs_path);
    surface = gridded::load_or_decode_surface(std::filesystem::temp_directory_path() / "unused.bin", sfc, {}, false).value;
    pressure = gridded::decode_pressure_with_shape(prs).fields;
  }
  // Estimated from five 3D and nine 2D arrays of 8-byte values, with the counts set by hand, so
  // they need updating if the field sets change. For 40 levels on 1799 x 1059 points this gives
  // about 2.97 GiB.
  const double decoded_gib = 8.0 *
                             static_cast<double>(pressure.temperature_c_3d.size() * 5 + surface.psfc_pa.size() * 9) /
                             (1 << 30);
  std::printf("decoded %llux%llu, %zu levels in %.1f s (%.2f GiB of field sets), %u hardware threads\n",
              static_cast<unsigned long long>(surface.nx), static_cast<unsigned long long>(surface.ny),
              pressure.nz(), seconds_since(start), decoded_gib, std::thread::hardware_concurrency());
  // This peak includes the file bytes held while decoding, not just the field sets.
  const double before = peak_rss_gib();

  // The 28 in the last label is plain text, while its list is built at run time, so a change in
  // the recipes needs an edit here.
  const std::vector<Family> families = {
      {"parcels (sb, ml, mu)", {R::Sbcape, R::Mlcape, R::Mucape}},
      {"2 m set", {R::ThetaE2m10mWinds, R::Vpd2m, R::DewpointDepression2m, R::Wetbulb2m, R::FireWeatherComposite,
                   R::ApparentTemperature2m, R::HeatIndex2m, R::WindChill2m}},
      {"lifted index + lapse rates", {R::LiftedIndex, R::LapseRate700500, R::LapseRate03km}},
      {"shear + helicity", {R::BulkShear01km, R::BulkShear06km, R::Srh01km, R::Srh03km}},
      {"advection 700 + 850", {R::TemperatureAdvection700mb, R::TemperatureAdvection850mb}},
      {"all 28 non-heavy recipes", non_heavy()},
  };
  for (const Family& family : families) {
    // The clock restarts for each family, but peak RSS never falls, so a family's figure also
    // carries the peaks before it. The result is freed at the end of each pass and does not pile
    // up.
    start = std::chrono::steady_clock::now();
    const auto fields = derived::compute_derived_fields_generic(surface, pressure, family.recipes);
    std::printf("ombrix %-28s %7.2f s, peak RSS %.2f GiB\n", family.name, seconds_since(start), peak_rss_gib());
  }
  std::printf("peak RSS %.2f GiB after decoding, %.2f GiB at the end (field sets %.2f GiB)\n", before, peak_rss_gib(),
              decoded_gib);
  run_peer(sfc_path, prs_path);
  return 0;
}
