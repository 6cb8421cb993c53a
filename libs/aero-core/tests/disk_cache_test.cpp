#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "aero_core/download/cache.hpp"

namespace aero_core::download::cache {
namespace {

std::filesystem::path fresh_dir(const std::string& name) {
  auto dir = std::filesystem::path(OMBRIX_TEST_BINARY_DIR) / ("disk_cache-" + std::to_string(::getpid())) / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

TEST(DiskCache, PathIsTheFnv1aHashOfTheKey) {
  const DiskCache cache("/root/c");
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(cache.cache_path(""), std::filesystem::path("/root/c/cb/cbf29ce484222325.grib2"));
  // Published FNV-1a 64 vector.
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_NE(cache.cache_path("https://x/a.grib2"), cache.cache_path("https://x/A.grib2"));
}

TEST(DiskCache, RangeKeysListEveryRangeInOrder) {
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges = {{10, 20}, {0, 18446744073709551615ULL}};
  EXPECT_EQ(DiskCache::cache_key_ranges("https://h/f", ranges), "https://h/f|ranges:10-20,0-18446744073709551615");
  EXPECT_EQ(DiskCache::cache_key_ranges("https://h/f", {}), "https://h/f|ranges:");
}

TEST(DiskCache, StoresAndReturnsBytesUnchanged) {
  const DiskCache cache(fresh_dir("roundtrip"));
  const std::vector<std::uint8_t> bytes = {0, 1, 2, 255, 'G', 'R', 'I', 'B'};
  EXPECT_FALSE(cache.get("k"));
  cache.put("k", bytes);
  EXPECT_EQ(cache.get("k"), bytes);
  cache.put("k", std::vector<std::uint8_t>{7});
  EXPECT_EQ(cache.get("k"), std::vector<std::uint8_t>{7});
  // Only the payload file is left: the temporary file was renamed into place.
  const auto folder = cache.cache_path("k").parent_path();
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
}

TEST(DiskCache, ReportsAFolderItCannotCreateAndMisses) {
  const auto dir = fresh_dir("blocked");
  std::ofstream(dir / "file") << "x";  // a file where the cache root should be a folder
  const DiskCache cache(dir / "file" / "root");
  testing::internal::CaptureStderr();
  cache.put("k", std::vector<std::uint8_t>{1});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("calcora cache: failed to create dir \"" + (dir / "file" / "root").string(), 0), 0u) << err;
  EXPECT_NE(err.find("Not a directory"), std::string::npos) << err;
  EXPECT_FALSE(cache.get("k"));
}

}  // namespace
}  // namespace aero_core::download::cache
