// Whole-file reads that know which file they read, and the process's memory of sealed records
// whose digest already held.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>
#include <set>
#include <vector>

#include "files.hpp"
#include "ombrix_core/regular_file.hpp"

namespace ombrix_io::cache {
namespace {

FileIdentity identity_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), st.st_size,
          st.st_mtim.tv_sec,  st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

// Bounded: a long-lived process that reads very many records forgets them all at once and
// simply checks their digests again.
constexpr std::size_t kMaxRemembered = 1 << 16;

std::mutex verified_mutex;
std::set<FileIdentity>& verified_files() {
  static std::set<FileIdentity> files;
  return files;
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Up to `size` bytes from the descriptor into `into`: how many were read before the end of the
// file, or nothing when a read fails.
std::optional<std::size_t> read_up_to(int fd, std::uint8_t* into, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, into + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path) {
  // Only a regular file is opened (a FIFO at an entry's name would hold the open for ever), with
  // one allocation of its size: cached model files run to hundreds of megabytes.
  std::error_code refused;
  const Descriptor fd(ombrix_core::files::open_regular_file(path, refused));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || st.st_size < 0) return std::nullopt;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  // A file that grew meanwhile is read as it was, and its digest check then decides; one cut
  // short does not read.
  if (read_up_to(fd.get(), bytes.data(), bytes.size()) != bytes.size()) return std::nullopt;
  return bytes;
}

std::optional<IdentifiedFile> read_identified_file(const std::filesystem::path& path) {
  std::error_code refused;
  const Descriptor fd(ombrix_core::files::open_regular_file(path, refused));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || st.st_size < 0) return std::nullopt;
  IdentifiedFile file;
  const auto size = static_cast<std::size_t>(st.st_size);
  file.data.reset(new std::uint8_t[size]);
  const auto done = read_up_to(fd.get(), file.data.get(), size);
  if (!done) return std::nullopt;
  // A file cut short meanwhile is read as it is now; its digest check then decides. It is not
  // the file the identity describes, so it is never remembered as verified.
  file.size = *done;
  file.whole = *done == size;
  file.identity = identity_of(st);
  return file;
}

namespace {

bool identity_verified(const FileIdentity& identity) {
  const std::lock_guard lock(verified_mutex);
  return verified_files().contains(identity);
}

}  // namespace

bool digest_verified_before(const IdentifiedFile& file) { return file.whole && identity_verified(file.identity); }

// File times come from the kernel's coarse clock, so two writes a few milliseconds apart may
// carry the same times. Only a file last changed well before now is remembered: any later write
// then stamps a time that differs from the remembered one.
bool settled(const FileIdentity& identity) {
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  const std::int64_t now_ns = static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
  const std::int64_t changed_ns = identity.changed_s * 1'000'000'000 + identity.changed_ns;
  return now_ns - changed_ns >= 1'000'000'000;
}

void remember_digest_verified(const IdentifiedFile& file) {
  if (!file.whole || !settled(file.identity)) return;
  const std::lock_guard lock(verified_mutex);
  auto& files = verified_files();
  if (files.size() >= kMaxRemembered) files.clear();
  files.insert(file.identity);
}

OpenedFile::~OpenedFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool OpenedFile::verified_before() const { return identity_verified(identity_); }

bool OpenedFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<OpenedFile> open_identified_file(const std::filesystem::path& path) {
  std::error_code refused;
  const int fd = ombrix_core::files::open_regular_file(path, refused);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < 0) {
    ::close(fd);
    return std::nullopt;
  }
  return OpenedFile(fd, identity_of(st));
}

}  // namespace ombrix_io::cache
