/*
 * Gives the cache tests a folder that removes itself, a request builder and small file helpers. A
 * TempDir has to outlive everything that uses its path, since its destructor deletes the whole
 * tree.
 */
#pragma once

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ombrix_io/fetch.hpp"

namespace ombrix_io::testing {

// A fresh folder under the system temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    // The process id keeps test programs running side by side apart, and the counter keeps folders
    // within one program apart; being atomic, it also serves several threads.
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("ombrix_io_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // The overload taking an error code reports failure without throwing; an exception leaving a
    // destructor would end the program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline FetchRequest make_request(ombrix_core::ModelId model, const std::string& date, std::uint8_t hour,
                                 std::uint16_t forecast_hour, const std::string& product) {
  // Fields are set directly, without CycleSpec::new_cycle, so a test can pass a date such as
  // "../../..". Source and patterns keep their defaults.
  FetchRequest r;
  r.request.model = model;
  r.request.cycle.date_yyyymmdd = date;
  r.request.cycle.hour_utc = hour;
  r.request.forecast_hour = forecast_hour;
  r.request.product = product;
  return r;
}

// The names in a folder (hidden ones included), sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  // Directory iteration has no fixed order, so comparisons need the sort.
  std::sort(names.begin(), names.end());
  return names;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace ombrix_io::testing
