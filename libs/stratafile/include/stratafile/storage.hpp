// The byte source of an HDF5 file and the buffers it hands out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace stratafile::storage {

// An immutable, cheaply cloned run of bytes: a shared block and a window into it.
class StorageBuffer {
 public:
  StorageBuffer() = default;
  explicit StorageBuffer(std::vector<std::uint8_t> bytes);

  const std::uint8_t* data() const { return block_ ? block_->data() + start_ : nullptr; }
  std::size_t size() const { return len_; }
  bool empty() const { return len_ == 0; }
  std::span<const std::uint8_t> bytes() const { return {data(), len_}; }
  operator std::span<const std::uint8_t>() const { return bytes(); }
  const std::uint8_t& operator[](std::size_t i) const { return data()[i]; }
  const std::uint8_t* begin() const { return data(); }
  const std::uint8_t* end() const { return data() + len_; }
  // A window of this buffer sharing its block; `start + len` must lie within it.
  StorageBuffer slice(std::size_t start, std::size_t len) const;

 private:
  std::shared_ptr<const std::vector<std::uint8_t>> block_;
  std::size_t start_ = 0;
  std::size_t len_ = 0;
};

// A byte source read from several threads at once through a shared handle.
class Storage {
 public:
  virtual ~Storage() = default;
  virtual std::uint64_t len() const = 0;
  bool is_empty() const { return len() == 0; }
  // Exactly `len` bytes at `offset`, or Error (UnexpectedEof past the end,
  // OffsetOutOfBounds when offset + len overflows, Io from the source).
  virtual StorageBuffer read_range(std::uint64_t offset, std::uint64_t len) const = 0;
};

using StorageHandle = std::shared_ptr<const Storage>;

// A file opened read-only, read with positional reads only, so that several
// threads may read it at once. Its length is taken once, at open.
class FileStorage final : public Storage {
 public:
  // Opens `path` read-only, a regular file only (links are followed); Io with the operating
  // system's error on failure, "Is a directory" for a folder and InvalidInput "not a regular
  // file" for a FIFO, a device node or a socket, which the open never waits on.
  static std::shared_ptr<FileStorage> open(const std::filesystem::path& path);
  ~FileStorage() override;
  FileStorage(const FileStorage&) = delete;
  FileStorage& operator=(const FileStorage&) = delete;

  std::uint64_t len() const override { return length_; }
  StorageBuffer read_range(std::uint64_t offset, std::uint64_t len) const override;

 private:
  FileStorage(int fd, std::uint64_t length) : fd_(fd), length_(length) {}
  int fd_;
  std::uint64_t length_;
};

// Bytes already in memory (a downloaded file, a test's bytes), with the same
// bounds rules as FileStorage.
class MemoryStorage final : public Storage {
 public:
  explicit MemoryStorage(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t len() const override { return bytes_.size(); }
  StorageBuffer read_range(std::uint64_t offset, std::uint64_t len) const override;

 private:
  std::vector<std::uint8_t> bytes_;
};

// A view of another storage that starts `base` bytes into it: the addresses of
// a file with a user block count from the superblock, not from byte 0.
class OffsetStorage final : public Storage {
 public:
  OffsetStorage(StorageHandle inner, std::uint64_t base);
  std::uint64_t len() const override { return inner_->len() - base_; }
  StorageBuffer read_range(std::uint64_t offset, std::uint64_t len) const override;

 private:
  StorageHandle inner_;
  std::uint64_t base_;
};

// The bounds rule every storage applies before reading (or allocating):
// OffsetOutOfBounds on overflow, UnexpectedEof past `total`.
void check_range(std::uint64_t offset, std::uint64_t len, std::uint64_t total);

}  // namespace stratafile::storage
