// A meteogram's data on the full-size HRRR grid (1799 x 1059): a 0-48 h point series of 12
// variables with warm download and field caches, then a grid store warmed over a box and the
// time of one sample from it. Beside them, the peer a user with ecCodes has: the same 49 cached
// GRIB files opened, the needed messages decoded and read at the nearest grid point (found once).
// The archive (49 surface files written by tests/fixtures/make_model_archive.py) is written once
// under the temporary folder and served by the loopback archive server.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include <fmt/format.h>

#include "bench_measure.hpp"
#include "archive_server.hpp"
#include "ombrix_io/cache.hpp"
#include "ombrix_models/base_address.hpp"
#include "ombrix_products/point_timeseries/grid_store.hpp"
#include "ombrix_products/point_timeseries/sampling.hpp"

namespace {

using ombrix_core::ModelId;
using ombrix_core::SourceId;
namespace pt = ombrix_products::point_timeseries;

constexpr const char* kDate = "20240610";
constexpr int kRepeats = 3;
constexpr double kLat = 35.2, kLon = -97.4;

std::filesystem::path archive_root() {
  const auto root = std::filesystem::temp_directory_path() / "ombrix_products_point_bench";
  if (std::filesystem::exists(root / "complete")) return root;
  std::printf("writing the full-size 0-48 h archive under %s (a few minutes, once)\n", root.c_str());
  std::fflush(stdout);
  const std::string script = std::string(OMBRIX_PYTHON) + " " + OMBRIX_SOURCE_DIR +
                             "/tests/fixtures/make_model_archive.py --root '" + root.string() + "' --date " + kDate +
                             " --cycles 18 --files sfc --sources aws --full-size > /dev/null";
  // The surface file is one group of messages: four writers, each taking a share of the hours.
  std::string command;
  for (const char* hours : {"0-12", "13-24", "25-36", "37-48"}) command += script + " --hours " + hours + " & ";
  command += "wait";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("make_model_archive.py failed");
  for (int h = 0; h <= 48; ++h) {
    const auto path = root / fmt::format("aws/hrrr.{}/conus/hrrr.t18z.wrfsfcf{:02}.grib2", kDate, h);
    if (!std::filesystem::exists(path)) throw std::runtime_error("missing " + path.string());
  }
  std::ofstream(root / "complete") << "ok\n";
  return root;
}

using ombrix_bench::cpu_seconds;
using ombrix_bench::median;
using ombrix_bench::seconds_since;

const std::vector<std::string> kVariables = {
    "temperature_2m_c", "dewpoint_2m_c",   "relative_humidity_2m_pct", "wind_speed_10m_ms",
    "wind_direction_10m_deg", "wind_gust_10m_ms", "precip_hourly_mm", "precip_accum_mm",
    "cloud_low_pct",    "cloud_middle_pct", "cloud_high_pct",          "mslp_hpa"};

// ecCodes over the downloaded files: every needed message decoded, read at the nearest point.
constexpr const char* kPeer = R"(
import sys, time, math
import numpy as np
import eccodes
lat, lon = float(sys.argv[1]), float(sys.argv[2])
wanted = {(0, 0, 0, 103, 2), (0, 0, 6, 103, 2), (0, 1, 1, 103, 2), (0, 2, 2, 103, 10), (0, 2, 3, 103, 10),
          (0, 2, 22, 1, 0), (0, 1, 8, 1, 0), (0, 6, 3, 214, 0), (0, 6, 4, 224, 0), (0, 6, 5, 234, 0), (0, 3, 198, 101, 0)}
start = time.monotonic()
index = None
read = 0
for path in sys.argv[3:]:
    with open(path, "rb") as f:
        while True:
            h = eccodes.codes_grib_new_from_file(f)
            if h is None:
                break
            try:
                key = tuple(eccodes.codes_get(h, k, int) for k in (
                    "discipline", "parameterCategory", "parameterNumber", "typeOfFirstFixedSurface", "level"))
                if key not in wanted:
                    continue
                if index is None:
                    lats = eccodes.codes_get_array(h, "latitudes")
                    lons = eccodes.codes_get_array(h, "longitudes")
                    lons = np.where(lons > 180, lons - 360, lons)
                    w = max(abs(math.cos(math.radians(lat))), 0.2)
                    index = int(np.argmin((lats - lat) ** 2 + (w * (lons - lon)) ** 2))
                eccodes.codes_get_values(h)[index]
                read += 1
            finally:
                eccodes.codes_release(h)
print("%.3f %d" % (time.monotonic() - start, read))
)";

}  // namespace

// usage: ombrix_products_point_timeseries_bench [--one-series]
// With --one-series the process times a single series from the caches and prints its seconds:
// the main run starts it as a process of its own, which has checked no cached record yet.
int main(int argc, char** argv) {
  const bool one_series = argc > 1 && std::string(argv[1]) == "--one-series";
  const auto root = archive_root();
  ombrix_test::ArchiveServer server(root);
  ::setenv(ombrix_models::base_address_variable(ModelId::Hrrr, SourceId::Aws).c_str(), (server.base() + "/aws").c_str(), 1);
  std::FILE* quiet = std::freopen("/dev/null", "w", stderr);  // download progress lines
  (void)quiet;
  const auto cache = root / "cache";

  pt::PointTimeseriesRequest request;
  request.date_yyyymmdd = kDate;
  request.cycle_utc = 18;
  request.source = SourceId::Aws;
  request.point = {kLat, kLon};
  request.variables = kVariables;
  request.cache_dir = cache;
  for (std::uint16_t h = 0; h <= 48; ++h) request.forecast_hours.push_back(h);

  auto start = std::chrono::steady_clock::now();
  auto report = pt::sample_point_timeseries(request);
  if (one_series) {
    std::printf("%.3f\n", seconds_since(start));
    return 0;
  }
  std::printf("first series (caches filled as needed): %.2f s, %zu fetches, %zu blockers\n", seconds_since(start),
              report.fetches.size(), report.blockers.size());
  // A new process reads the warm caches: every value read is checked against its block's digest.
  if (std::FILE* child = ::popen((std::string(argv[0]) + " --one-series").c_str(), "r")) {
    double seconds = 0;
    if (std::fscanf(child, "%lf", &seconds) == 1) {
      std::printf("ombrix warm-cache 0-48 h series in a new process (every value's block digest checked): %.2f s\n",
                  seconds);
    }
    ::pclose(child);
  }
  std::vector<double> warm;
  const double cpu_before = cpu_seconds();
  for (int i = 0; i < kRepeats; ++i) {
    start = std::chrono::steady_clock::now();
    report = pt::sample_point_timeseries(request);
    warm.push_back(seconds_since(start));
  }
  std::printf("ombrix warm-cache 0-48 h series, 12 variables, full grid, repeated in one process (block digests "
              "checked at every read): %.2f s (median of %d, %.2f processor s each; target < 2 s)\n",
              median(warm), kRepeats, (cpu_seconds() - cpu_before) / kRepeats);

  // The peer reads the same downloaded files.
  std::string files;
  for (std::uint16_t h = 0; h <= 48; ++h) {
    ombrix_io::FetchRequest fetch;
    fetch.request = {ModelId::Hrrr, ombrix_core::CycleSpec::new_cycle(kDate, 18), h, "sfc"};
    fetch.source_override = SourceId::Aws;
    fetch.variable_patterns = pt::fetch_patterns(ModelId::Hrrr, "sfc");
    files += " '" + ombrix_io::cache::fetch_cache_paths(cache, fetch).first.string() + "'";
  }
  const auto script = root / "peer.py";
  std::ofstream(script) << kPeer;
  const std::string command =
      fmt::format("{} '{}' {} {}{}", OMBRIX_PYTHON, script.string(), kLat, kLon, files);
  std::FILE* peer = ::popen(command.c_str(), "r");
  char line[128] = {};
  if (peer != nullptr && std::fgets(line, sizeof line, peer) != nullptr) {
    double seconds = 0;
    int messages = 0;
    std::sscanf(line, "%lf %d", &seconds, &messages);
    std::printf("ecCodes (Python) over the same 49 cached files: %.2f s (%d messages decoded)\n", seconds, messages);
  }
  if (peer != nullptr) ::pclose(peer);

  pt::PointTimeseriesGridStoreRequest warm_request;
  warm_request.date_yyyymmdd = kDate;
  warm_request.cycle_utc = 18;
  warm_request.source = SourceId::Aws;
  warm_request.forecast_hours = request.forecast_hours;
  warm_request.bounds = {-100.0, -95.0, 33.0, 37.0};
  warm_request.variables = kVariables;
  warm_request.cache_dir = cache;
  start = std::chrono::steady_clock::now();
  const auto [store, built] = pt::build_point_timeseries_grid_store(warm_request);
  std::printf("store over Oklahoma warmed from the caches: %.2f s, %llu grid points, %.1f MiB estimated\n",
              seconds_since(start), static_cast<unsigned long long>(built.grid_points),
              static_cast<double>(built.memory_bytes_estimate) / (1024.0 * 1024.0));

  std::mt19937 random(7);
  std::uniform_real_distribution<double> lat(33.2, 36.8), lon(-99.8, -95.2);
  constexpr int kSamples = 200;
  start = std::chrono::steady_clock::now();
  std::size_t hours = 0;
  for (int i = 0; i < kSamples; ++i) {
    hours += pt::sample_point_timeseries_grid_store(store, ombrix_core::PointSampleMethod::Nearest, std::nullopt,
                                                    lat(random), lon(random))
                 .hours.size();
  }
  std::printf("store sample (49 hours, 12 variables): %.3f ms per place (%d places, %zu hours)\n",
              1000.0 * seconds_since(start) / kSamples, kSamples, hours);
  return 0;
}
