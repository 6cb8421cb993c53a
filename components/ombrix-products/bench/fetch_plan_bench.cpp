// One full-size HRRR-like hour (surface + pressure files on the real 1799 x 1059 grid, written by
// tests/fixtures/make_model_archive.py) loaded through the plan fetch runtime from the loopback
// archive server: wall time, bytes fetched against the files' sizes, peak RSS. Beside it, the
// peer a user without index inventories has: both files downloaded whole with the same client.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "bench_measure.hpp"
#include "archive_server.hpp"
#include "ombrix_models/base_address.hpp"
#include "ombrix_products/runtime/loaded_bundle_set.hpp"

namespace {

using ombrix_core::CanonicalBundleDescriptor;
using ombrix_core::ModelId;
using ombrix_core::SourceId;
using namespace ombrix_products;

// The same date names the archive folder, the plan's cycle and the peer's addresses. An archive
// already marked complete is reused without looking at its date, so after changing this the old
// folder has to be removed.
constexpr const char* kDate = "20240610";
// Each way of loading is timed this many times. After sorting, index kRepeats / 2 is taken as the
// median: 3 / 2 = 1, the middle of 0, 1, 2. An even count would give the upper of the two middle
// times.
constexpr int kRepeats = 3;

std::filesystem::path archive_root() {
  const auto root = std::filesystem::temp_directory_path() / "ombrix_products_fetch_bench";
  // The marker is written last, after the generator has succeeded, so a run broken off halfway
  // leaves no marker and the next one generates again.
  if (std::filesystem::exists(root / "complete")) return root;
  std::printf("writing the full-size archive under %s (about a minute, once)\n", root.c_str());
  // The generator blocks for a while, so the message is pushed out first; a buffered stdout would
  // show it only afterwards.
  std::fflush(stdout);
  const std::string command = std::string(OMBRIX_PYTHON) + " " + OMBRIX_SOURCE_DIR +
                              "/tests/fixtures/make_model_archive.py --root '" + root.string() + "' --date " + kDate +
                              " --cycles 18 --hours 7 --files sfc,prs --sources aws --full-size --jobs 4 > /dev/null";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("make_model_archive.py failed");
  std::ofstream(root / "complete") << "ok\n";
  return root;
}

using ombrix_bench::peak_rss_mib;
using ombrix_bench::seconds_since;

// Asks for two bundles of forecast hour 7 of the 18z cycle. The date, cycle and hour have to match
// what the generator was told to write, or the archive server has no such files. Moving the
// builder into build() uses it up, so each call makes a fresh plan.
runtime::ExecutionPlan surface_and_pressure_plan() {
  planner::ExecutionPlanBuilder builder(ModelId::Hrrr, ombrix_core::CycleSpec::new_cycle(kDate, 18), 7, SourceId::Aws);
  builder.require_with_logical_family({std::nullopt, 7, CanonicalBundleDescriptor::SurfaceAnalysis}, "surface");
  builder.require_with_logical_family({std::nullopt, 7, CanonicalBundleDescriptor::PressureAnalysis}, "pressure");
  return std::move(builder).build();
}

}  // namespace

int main() {
  const auto root = archive_root();
  // The server lives until main returns, because the plan fetches and the peer downloads both read
  // from it. Its address goes into the environment before the client is built and the first plan
  // is fetched.
  ombrix_test::ArchiveServer server(root);
  ::setenv(ombrix_models::base_address_variable(ModelId::Hrrr, SourceId::Aws).c_str(), (server.base() + "/aws").c_str(), 1);
  // This comes after the archive is written, so the generator's own error output still reaches the
  // terminal. Results and failure messages go to stdout and are not affected.
  std::FILE* quiet = std::freopen("/dev/null", "w", stderr);  // download progress lines
  (void)quiet;
  const ombrix_io::DownloadClient client = ombrix_io::build_download_client();
  // Caching is off here, so the repeats measure fetching from the server and not a stored copy.
  const runtime::PlanLoadOptions options{root / "unused-cache", false};

  std::vector<double> ours;
  std::uint64_t fetched_bytes = 0;
  std::uint64_t file_bytes = 0;
  for (int i = 0; i < kRepeats; ++i) {
    // The timed span covers building the plan as well as fetching it; the failure check and the
    // byte counts below fall outside it.
    const auto start = std::chrono::steady_clock::now();
    const runtime::LoadedBundleSet set = runtime::fetch_execution_plan(surface_and_pressure_plan(), options, client);
    ours.push_back(seconds_since(start));
    if (!set.fetch_failures.empty()) {
      std::printf("fetch failed: %s\n", set.fetch_failures.begin()->second.c_str());
      return 1;
    }
    // Bytes are added up in the first repeat only, so both totals describe one hour and not three.
    // file_bytes is also what the peer's downloads are checked against.
    if (i == 0) {
      for (const auto& [key, fetched] : set.fetched) {
        const auto path = root / "aws" / ("hrrr." + std::string(kDate)) / "conus" /
                          fmt::format("hrrr.t18z.wrf{}f07.grib2", key.product);
        const auto size = std::filesystem::file_size(path);
        std::printf("%-4s fetched %10zu bytes of %10ju (%5.1f%%), %zu index patterns\n", key.product.c_str(),
                    fetched.file.bytes().size(), static_cast<std::uintmax_t>(size),
                    100.0 * static_cast<double>(fetched.file.bytes().size()) / static_cast<double>(size),
                    fetched.file.request.variable_patterns.size());
        fetched_bytes += fetched.file.bytes().size();
        file_bytes += size;
      }
    }
  }
  // Peak RSS is a high-water mark that does not go down, so it is read before the peer holds whole
  // files in memory. The reading at the end covers both.
  const double rss_ours = peak_rss_mib();

  std::vector<double> peer;
  for (int i = 0; i < kRepeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t total = 0;
    // One file is downloaded on this thread while the main thread downloads the other. Both add to
    // total without a lock, which works because the main thread adds its part only after join.
    std::thread other([&] {
      auto bytes = client.get_bytes(server.url("/aws/hrrr." + std::string(kDate) + "/conus/hrrr.t18z.wrfprsf07.grib2"));
      if (bytes.ok()) total += bytes.value().size();
    });
    auto bytes = client.get_bytes(server.url("/aws/hrrr." + std::string(kDate) + "/conus/hrrr.t18z.wrfsfcf07.grib2"));
    other.join();
    if (bytes.ok()) total += bytes.value().size();
    peer.push_back(seconds_since(start));
    // A failed download adds nothing and a short one adds too little, so either makes the sum
    // differ from the sizes on disk and the timing is not reported.
    if (total != file_bytes) {
      std::printf("peer download incomplete\n");
      return 1;
    }
  }
  // The same hour again from the download cache: the first load stores, the next ones hit.
  const auto cache_root = std::filesystem::temp_directory_path() / "ombrix_products_fetch_bench_cache";
  // Files left by an earlier run would turn the storing load into a hit, so the folder is emptied
  // first.
  std::filesystem::remove_all(cache_root);
  const runtime::PlanLoadOptions cached{cache_root, true};
  auto start = std::chrono::steady_clock::now();
  runtime::fetch_execution_plan(surface_and_pressure_plan(), cached, client);
  const double store_s = seconds_since(start);
  std::vector<double> hits;
  for (int i = 0; i < kRepeats; ++i) {
    start = std::chrono::steady_clock::now();
    const runtime::LoadedBundleSet set = runtime::fetch_execution_plan(surface_and_pressure_plan(), cached, client);
    hits.push_back(seconds_since(start));
    for (const auto& [key, fetched] : set.fetched) {
      // A file that came from the server would put download time among the hit times, so the run
      // stops instead of printing them.
      if (!fetched.file.fetched.cache_hit) {
        std::printf("expected a cache hit for %s\n", key.product.c_str());
        return 1;
      }
    }
  }
  std::filesystem::remove_all(cache_root);
  std::sort(hits.begin(), hits.end());

  std::sort(ours.begin(), ours.end());
  std::sort(peer.begin(), peer.end());
  // The vectors are sorted by now, so front() is the best time. Dividing by 1048576 turns bytes
  // into MiB.
  std::printf("plan fetch (index-selected, 2 files in parallel): best %.3f s, median %.3f s, %.1f MiB of %.1f MiB\n",
              ours.front(), ours[kRepeats / 2], fetched_bytes / 1048576.0, file_bytes / 1048576.0);
  std::printf("peak RSS after plan fetches: %.0f MiB\n", rss_ours);
  std::printf("plan fetch storing into the cache: %.3f s; from the cache (verified): best %.3f s, median %.3f s\n",
              store_s, hits.front(), hits[kRepeats / 2]);
  std::printf("peer: whole files, 2 plain GETs in parallel:    best %.3f s, median %.3f s, %.1f MiB\n", peer.front(),
              peer[kRepeats / 2], file_bytes / 1048576.0);
  std::printf("peak RSS after the peer too: %.0f MiB\n", peak_rss_mib());
  return 0;
}
