#include "stratafile/storage.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include <fmt/format.h>

#include "error/texts.hpp"
#include "stratafile/error.hpp"

namespace stratafile::storage {
namespace {

// Positional reads ask for at most this much at a time.
constexpr std::uint64_t kMaxReadPerCall = 0x7fffffff;

std::error_code last_os_error() { return {errno, std::system_category()}; }

}  // namespace

StorageBuffer::StorageBuffer(std::vector<std::uint8_t> bytes)
    : block_(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes))),
      start_(0),
      len_(block_->size()) {}

StorageBuffer StorageBuffer::slice(std::size_t start, std::size_t len) const {
  StorageBuffer view = *this;
  view.start_ = start_ + start;
  view.len_ = len;
  return view;
}

void check_range(std::uint64_t offset, std::uint64_t len, std::uint64_t total) {
  if (offset > std::numeric_limits<std::uint64_t>::max() - len) {
    throw Error::number(ErrorKind::OffsetOutOfBounds, offset);
  }
  if (offset + len > total) {
    throw Error::unexpected_eof(offset, len, offset < total ? total - offset : 0);
  }
}

namespace {

void refuse_unless_regular(mode_t mode) {
  if (S_ISREG(mode)) return;
  if (S_ISDIR(mode)) throw Error::io(std::make_error_code(std::errc::is_a_directory));
  throw Error::io(error::IoErrorKind::InvalidInput, error::text::kNotRegularFile);
}

}  // namespace

std::shared_ptr<FileStorage> FileStorage::open(const std::filesystem::path& path) {
  const std::string& native = path.native();
  if (native.find('\0') != std::string::npos) {
    throw Error::io(std::make_error_code(std::errc::invalid_argument));
  }
  // A FIFO or a device named like a data file is refused before it is opened: opening one is
  // not free of effects (it meets a FIFO's writer). Something may be renamed to the name in
  // between: O_NONBLOCK keeps the open of a FIFO from waiting for a writer, and the kind is
  // checked again on the open descriptor. Reads of a regular file ignore the flag.
  struct stat named {};
  if (::stat(native.c_str(), &named) == 0) refuse_unless_regular(named.st_mode);
  const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw Error::io(last_os_error());
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const auto code = last_os_error();
    ::close(fd);
    throw Error::io(code);
  }
  if (!S_ISREG(info.st_mode)) ::close(fd);
  refuse_unless_regular(info.st_mode);
  return std::shared_ptr<FileStorage>(new FileStorage(fd, static_cast<std::uint64_t>(info.st_size)));
}

FileStorage::~FileStorage() { ::close(fd_); }

StorageBuffer FileStorage::read_range(std::uint64_t offset, std::uint64_t len) const {
  check_range(offset, len, length_);
  if (len == 0) return StorageBuffer(std::vector<std::uint8_t>{});
  if (len > std::numeric_limits<std::size_t>::max()) {
    throw Error::invalid_data(fmt::format(fmt::runtime(error::text::kUsizeOverflow), "read length"));
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(len));
  std::uint64_t done = 0;
  while (done < len) {
    const std::uint64_t want = std::min(len - done, kMaxReadPerCall);
    const ssize_t got = ::pread(fd_, bytes.data() + done, static_cast<std::size_t>(want),
                                static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      throw Error::io(last_os_error());
    }
    if (got == 0) throw Error::io(error::IoErrorKind::UnexpectedEof, error::text::kFillWholeBuffer);
    done += static_cast<std::uint64_t>(got);
  }
  return StorageBuffer(std::move(bytes));
}

StorageBuffer MemoryStorage::read_range(std::uint64_t offset, std::uint64_t len) const {
  check_range(offset, len, bytes_.size());
  const auto first = bytes_.begin() + static_cast<std::ptrdiff_t>(offset);
  return StorageBuffer(std::vector<std::uint8_t>(first, first + static_cast<std::ptrdiff_t>(len)));
}

OffsetStorage::OffsetStorage(StorageHandle inner, std::uint64_t base) : inner_(std::move(inner)), base_(base) {
  if (base_ > inner_->len()) base_ = inner_->len();
}

StorageBuffer OffsetStorage::read_range(std::uint64_t offset, std::uint64_t len) const {
  check_range(offset, len, this->len());
  return inner_->read_range(base_ + offset, len);
}

}  // namespace stratafile::storage
