#pragma once
// The full-size HRRR-like hour the derived benchmarks share (surface and pressure files on the real
// 1799 x 1059 grid, 40 isobaric levels, written once by tests/fixtures/make_model_archive.py).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace ombrix_bench {

// The five members the derived fields read, on 40 levels (3 GB as doubles).
inline constexpr const char* kParams = "HGT,TMP,SPFH,UGRD,VGRD";
inline constexpr const char* kLevels =
    "1000,975,950,925,900,875,850,825,800,775,750,725,700,675,650,625,600,575,550,525,500,475,450,425,400,375,350,"
    "325,300,275,250,225,200,175,150,125,100,75,50,25";

inline std::filesystem::path full_hour_archive_root() {
  const auto root = std::filesystem::temp_directory_path() / "ombrix_products_derived_bench";
  if (std::filesystem::exists(root / "complete")) return root;
  std::printf("writing the full-size hour under %s (a few minutes, once)\n", root.c_str());
  std::fflush(stdout);
  const std::string command = std::string(OMBRIX_PYTHON) + " " + OMBRIX_SOURCE_DIR +
                              "/tests/fixtures/make_model_archive.py --root '" + root.string() +
                              "' --date 20240610 --cycles 18 --hours 7 --files sfc,prs --sources aws --full-size"
                              " --jobs 4 --levels " + kLevels + " --params " + kParams + " > /dev/null";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("make_model_archive.py failed");
  std::ofstream(root / "complete") << "ok\n";
  return root;
}

// A full-size HRRR-like surface file alone (2024-06-13 00z f006, every surface member), for the
// benchmarks of many maps of one hour.
inline constexpr const char* kSurfaceHourDate = "20240613";

// The archive under the temporary folder's `folder`, written once by the generator with `common`
// and then each of `runs` appended (a run per file kind and its hours).
inline std::filesystem::path generated_hour_archive_root(const char* folder, const std::string& common,
                                                         const std::vector<std::string>& runs) {
  const auto root = std::filesystem::temp_directory_path() / folder;
  if (std::filesystem::exists(root / "complete")) return root;
  std::printf("writing the full-size archive under %s (a few minutes, once)\n", root.c_str());
  std::fflush(stdout);
  const std::string generator = std::string(OMBRIX_PYTHON) + " " + OMBRIX_SOURCE_DIR +
                                "/tests/fixtures/make_model_archive.py --root '" + root.string() + "' " + common;
  for (const auto& run : runs) {
    if (std::system((generator + " " + run + " > /dev/null").c_str()) != 0) {
      throw std::runtime_error("make_model_archive.py failed");
    }
  }
  std::ofstream(root / "complete") << "ok\n";
  return root;
}

// The generator's settings of the full-size 00z hour.
inline std::string surface_hour_generator_settings() {
  return std::string("--date ") + kSurfaceHourDate + " --cycles 0 --sources aws --full-size --jobs 2";
}

inline std::filesystem::path full_surface_hour_archive_root() {
  return generated_hour_archive_root("ombrix_products_hour_runner_bench", surface_hour_generator_settings(),
                                     {"--hours 6 --files sfc"});
}

// The same hour with the window before it: surface files f000-f006 and the f006 isobaric file
// (the generator's 39 levels, every member), for the benchmarks of every product of the hour.
inline std::filesystem::path full_window_hour_archive_root() {
  return generated_hour_archive_root("ombrix_products_window_hour_bench", surface_hour_generator_settings(),
                                     {"--hours 0-6 --files sfc", "--hours 6 --files prs"});
}

inline std::vector<std::uint8_t> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace ombrix_bench
