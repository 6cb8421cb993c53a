// Files that processes sharing a folder leave for each other: the lock files they take turns on,
// and the temporaries of the atomic writer. Temporaries left by processes that died before
// renaming them into place are removed by the next write into their folder; those of writers still
// alive, in other processes or in this one, are kept, and so is every file the writer did not name.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "ombrix_core/atomic_file.hpp"
#include "ombrix_core/file_lock.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ombrix_core::files::AtomicFileWriter;
using ombrix_core::files::FileLock;
using ombrix_core::files::write_file_atomically;
using ombrix_test::exit_code_of;
using ombrix_test::start_process;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class TempFolder {
 public:
  TempFolder() {
    static std::atomic<int> counter{0};
    path_ = fs::temp_directory_path() /
            ("ombrix_core_temporaries_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    fs::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The temporaries the writer made for `target`'s name.
std::vector<std::string> temporaries_of(const fs::path& folder, const std::string& target) {
  std::vector<std::string> found;
  for (const auto& name : names_in(folder)) {
    if (name.rfind("." + target + ".tmp-", 0) == 0) found.push_back(name);
  }
  return found;
}

// A child process that starts writing `target`, says so through a pipe, and then runs `then`
// (which never returns).
struct Writer {
  pid_t pid = -1;
  int to_child = -1;
};

Writer start_writer(const fs::path& target, const std::function<void(AtomicFileWriter&, int from_parent)>& then) {
  int ready[2], go[2];
  if (::pipe(ready) != 0 || ::pipe(go) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ombrix_test::start_process([&] {
    ::close(ready[0]);
    ::close(go[1]);
    AtomicFileWriter writer(target);
    const bool started = !writer.write(bytes_of("half of the contents"));
    const char byte = started ? '1' : '0';
    if (::write(ready[1], &byte, 1) != 1 || !started) return 2;
    then(writer, go[0]);
    return 3;
  });
  ::close(ready[1]);
  ::close(go[0]);
  char byte = 0;
  const bool started = ::read(ready[0], &byte, 1) == 1 && byte == '1';
  ::close(ready[0]);
  if (!started) throw std::runtime_error("the writer did not start");
  return {pid, go[1]};
}

TEST(AbandonedTemporaries, TheNextWriteIntoTheFolderRemovesThoseOfDeadWritersOnly) {
  TempFolder dir;
  const fs::path folder = dir.path() / "fields";

  // Each writer's start sweeps the folder too, and finds the ones started before it alive. One
  // commits once told to; one is killed while it waits; one leaves at once without unwinding.
  const Writer alive = start_writer(folder / "alive.bin", [](AtomicFileWriter& writer, int from_parent) {
    char byte = 0;
    if (::read(from_parent, &byte, 1) != 1) ::_exit(4);
    ::_exit(writer.write(bytes_of(", and the rest")) || writer.commit() ? 5 : 0);
  });
  const Writer killed = start_writer(folder / "killed.bin", [](AtomicFileWriter&, int) {
    for (;;) ::pause();
  });
  const Writer exited = start_writer(folder / "exited.bin", [](AtomicFileWriter&, int) { ::_exit(0); });
  EXPECT_EQ(exit_code_of(exited.pid), 0);
  ::kill(killed.pid, SIGKILL);
  EXPECT_EQ(exit_code_of(killed.pid), -SIGKILL);
  ASSERT_EQ(temporaries_of(folder, "exited.bin").size(), 1u);
  ASSERT_EQ(temporaries_of(folder, "killed.bin").size(), 1u);
  ASSERT_EQ(temporaries_of(folder, "alive.bin").size(), 1u);

  // Names the writer never makes: another tool's temporaries, a folder, no leading dot.
  const std::vector<std::string> strangers = {".notes.tmp-draft", ".cache.bin.tmp-12-34-56", ".tmp-12-34",
                                              "report.json.tmp-12-34", ".old.bin.tmp-12-"};
  for (const auto& name : strangers) std::ofstream(folder / name) << "not ours";
  fs::create_directories(folder / ".folder.bin.tmp-12-34");

  // This process's own writer, still open, and a whole write beside it.
  AtomicFileWriter own(folder / "own.bin");
  ASSERT_FALSE(own.error());
  ASSERT_FALSE(write_file_atomically(folder / "manifest.json", bytes_of("{}")));

  EXPECT_TRUE(temporaries_of(folder, "exited.bin").empty());
  EXPECT_TRUE(temporaries_of(folder, "killed.bin").empty());
  EXPECT_EQ(temporaries_of(folder, "alive.bin").size(), 1u);
  EXPECT_EQ(temporaries_of(folder, "own.bin").size(), 1u);
  for (const auto& name : strangers) EXPECT_TRUE(fs::exists(folder / name)) << name;
  EXPECT_TRUE(fs::is_directory(folder / ".folder.bin.tmp-12-34"));

  // The live writers finish as if nothing had happened.
  ASSERT_EQ(::write(alive.to_child, "1", 1), 1);
  EXPECT_EQ(exit_code_of(alive.pid), 0);
  ASSERT_FALSE(own.write(bytes_of("own contents")));
  ASSERT_FALSE(own.commit());
  std::ifstream alive_file(folder / "alive.bin");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(alive_file), {}), "half of the contents, and the rest");
  EXPECT_TRUE(temporaries_of(folder, "alive.bin").empty());
  EXPECT_TRUE(temporaries_of(folder, "own.bin").empty());
  EXPECT_TRUE(fs::exists(folder / "own.bin"));
  for (const int fd : {exited.to_child, killed.to_child, alive.to_child}) ::close(fd);
}

// One holder at a time, whether the others are processes or threads of this one; a holder's death
// frees the lock at once, and a waiter gets a lock given up within its patience.
TEST(FileLock, OneHolderAtATimeUntilItLetsGoOrDies) {
  TempFolder dir;
  const fs::path path = dir.path() / "entry" / "fetch.lock";
  fs::create_directories(path.parent_path());

  int held[2];
  ASSERT_EQ(::pipe(held), 0);
  const pid_t holder = start_process([&] {
    const FileLock lock(path, 1s);
    const char byte = lock.held() ? '1' : '0';
    if (::write(held[1], &byte, 1) != 1) return 2;
    for (;;) ::pause();
  });
  char byte = 0;
  ASSERT_EQ(::read(held[0], &byte, 1), 1);
  ASSERT_EQ(byte, '1');
  EXPECT_FALSE(FileLock(path, 50ms).held()) << "taken from a live process";
  ::kill(holder, SIGKILL);
  EXPECT_EQ(exit_code_of(holder), -SIGKILL);

  {
    const FileLock mine(path, 1s);
    ASSERT_TRUE(mine.held()) << "still held after its holder was killed";
    bool other_thread_got_it = true;
    std::thread([&] { other_thread_got_it = FileLock(path, 50ms).held(); }).join();
    EXPECT_FALSE(other_thread_got_it) << "taken from another thread of this process";
  }

  const pid_t brief = start_process([&] {
    const FileLock lock(path, 1s);
    const char byte = lock.held() ? '1' : '0';
    if (::write(held[1], &byte, 1) != 1) return 2;
    std::this_thread::sleep_for(300ms);
    return 0;
  });
  ASSERT_EQ(::read(held[0], &byte, 1), 1);
  ASSERT_EQ(byte, '1');
  EXPECT_TRUE(FileLock(path, 60s).held()) << "not had once its holder let go";
  EXPECT_EQ(exit_code_of(brief), 0);
  ::close(held[0]);
  ::close(held[1]);
}

}  // namespace
