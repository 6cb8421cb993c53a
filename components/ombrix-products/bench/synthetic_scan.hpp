#pragma once
// What the satellite benchmarks share: the synthetic CONUS scan (2 km channels 2500 x 1500, C02 at
// 0.5 km 10000 x 6000, C01/C03/C05 at 1 km), written once into a temporary folder by
// tests/fixtures/make_goes_files.py scene, and work measured in a process of its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "bench_measure.hpp"

namespace satellite_bench {

// The scan's channel files by channel: the 13 the RGB composites read, written into `folder` when
// fewer are there.
inline std::map<std::uint8_t, std::filesystem::path> synthetic_conus_scan(const std::filesystem::path& folder) {
  std::map<std::uint8_t, std::filesystem::path> paths;
  const auto collect = [&] {
    if (!std::filesystem::exists(folder)) return;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      const std::string name = e.path().filename().string();
      const auto at = name.find("-M6C");
      if (e.path().extension() == ".nc" && at != std::string::npos) {
        paths[static_cast<std::uint8_t>(std::stoi(name.substr(at + 4, 2)))] = e.path();
      }
    }
  };
  collect();
  if (paths.size() < 13) {
    std::printf("writing the synthetic CONUS scan into %s ...\n", folder.c_str());
    std::fflush(stdout);
    const std::string source = OMBRIX_SOURCE_DIR;
    const std::string command = "python3 " + source + "/tests/fixtures/make_goes_files.py scene " + folder.string() +
                                " --channels 1,2,3,5,6,7,8,10,11,12,13,14,15"
                                " --satellite G18 --size 2500x1500 --chunk 226x226 --basemap " + source +
                                "/assets/basemap > /dev/null";
    if (std::system(command.c_str()) != 0) std::printf("the scan writer failed\n");
    paths.clear();
    collect();
  }
  return paths;
}

struct Outcome {
  double seconds = 0;
  long peak_rss_kb = 0;
  int status = 0;
};

// Runs `work` in a child process: its wall time and the child's peak resident set.
inline Outcome in_child(const std::function<void()>& work) {
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    try {
      work();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "  failed: %s\n", e.what());
      _exit(1);
    }
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Outcome o;
  o.seconds = ombrix_bench::seconds_since(start);
  o.peak_rss_kb = usage.ru_maxrss;
  o.status = status;
  return o;
}

inline void report(const std::string& what, const Outcome& o) {
  std::printf("%-58s %8.2f s  peak RSS %7.0f MiB%s\n", what.c_str(), o.seconds, o.peak_rss_kb / 1024.0,
              o.status == 0 ? "" : "  (FAILED)");
  std::fflush(stdout);
}

}  // namespace satellite_bench
