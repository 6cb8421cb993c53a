#pragma once

// The loopback archive of the products tests: HRRR-like and GFS-like files written by
// tests/fixtures/make_model_archive.py (ecCodes) at the catalogue's paths, served by the archive
// server with every base address of the catalogue pointed at it.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "local_archive.hpp"

namespace ombrix_products::testing_archive {

inline constexpr const char* kDate = "20240610";

// Small grids and few levels keep the files at tens of kilobytes; the geometry is the real one. The
// 18z pressure files lack specific humidity at 700 hPa and vertical velocity at 500 hPa.
inline const std::vector<std::string>& default_archive_runs() {
  static const std::vector<std::string> runs = {
      " --model hrrr --cycles 18 --hours 6,7 --files sfc,prs,nat --sources aws,nomads --nx 48 --ny 29"
      " --levels 1000,850,700,500,300 --hybrid-levels 4 --drop SPFH:700,VVEL:500",
      " --model hrrr --cycles 21 --hours 7 --files sfc --sources aws --nx 48 --ny 29",
      " --model gfs --cycles 18 --hours 6 --sources aws --nx 36 --ny 19 --levels 1000,850,500,250",
  };
  return runs;
}

inline void write_archive(const std::filesystem::path& root, const std::vector<std::string>& runs) {
  const std::string script = std::string(OMBRIX_PYTHON) + " " + OMBRIX_SOURCE_DIR + "/tests/fixtures/make_model_archive.py";
  // A run's own --date comes after the common one and wins.
  const std::string common = " --root '" + root.string() + "' --date " + kDate;
  for (const std::string& run : runs) {
    if (std::system((script + common + run + " > /dev/null").c_str()) != 0) {
      throw std::runtime_error("make_model_archive.py failed");
    }
  }
}

// The archive written once for every test process of the build (CTest runs each test in a process
// of its own): under a lock, and again whenever the generator script or the runs change.
inline std::filesystem::path written_archive(const std::string& name = "model_archive",
                                             const std::vector<std::string>& runs = default_archive_runs()) {
  const std::filesystem::path dir = std::filesystem::path(OMBRIX_TEST_BINARY_DIR) / name;
  const std::filesystem::path marker = dir / "complete";
  std::ifstream script(std::string(OMBRIX_SOURCE_DIR) + "/tests/fixtures/make_model_archive.py", std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(script), std::istreambuf_iterator<char>()};
  std::string stamped = text;
  for (const std::string& run : runs) stamped += "\n" + run;
  const std::string stamp = std::to_string(std::hash<std::string>{}(stamped));

  const int lock = ::open((std::string(OMBRIX_TEST_BINARY_DIR) + "/" + name + ".lock").c_str(), O_CREAT | O_RDWR, 0644);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) throw std::runtime_error("cannot lock the model archive");
  std::ifstream existing(marker);
  std::string found;
  std::getline(existing, found);
  if (found != stamp) {
    std::filesystem::remove_all(dir);
    write_archive(dir, runs);
    std::ofstream(marker) << stamp << "\n";
  }
  ::flock(lock, LOCK_UN);
  ::close(lock);
  return dir;
}

// The archive of this test process: a copy of the written archive at the server's root.
inline ombrix_test::LocalArchive& archive() {
  // Destroyed at exit, which stops the server process.
  static const std::unique_ptr<ombrix_test::LocalArchive> shared = [] {
    auto created = std::make_unique<ombrix_test::LocalArchive>();
    std::filesystem::copy(written_archive(), created->root(), std::filesystem::copy_options::recursive);
    return created;
  }();
  return *shared;
}

inline constexpr const char* kMapDate = "20240611";

// The map run: its own archive, on a day no other run search sees, at cycle 0, with every
// isobaric level the plot recipes draw and a grid fine enough to look at.
inline ombrix_test::LocalArchive& map_archive() {
  static const std::unique_ptr<ombrix_test::LocalArchive> shared = [] {
    const std::vector<std::string> runs = {
        std::string(" --date ") + kMapDate +
        " --model hrrr --cycles 0 --hours 6 --files sfc,prs,nat --sources aws --nx 150 --ny 90"
        " --levels 1000,925,850,700,500,300,250,200 --hybrid-levels 2"};
    auto created = std::make_unique<ombrix_test::LocalArchive>();
    std::filesystem::copy(written_archive("direct_map_archive", runs), created->root(),
                          std::filesystem::copy_options::recursive);
    return created;
  }();
  return *shared;
}

struct IdxEntry {
  std::string variable;
  std::string level;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;  // to the next entry, or the end of the file
};

// The inventory of a served file, read from disk.
inline std::vector<IdxEntry> read_idx(const std::filesystem::path& grib) {
  std::vector<IdxEntry> entries;
  std::ifstream in(grib.string() + ".idx");
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream parts(line);
    for (std::string f; std::getline(parts, f, ':');) fields.push_back(f);
    entries.push_back({fields.at(3), fields.at(4), std::stoull(fields.at(1)), 0});
  }
  const auto size = std::filesystem::file_size(grib);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    entries[i].length = (i + 1 < entries.size() ? entries[i + 1].offset : size) - entries[i].offset;
  }
  return entries;
}

}  // namespace ombrix_products::testing_archive
