#include "temporary_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ombrix_core/file_lock.hpp"

// Whether a temporary is abandoned is told by its lock, not by the process id in its name: the id
// may have been given to an unrelated process since the writer died (its file would then stay for
// ever), and a writer in another pid namespace or on another machine sharing the folder has an id
// that means nothing here (its live file would be taken). Nor by age: a satellite download streams
// into its temporary for minutes. The kernel holds a lock exactly as long as the writer lives.

namespace ombrix_core::files {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kMark = ".tmp-";
constexpr auto kSweepInterval = std::chrono::minutes(1);
constexpr std::size_t kRememberedFolders = 4096;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Where the run of digits ending just before `end` starts.
std::size_t digits_start(std::string_view text, std::size_t end) {
  while (end > 0 && is_digit(text[end - 1])) --end;
  return end;
}

// ".{name}.tmp-{pid}-{nanos}" with a name of at least one character, as the atomic writer names
// its temporaries; any other name (another tool's temporaries among them) is left alone.
bool is_temporary_name(std::string_view name) {
  if (name.empty() || name.front() != '.') return false;
  const std::size_t nanos = digits_start(name, name.size());
  if (nanos == name.size() || nanos == 0 || name[nanos - 1] != '-') return false;
  const std::size_t pid = digits_start(name, nanos - 1);
  if (pid == nanos - 1 || pid < kMark.size() + 2) return false;
  return name.substr(pid - kMark.size(), kMark.size()) == kMark;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes one temporary when no writer holds its lock and the name still leads to the file that
// was locked. A writer that has just created the file and not yet locked it finds its name gone
// once it has the lock, and makes another.
void remove_if_abandoned(int folder_fd, const char* name) {
  struct stat named {};
  if (::fstatat(folder_fd, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode)) return;
  const int fd = ::openat(folder_fd, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat opened {};
  if (::fstat(fd, &opened) == 0 && same_file(opened, named) && lock_exclusively(fd, false) &&
      ::fstatat(folder_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(opened, named)) {
    ::unlinkat(folder_fd, name, 0);
  }
  ::close(fd);
}

// Shared by every atomic write of the process, under its mutex: when this process last swept each
// folder. An hour's hundreds of writes into one folder read it once, and a long-lived process
// still clears, a minute later, what a process killed meanwhile left.
std::mutex swept_mutex;
std::unordered_map<std::string, std::chrono::steady_clock::time_point> swept_at;

bool sweep_due(const fs::path& folder) {
  const auto now = std::chrono::steady_clock::now();
  const std::lock_guard lock(swept_mutex);
  if (swept_at.size() >= kRememberedFolders) swept_at.clear();
  const auto [entry, first] = swept_at.try_emplace(folder.string(), now);
  if (first) return true;
  if (now - entry->second < kSweepInterval) return false;
  entry->second = now;
  return true;
}

}  // namespace

bool claim_temporary(int fd) {
  if (!lock_exclusively(fd, true)) return true;
  struct stat st {};
  return ::fstat(fd, &st) != 0 || st.st_nlink > 0;
}

void sweep_abandoned_temporaries(const fs::path& folder) {
  if (!sweep_due(folder)) return;
  const int folder_fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) return;
  DIR* listing = ::fdopendir(folder_fd);
  if (listing == nullptr) {
    ::close(folder_fd);
    return;
  }
  while (const dirent* entry = ::readdir(listing)) {
    if (is_temporary_name(entry->d_name)) remove_if_abandoned(folder_fd, entry->d_name);
  }
  ::closedir(listing);
}

}  // namespace ombrix_core::files
