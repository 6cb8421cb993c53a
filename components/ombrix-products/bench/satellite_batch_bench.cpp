// The satellite batch of the seven RGB composites on a synthetic CONUS scan (2 km channels
// 2500 x 1500, C02 at 0.5 km 10000 x 6000, C01/C03/C05 at 1 km) served by the loopback stand-in
// store, at the default 1400 x 1100 over the default Pacific Southwest box. A first batch fills the
// download cache; the measured batch then runs from the warm cache in a process of its own and
// prints the report's render_ms and total_ms, its wall time and peak RSS. Beside it: the same seven
// products drawn by seven batches of one product each (no reads shared between products), and
// netCDF4 + numpy only decoding the thirteen channel files the composites read.
//
// The scan is written once into the temporary folder by tests/fixtures/make_goes_files.py scene.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "archive_server.hpp"
#include "ombrix_products/satellite/batch.hpp"
#include "synthetic_scan.hpp"

namespace {

namespace fs = std::filesystem;
namespace batch = ombrix_products::satellite::batch;

const fs::path kDir = fs::temp_directory_path() / "ombrix_satellite_batch_bench";
const std::vector<std::string> kComposites = {"goes_geocolor",     "goes_glm_fed_geocolor",
                                              "goes_airmass_rgb",  "goes_sandwich_rgb",
                                              "goes_day_night_cloud_micro_combo_rgb", "goes_fire_temperature_rgb",
                                              "goes_dust_rgb"};

// "s20250011200204": year, day of year, hour, minute, second and tenths.
std::string goes_stamp(char letter, std::chrono::sys_time<std::chrono::milliseconds> t) {
  const auto day = std::chrono::floor<std::chrono::days>(t);
  const std::chrono::year_month_day ymd{day};
  const auto doy = (day - std::chrono::sys_days{ymd.year() / std::chrono::January / 1}).count() + 1;
  const std::chrono::hh_mm_ss clock(t - day);
  return fmt::format("{}{:04}{:03}{:02}{:02}{:02}{}", letter, static_cast<int>(ymd.year()), doy, clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count(), clock.subseconds().count() / 100);
}

// The scan's files hard-linked into the bucket's hour folder under names of a scan ten minutes old.
void stock_store(const std::map<std::uint8_t, fs::path>& files, const fs::path& root) {
  fs::remove_all(root);
  const auto start = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now() - std::chrono::minutes(10));
  const std::string s = goes_stamp('s', start);
  const fs::path folder = root / "noaa-goes18" / "ABI-L2-CMIPC" / s.substr(1, 4) / s.substr(5, 3) / s.substr(8, 2);
  fs::create_directories(folder);
  for (const auto& [channel, path] : files) {
    const auto end = start + std::chrono::seconds(150 + channel);
    fs::create_hard_link(path, folder / fmt::format("OR_ABI-L2-CMIPC-M6C{:02}_G18_{}_{}_{}.nc", channel, s,
                                                  goes_stamp('e', end), goes_stamp('c', end + std::chrono::seconds(20))));
  }
}

using satellite_bench::in_child;
using satellite_bench::Outcome;
using satellite_bench::report;

batch::GoesSatelliteBatchRequest request(std::vector<std::string> products) {
  batch::GoesSatelliteBatchRequest r;
  r.out_dir = kDir / "out";
  r.cache_dir = kDir / "cache";
  r.products = std::move(products);
  r.discovery_retries = 0;
  return r;
}

}  // namespace

int main() {
  const auto files = satellite_bench::synthetic_conus_scan(kDir / "scan");
  if (files.size() < 13) return 1;
  stock_store(files, kDir / "store");
  fs::remove_all(kDir / "cache");
  fs::remove_all(kDir / "out");
  ombrix_test::ArchiveServer server(kDir / "store");
  ::setenv(batch::kArchiveBaseVariable, server.base().c_str(), 1);

  std::printf("seven RGB composites, 1400 x 1100, Pacific Southwest box, synthetic CONUS scan\n");
  report("cold cache (downloads the 13 channels)", in_child([] { batch::run_goes_satellite_batch(request(kComposites)); }));

  const Outcome warm = in_child([] {
    const auto r = batch::run_goes_satellite_batch(request(kComposites));
    std::printf("  warm batch: render_ms %llu  total_ms %llu  (discovery %llu, download %llu)\n",
                static_cast<unsigned long long>(r.timing.render_ms), static_cast<unsigned long long>(r.timing.total_ms),
                static_cast<unsigned long long>(r.timing.discovery_ms),
                static_cast<unsigned long long>(r.timing.abi_download_ms));
  });
  report("warm cache, one batch of seven (reads shared)", warm);

  const Outcome apart = in_child([] {
    unsigned long long render = 0;
    for (const auto& product : kComposites) render += batch::run_goes_satellite_batch(request({product})).timing.render_ms;
    std::printf("  seven batches: render_ms summed %llu\n", render);
  });
  report("warm cache, seven batches of one (nothing shared)", apart);

  // The peer: netCDF4 decoding (mask, scale, offset) the thirteen channels to numpy arrays.
  std::string list;
  for (const auto& [channel, path] : files) list += " " + path.string();
  const std::string peer =
      "python3 -c \"import sys, time, resource, netCDF4\n"
      "t = time.perf_counter()\n"
      "for p in sys.argv[1:]:\n"
      "    with netCDF4.Dataset(p) as nc: a = nc['CMI'][:]\n"
      "print('  netCDF4 decode of the 13 channels: %.2f s  peak RSS %.0f MiB' % (time.perf_counter() - t, "
      "resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024))\"" +
      list;
  std::fflush(stdout);
  if (std::system(peer.c_str()) != 0) std::printf("  the netCDF4 peer failed\n");
  ::unsetenv(batch::kArchiveBaseVariable);
  fs::remove_all(kDir / "cache");
  std::printf("the PNGs stay in %s for a look\n", (kDir / "out").c_str());
  return 0;
}
