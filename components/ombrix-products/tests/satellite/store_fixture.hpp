#pragma once
// A stand-in GOES-R object store for the listing and download tests: the loopback archive server
// in listing mode over a folder tree of buckets, the archive base pointed at it, and writers of
// objects named like the real archive's (times relative to the present, as a live archive has).

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "archive_server.hpp"
#include "fake_timing.hpp"
#include "ombrix_products/error.hpp"
#include "ombrix_products/satellite/store.hpp"
#include "temp_folder.hpp"

namespace ombrix_products::satellite::testing {

namespace fs = std::filesystem;
using Millis = std::chrono::sys_time<std::chrono::milliseconds>;

inline constexpr const char* kBucket = "noaa-goes18";

// "s20250011200204": year, day of year, hour, minute, second and tenths.
inline std::string goes_stamp(char letter, Millis t) {
  const auto day = std::chrono::floor<std::chrono::days>(t);
  const std::chrono::year_month_day ymd{day};
  const auto jan1 = std::chrono::sys_days{ymd.year() / std::chrono::January / 1};
  const auto doy = (day - jan1).count() + 1;
  const auto clock = std::chrono::hh_mm_ss(t - day);
  return fmt::format("{}{:04}{:03}{:02}{:02}{:02}{}", letter, static_cast<int>(ymd.year()), doy, clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count(), clock.subseconds().count() / 100);
}

// "{product}/{YYYY}/{DDD}/{HH}/": the archive's hour folder of a time.
inline std::string hour_prefix(std::string_view product, Millis t) {
  const std::string stamp = goes_stamp('s', t);
  return fmt::format("{}/{}/{}/{}/", product, stamp.substr(1, 4), stamp.substr(5, 3), stamp.substr(8, 2));
}

// The key of an ABI channel file of a scan (CONUS, mode 6) or of a GLM file (channel 0).
inline std::string abi_key(std::string_view product, int channel, Millis start, Millis end) {
  return fmt::format("{}OR_{}-M6C{:02}_G18_{}_{}_{}.nc", hour_prefix(product, start), product, channel,
                     goes_stamp('s', start), goes_stamp('e', end), goes_stamp('c', end + std::chrono::seconds(20)));
}
inline std::string glm_key(Millis start) {
  return fmt::format("{}OR_GLM-L2-LCFA_G18_{}_{}_{}.nc", hour_prefix("GLM-L2-LCFA", start), goes_stamp('s', start),
                     goes_stamp('e', start + std::chrono::seconds(20)), goes_stamp('c', start + std::chrono::seconds(21)));
}

// The message of the ProductsError the call throws, or "(no error)".
inline std::string error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const ProductsError& e) {
    return e.display();
  }
  return "(no error)";
}

inline Millis now_millis() { return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now()); }

// Placeholder contents: the HDF5 signature (what a cached GOES file is checked for) and filler.
inline std::string placeholder_bytes(std::size_t length, char fill = 'x') {
  std::string bytes(length, fill);
  constexpr std::string_view kHdf5 = "\x89HDF\r\n\x1a\n";
  bytes.replace(0, std::min(length, kHdf5.size()), kHdf5.substr(0, std::min(length, kHdf5.size())));
  return bytes;
}

class StandInStore {
 public:
  StandInStore() : server_(std::make_unique<ombrix_test::ArchiveServer>(served_.path())) {
    ::setenv(batch::kArchiveBaseVariable, server_->base().c_str(), 1);
    fs::create_directories(served_ / kBucket);
  }
  ~StandInStore() { ::unsetenv(batch::kArchiveBaseVariable); }

  ombrix_test::ArchiveServer& server() { return *server_; }
  const fs::path& cache() const { return cache_.path(); }

  // An object of the bucket with these bytes; returns its listed form.
  batch::S3Object put(const std::string& key, const std::string& bytes) {
    const fs::path path = served_ / kBucket / key;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return {key, bytes.size(), ""};
  }

  // Short limits so that stalls fail in about a second, and back-off that takes no real time.
  batch::ArchiveAgent agent(std::uint32_t retries = 2) {
    batch::ArchiveLimits limits;
    limits.connect = std::chrono::seconds(5);
    limits.no_progress = {64, std::chrono::seconds(1)};
    limits.overall = std::chrono::seconds(20);
    limits.retries = retries;
    auto built = batch::build_agent(limits);
    built.client.timing = &timing_;
    return built;
  }

  ombrix_test::FakeTiming& timing() { return timing_; }

  // Object GETs (not listings) seen by the server.
  std::vector<std::string> object_gets() {
    std::vector<std::string> paths;
    for (const auto& entry : server_->log()) {
      if (entry.query.find("list-type=2") == std::string::npos) paths.push_back(entry.path);
    }
    return paths;
  }
  std::vector<std::string> listing_queries() {
    std::vector<std::string> queries;
    for (const auto& entry : server_->log()) {
      if (entry.query.find("list-type=2") != std::string::npos) queries.push_back(entry.query);
    }
    return queries;
  }

 private:
  ombrix_products::testing::TempFolder served_;
  ombrix_products::testing::TempFolder cache_;
  std::unique_ptr<ombrix_test::ArchiveServer> server_;
  ombrix_test::FakeTiming timing_;
};

}  // namespace ombrix_products::satellite::testing
