#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "aero_core/download/cache.hpp"

// Every fsync of this test program passes through here on its way to the kernel, so a test can
// see what the cache synced (the descriptor's path and size at that moment) and can make a sync
// fail as a failing disk would. The sync itself is the real one.
namespace sync_watch {
struct Seen {
  std::string path;
  std::int64_t size = 0;
  bool folder = false;
};
std::mutex mutex;
bool watching = false;
bool fail_files = false;
std::vector<Seen> seen;
}  // namespace sync_watch

extern "C" int fsync(int fd) {
  {
    std::lock_guard lock(sync_watch::mutex);
    if (sync_watch::watching) {
      char target[4096];
      const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
      struct stat st {};
      ::fstat(fd, &st);
      sync_watch::seen.push_back({std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0), st.st_size,
                                  S_ISDIR(st.st_mode)});
      if (sync_watch::fail_files && !S_ISDIR(st.st_mode)) {
        errno = EIO;
        return -1;
      }
    }
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace aero_core::download::cache {
namespace {

// Watches the syncs of one scope; `fail_files` makes every file sync fail with EIO.
class WatchSyncs {
 public:
  explicit WatchSyncs(bool fail_files = false) {
    std::lock_guard lock(sync_watch::mutex);
    sync_watch::seen.clear();
    sync_watch::watching = true;
    sync_watch::fail_files = fail_files;
  }
  ~WatchSyncs() {
    std::lock_guard lock(sync_watch::mutex);
    sync_watch::watching = false;
    sync_watch::fail_files = false;
  }
  std::vector<sync_watch::Seen> seen() const {
    std::lock_guard lock(sync_watch::mutex);
    return sync_watch::seen;
  }
};

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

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

// A crash or power cut right after a write must not leave a cached file that looks whole and is
// not: the bytes are synced under the temporary name before the rename, and the folder after it.
TEST(DiskCache, BytesAreSyncedBeforeTheRenameAndTheFolderAfter) {
  const DiskCache cache(fresh_dir("synced"));
  const std::vector<std::uint8_t> bytes(5000, 'g');
  cache.put("k", std::vector<std::uint8_t>{1});
  const auto path = cache.cache_path("k");
  std::vector<sync_watch::Seen> seen;
  {
    const WatchSyncs watch;
    cache.put("k", bytes);
    seen = watch.seen();
  }
  ASSERT_EQ(seen.size(), 2u);
  const std::filesystem::path synced_file(seen[0].path);
  EXPECT_FALSE(seen[0].folder);
  EXPECT_EQ(synced_file.parent_path(), path.parent_path());
  EXPECT_EQ(synced_file.filename().string().rfind("." + path.filename().string() + ".tmp-", 0), 0u) << seen[0].path;
  EXPECT_EQ(seen[0].size, 5000);
  EXPECT_TRUE(seen[1].folder);
  EXPECT_EQ(std::filesystem::path(seen[1].path), path.parent_path());
  EXPECT_EQ(cache.get("k"), bytes);
  EXPECT_EQ(names_in(path.parent_path()), std::vector<std::string>{path.filename()});
}

// However the write breaks off, the old file stays whole under its name and no temporary file
// remains; the failure is reported, and the download goes on.
TEST(DiskCache, AWriteThatFailsKeepsTheOldFileAndLeavesNoTemporary) {
  const DiskCache cache(fresh_dir("failing"));
  const std::vector<std::uint8_t> old_bytes = {'o', 'l', 'd'};
  const std::vector<std::uint8_t> new_bytes(10'000, 'n');
  struct Case {
    const char* what;
    std::function<void(std::string_view key)> failing_put;
    const char* error;
  };
  const Case cases[] = {
      {"the disk fails the sync",
       [&](std::string_view key) {
         const WatchSyncs failing(true);
         cache.put(key, new_bytes);
       },
       "Input/output error"},
      {"the file system stops the file at 4 KiB, as a full disk would",
       [&](std::string_view key) {
         struct rlimit old_limit {};
         ::getrlimit(RLIMIT_FSIZE, &old_limit);
         const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
         struct rlimit small = old_limit;
         small.rlim_cur = 4096;
         ::setrlimit(RLIMIT_FSIZE, &small);
         cache.put(key, new_bytes);
         ::setrlimit(RLIMIT_FSIZE, &old_limit);
         std::signal(SIGXFSZ, old_handler);
       },
       "File too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string key = c.what;
    cache.put(key, old_bytes);
    testing::internal::CaptureStderr();
    c.failing_put(key);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("calcora cache: failed to write \"" + cache.cache_path(key).string() + "\"", 0), 0u) << err;
    EXPECT_NE(err.find(c.error), std::string::npos) << err;
    EXPECT_EQ(cache.get(key), old_bytes);
    EXPECT_EQ(names_in(cache.cache_path(key).parent_path()), std::vector<std::string>{cache.cache_path(key).filename()});
  }

  // A rename that fails (a folder stands at the final name) leaves the folder and no temporary.
  const auto blocked = cache.cache_path("blocked");
  std::filesystem::create_directories(blocked / "inside");
  testing::internal::CaptureStderr();
  cache.put("blocked", new_bytes);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("calcora cache: failed to write", 0), 0u) << err;
  EXPECT_TRUE(std::filesystem::is_directory(blocked / "inside"));
  EXPECT_EQ(names_in(blocked.parent_path()), std::vector<std::string>{blocked.filename()});
}

}  // namespace
}  // namespace aero_core::download::cache
