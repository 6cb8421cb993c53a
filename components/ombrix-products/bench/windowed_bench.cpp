// All 49 HRRR windowed products at F048 on the full-size 1799 x 1059 grid, from 48 HRRR-like
// surface files (tests/fixtures/make_model_archive.py, ecCodes) served by the loopback archive
// server: wall time and peak RSS of a cold run (empty caches) and of a warm run (download and
// decode caches filled), each in a process of its own. Beside it, the peer a user without this
// library has: ecCodes and NumPy reading the same fields of the 48 files and folding the same
// windows (no maps drawn).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "bench_measure.hpp"
#include "archive_server.hpp"
#include "ombrix_models/base_address.hpp"
#include "ombrix_products/windowed/lane.hpp"

namespace {

using namespace ombrix_products;
using ombrix_core::ModelId;
using ombrix_core::SourceId;

// The peer script's glob spells this date out again, so the two must change together or the peer
// finds no files.
constexpr const char* kDate = "20240610";

// The "complete" file is written last, after the generator has exited with status 0. A run that is
// interrupted or fails leaves the folder without it, and the next call runs the generator again
// instead of measuring a partial archive.
std::filesystem::path archive_root() {
  const auto root = std::filesystem::temp_directory_path() / "ombrix_products_windowed_bench";
  if (std::filesystem::exists(root / "complete")) return root;
  std::printf("writing 48 full-size surface files under %s (about 15 minutes, once)\n", root.c_str());
  std::fflush(stdout);
  const std::string command = std::string(OMBRIX_PYTHON) + " " + OMBRIX_SOURCE_DIR +
                              "/tests/fixtures/make_model_archive.py --root '" + root.string() + "' --date " + kDate +
                              " --cycles 18 --hours 1-48 --files sfc --sources aws --full-size --jobs 3 > /dev/null";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("make_model_archive.py failed");
  std::ofstream(root / "complete") << "ok\n";
  return root;
}

// The one-minute load average: the figures below mean little on a machine busy with other work.
// Runs the batch in a child process; its wall time in seconds and peak RSS in MiB.
std::pair<double, long> run_in_child(const windowed::HrrrWindowedBatchRequest& request,
                                     const ombrix_models::LatestAvailableRun& run) {
  // The child gets a copy of any text still in the stdio buffer and flushes it itself, so without
  // this flush earlier lines could be printed twice.
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  // A process for each run keeps the peak RSS figures apart and lets no in-memory state pass from
  // the cold run to the warm one; only the caches on disk carry over.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Done after the fork, so only the child's stderr is silenced and the parent's errors still
    // show.
    std::FILE* quiet = std::freopen("/dev/null", "w", stderr);  // download progress lines
    (void)quiet;
    try {
      const auto report = windowed::run_hrrr_windowed_batch_with_context(request, run);
      std::printf("  %zu maps, %zu blockers", report.products.size(), report.blockers.size());
      for (const auto& b : report.blockers) std::printf(" [%s: %s]", std::string(windowed::slug(b.product)).c_str(), b.reason.c_str());
      std::printf("\n");
      const auto& t = report.shared_timing;
      // These are sums over the products, so they can exceed the lane's elapsed time when jobs
      // overlap.
      windowed::Millis compute = 0, render = 0;
      for (const auto& p : report.products) {
        compute += p.timing.compute_ms;
        render += p.timing.render_ms;
      }
      std::printf("  geometry fetch %llu ms, decode %llu ms, projected map %llu ms; hours fetched and decoded "
                  "(apcp %llu+%llu, uh %llu+%llu, wind %llu+%llu, 2 m %llu+%llu ms); job compute %llu ms, render %llu "
                  "ms summed over the jobs; lane %llu ms\n",
                  (unsigned long long)t.fetch_geometry_ms, (unsigned long long)t.decode_geometry_ms,
                  (unsigned long long)t.project_ms, (unsigned long long)t.fetch_surface_ms,
                  (unsigned long long)t.decode_surface_ms, (unsigned long long)t.fetch_nat_ms,
                  (unsigned long long)t.decode_nat_ms, (unsigned long long)t.fetch_wind_ms,
                  (unsigned long long)t.decode_wind_ms, (unsigned long long)t.fetch_temp_ms,
                  (unsigned long long)t.decode_temp_ms, (unsigned long long)compute, (unsigned long long)render, (unsigned long long)report.total_ms);
      std::fflush(stdout);
      // _Exit skips destructors, exit handlers and stdio flushing, so the child doesn't tear down
      // objects it copied from the parent; that is why stdout is flushed just before. Status 0
      // means all 49 maps came out, 2 that some are missing, and 1 that the batch threw.
      std::_Exit(report.products.size() == 49 ? 0 : 2);
    } catch (const std::exception& e) {
      std::printf("  batch failed: %s\n", e.what());
      std::fflush(stdout);
      std::_Exit(1);
    }
  }
  int status = 0;
  // wait4 gives the usage of this one child, where RUSAGE_CHILDREN would give the largest peak of
  // all children waited for so far. Linux reports ru_maxrss in KiB, so 1048576 becomes 1024 MiB.
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  const double seconds = ombrix_bench::seconds_since(start);
  // WIFEXITED comes first because a child killed by a signal, for example when memory runs out,
  // has no exit status to read.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("windowed batch did not render 49 maps");
  return {seconds, usage.ru_maxrss / 1024};
}

// The raw string is cut in two so that the archive root can be put into the glob. The script
// starts its clock after the imports and prints seconds and MiB on one line, the form main's
// fscanf expects.
std::string peer_script(const std::filesystem::path& root) {
  // The hour comes from the file name: "wrfsfcf07.grib2" without its last six characters ends in
  // "07". Precipitation is taken from one-hour accumulations, or from any length at hour 1, and
  // the first match in a file wins. Rain is summed over the hours, while the other fields keep a
  // running maximum or minimum with fmax and fmin, which pass over NaN. A file lacking one of the
  // fields stops the script with a KeyError.
  return R"(
import resource, time, glob
import numpy as np
import eccodes
files = sorted(glob.glob(")" + root.string() + R"(/aws/hrrr.20240610/conus/hrrr.t18z.wrfsfcf*.grib2"))
start = time.time()
acc = {}
def fold(key, v, op):
    acc[key] = v if key not in acc else op(acc[key], v)
for path in files:
    h_f = int(path[-8:-6])
    fields = {}
    with open(path, "rb") as f:
        while True:
            h = eccodes.codes_grib_new_from_file(f)
            if h is None: break
            key = tuple(eccodes.codes_get(h, k, int) for k in ("parameterCategory", "parameterNumber", "typeOfFirstFixedSurface"))
            level = eccodes.codes_get(h, "level")
            length = eccodes.codes_get(h, "lengthOfTimeRange") if eccodes.codes_is_defined(h, "lengthOfTimeRange") else None
            name = {(1, 8, 1): "apcp", (7, 199, 103): "uh", (2, 1, 103): "wind", (0, 0, 103): "t", (1, 1, 103): "rh",
                    (0, 6, 103): "td"}.get(key)
            wanted = name in ("t", "rh", "td") and level == 2 or name in ("uh", "wind") and length == 1 or \
                name == "apcp" and (length == 1 or h_f == 1)
            if wanted and name not in fields:
                fields[name] = eccodes.codes_get_values(h)
            eccodes.codes_release(h)
    fold("qpf", fields["apcp"], np.add)
    fold("uh", fields["uh"], np.fmax)
    fold("wind", fields["wind"], np.fmax)
    for name in ("t", "rh", "td"):
        fold(name + "max", fields[name], np.fmax)
        fold(name + "min", fields[name], np.fmin)
print("%.2f %d" % (time.time() - start, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss // 1024))
)";
}

}  // namespace

// usage: ombrix_products_windowed_bench [MAPS_DIR]  (keeps the maps of the warm run in MAPS_DIR)
int main(int argc, char** argv) {
  // The maps are drawn over the basemap the source tree carries (found with no variable set),
  // unless OMBRIX_BASEMAP_DIR names another.
  const auto root = archive_root();
  // Lives in the parent for the whole of main, because both children download from it through the
  // address they inherit in the environment.
  ombrix_test::ArchiveServer server(root);
  ::setenv(ombrix_models::base_address_variable(ModelId::Hrrr, SourceId::Aws).c_str(), (server.base() + "/aws").c_str(), 1);
  const auto work = std::filesystem::temp_directory_path() / ("ombrix_windowed_bench_" + std::to_string(::getpid()));
  // Process ids are reused, so a folder left by an earlier run could otherwise fill the caches of
  // the cold run.
  std::filesystem::remove_all(work);

  windowed::HrrrWindowedBatchRequest request;
  request.date_yyyymmdd = kDate;
  request.domain = {"conus", {-126.0, -66.0, 23.0, 51.0}};
  request.out_dir = work / "maps";
  // Both runs use this folder: the first call fills it and the second reads it, so nothing may
  // clear it between them.
  request.cache_root = work / "cache";
  request.products = windowed::all_windowed_products();
  request.width = 1200;
  request.height = 900;
  // Cycle and hour must stay within what archive_root asks the generator for, cycle 18 and hours 1
  // to 48, and agree with the run built below.
  request.cycle_utc = 18;
  request.forecast_hour = 48;
  const ombrix_models::LatestAvailableRun run{ombrix_core::CycleSpec::new_cycle(kDate, 18), ModelId::Hrrr, SourceId::Aws};

  std::printf("49 windowed products at F048, 1799 x 1059 grid, %ld processors\n", ::sysconf(_SC_NPROCESSORS_ONLN));
  // Sampled before the run starts, since the batch's own work would raise it.
  const double cold_load = ombrix_bench::load_average();
  const auto [cold_s, cold_mib] = run_in_child(request, run);
  std::printf("ombrix cold (downloads, decodes, caches written, 49 maps): %7.2f s  peak RSS %5ld MiB  (load %.1f)\n",
              cold_s, cold_mib, cold_load);
  const double warm_load = ombrix_bench::load_average();
  const auto [warm_s, warm_mib] = run_in_child(request, run);
  std::printf("ombrix warm (download and decode caches hit, 49 maps):     %7.2f s  peak RSS %5ld MiB  (load %.1f)\n",
              warm_s, warm_mib, warm_load);

  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before Python opens it.
  std::ofstream(work / "peer.py") << peer_script(root);
  const std::string command = std::string(OMBRIX_PYTHON) + " '" + (work / "peer.py").string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  double peer_s = 0;
  long peer_mib = 0;
  // The read blocks until the peer prints its single line at the end.
  if (pipe == nullptr || std::fscanf(pipe, "%lf %ld", &peer_s, &peer_mib) != 2) std::printf("peer failed\n");
  if (pipe != nullptr) ::pclose(pipe);
  std::printf("ecCodes + NumPy (reads the 48 local files, folds the windows, draws nothing): %7.2f s  peak RSS %5ld MiB\n",
              peer_s, peer_mib);
  std::printf("targets: peak RSS under 1536 MiB per lane, warm under 10 s on 8 cores\n");
  if (argc > 1) {
    // Must come before the work folder is removed. Overwriting lets the same MAPS_DIR be used
    // again.
    std::filesystem::create_directories(argv[1]);
    std::filesystem::copy(work / "maps", argv[1],
                          std::filesystem::copy_options::overwrite_existing | std::filesystem::copy_options::recursive);
  }
  // Removes the maps, caches and peer script; the generated archive lies elsewhere and stays for
  // the next run.
  std::filesystem::remove_all(work);
  return 0;
}
