// Processes sharing one download cache: an entry another process is still storing is never moved
// aside as damaged, while the half entry of a store that died between its two writes still is.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

#include "cache_test_support.hpp"
#include "child_process.hpp"
#include "local_archive.hpp"
#include "ombrix_io/cache.hpp"

namespace {

using namespace std::chrono_literals;
using ombrix_core::ModelId;
using ombrix_core::SourceId;
using ombrix_io::FetchRequest;
using ombrix_io::FetchResult;
using ombrix_io::testing::TempDir;
using ombrix_io::testing::names_in;
using ombrix_test::exit_code_of;
using ombrix_test::start_process;
namespace fs = std::filesystem;
namespace cache = ombrix_io::cache;

// The quarantined files under a folder, with the process id and time cut from their names.
std::vector<std::string> moved_aside(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& name : names_in(folder)) {
    const auto at = name.find(".corrupt-");
    if (at == std::string::npos) continue;
    const auto end = name.find('-', at + 9);
    found.push_back(name.substr(0, end));
  }
  return found;
}

// A store in another process, stopped (SIGSTOP) after its bytes are in place and before its
// metadata is. The moment is caught by watching the entry's folder; a store that got through both
// writes before it was stopped is tried again on a fresh root.
struct StoppedStore {
  pid_t pid = -1;
  fs::path root;
};

std::optional<StoppedStore> stop_a_store_between_its_writes(const fs::path& base, const FetchRequest& request,
                                                            const FetchResult& result) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    const fs::path root = base / ("try" + std::to_string(attempt));
    const auto [bytes_path, meta_path] = cache::fetch_cache_paths(root, request);
    const pid_t pid = start_process([&] {
      cache::store_cached_fetch(root, request, result);
      return 0;
    });
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (!fs::exists(bytes_path) || fs::exists(meta_path)) continue;
      ::kill(pid, SIGSTOP);
      ::waitpid(pid, &status, WUNTRACED);
      if (fs::exists(bytes_path) && !fs::exists(meta_path)) return StoppedStore{pid, root};
      ::kill(pid, SIGCONT);
      break;
    }
    exit_code_of(pid);
  }
  return std::nullopt;
}

TEST(SharedFetchCache, AStoreCaughtBetweenItsWritesIsLeftAloneWhileItLives) {
  struct Case {
    const char* what;
    int then;                             // the signal the stopped store gets
    bool hit;                             // what the load that looked meanwhile returns
    std::vector<std::string> moved_aside;  // once the load has returned
  };
  const Case cases[] = {
      {"the store goes on", SIGCONT, true, {}},
      {"the store is killed", SIGKILL, false, {"fetch.grib2.corrupt-incomplete_fetch_cache"}},
  };
  FetchRequest request{ombrix_test::run(ModelId::Hrrr, "20240601", 6, 3, "sfc"), SourceId::Aws, {}};
  FetchResult result;
  result.bytes.resize(4u << 20);
  for (std::size_t i = 0; i < result.bytes.size(); ++i) {
    result.bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 13));
  }
  result.resolved_url = "http://127.0.0.1/hrrr.t06z.wrfsfcf03.grib2";

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const auto stopped = stop_a_store_between_its_writes(dir.path(), request, result);
    ASSERT_TRUE(stopped.has_value()) << "no store was caught between its writes";
    const fs::path folder = cache::artifact_cache_dir(stopped->root, request);

    std::optional<cache::CachedFetchResult> loaded;
    std::thread load([&] { loaded = cache::load_cached_fetch(stopped->root, request); });
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(moved_aside(folder).empty()) << "an entry still being stored was moved aside";

    ::kill(stopped->pid, c.then);
    if (c.then == SIGCONT) {
      EXPECT_EQ(exit_code_of(stopped->pid), 0);
    } else {
      EXPECT_EQ(exit_code_of(stopped->pid), -SIGKILL);
    }
    load.join();
    EXPECT_EQ(loaded.has_value(), c.hit);
    if (loaded) {
      EXPECT_EQ(loaded->result.bytes, result.bytes);
    }
    EXPECT_EQ(moved_aside(folder), c.moved_aside);

    // Either way the entry is whole after the next store.
    cache::store_cached_fetch(stopped->root, request, result);
    const auto healed = cache::load_cached_fetch(stopped->root, request);
    ASSERT_TRUE(healed.has_value());
    EXPECT_EQ(healed->result.bytes, result.bytes);
  }
}

// Four processes fetch the same hours through one cold cache, each in its own order, as four runs
// of the hour runner started together would: each gets every file whole, nothing is moved aside,
// each entry is a hit afterwards, and the archive is asked no more than by one process alone.
TEST(SharedFetchCache, ProcessesOnOneColdCacheLeaveNoEntryAsideAndDownloadEachFileOnce) {
  ombrix_test::LocalArchive archive;
  std::vector<FetchRequest> requests;
  std::vector<std::vector<std::uint8_t>> files;
  for (std::uint16_t hour = 0; hour < 4; ++hour) {
    const auto run = ombrix_test::run(ModelId::Hrrr, "20240601", 12, hour, "sfc");
    archive.publish(run, {SourceId::Aws}, false);
    requests.push_back({run, SourceId::Aws, {}});
    files.push_back(archive.file_bytes(run, SourceId::Aws));
  }
  const auto fetch_all = [&](const fs::path& root, std::size_t first) {
    const auto client = archive.client();
    for (std::size_t i = 0; i < requests.size(); ++i) {
      const std::size_t which = (i + first) % requests.size();
      const auto got = ombrix_io::fetch_bytes_with_cache(requests[which], root, true, client);
      if (got.result.bytes != files[which]) return 10 + static_cast<int>(which);
    }
    return 0;
  };
  std::size_t one_process_requests = 0;
  {
    TempDir alone;
    archive.server().reset();
    ASSERT_EQ(fetch_all(alone.path(), 0), 0);
    one_process_requests = archive.server().log().size();
  }
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir cache_root;
    archive.server().reset();
    std::vector<pid_t> processes;
    for (std::size_t p = 0; p < 4; ++p) {
      processes.push_back(start_process([&] { return fetch_all(cache_root.path(), p); }));
    }
    for (const pid_t pid : processes) EXPECT_EQ(exit_code_of(pid), 0);
    EXPECT_EQ(archive.server().log().size(), one_process_requests);
    for (std::size_t i = 0; i < requests.size(); ++i) {
      EXPECT_TRUE(moved_aside(cache::artifact_cache_dir(cache_root.path(), requests[i])).empty()) << i;
      const auto hit = cache::load_cached_fetch(cache_root.path(), requests[i]);
      ASSERT_TRUE(hit.has_value()) << i;
      EXPECT_EQ(hit->result.bytes, files[i]);
    }
  }
}

}  // namespace
