// Opening an HDF5 file, and the per-file state every handle of it shares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "stratafile/cache.hpp"
#include "stratafile/filters.hpp"
#include "stratafile/object_header.hpp"
#include "stratafile/storage.hpp"
#include "stratafile/superblock.hpp"

namespace stratafile {

namespace dataset {
class Dataset;
struct DatasetTemplate;
}  // namespace dataset
namespace group {
class Group;
}

struct OpenOptions {
  // Replaces the built-in filters when present.
  std::optional<filters::FilterRegistry> filter_registry;
  // Byte budget and slot count of the decoded-chunk cache (0 slots means 521).
  std::size_t chunk_cache_bytes = 64 * 1024 * 1024;
  std::size_t chunk_cache_slots = 0;
};

using HeaderHandle = std::shared_ptr<const object_header::ObjectHeader>;

// The state of one open file, shared by reference count by every group,
// dataset and attribute handle made from it.
class FileContext {
 public:
  FileContext(storage::StorageHandle storage, superblock::Superblock superblock, OpenOptions options);

  // The file's bytes. After a user block, addresses count from the
  // superblock, and so does this storage.
  const storage::StorageHandle storage;
  const superblock::Superblock superblock;
  const std::shared_ptr<cache::ChunkCache> chunk_cache;
  const std::shared_ptr<const filters::FilterRegistry> filter_registry;

  // The object header at `address`, parsed (and its shared messages resolved)
  // once in the common case. No lock is held while parsing.
  HeaderHandle get_or_parse_header(std::uint64_t address) const;

  // The memo of datasets opened by path (normalised "/a/b"); never shrinks.
  std::shared_ptr<const dataset::DatasetTemplate> find_template(const std::string& key) const;
  void put_template(const std::string& key, std::shared_ptr<const dataset::DatasetTemplate> entry) const;

 private:
  mutable std::mutex header_mutex_;
  mutable std::unordered_map<std::uint64_t, HeaderHandle> header_cache_;
  mutable std::mutex template_mutex_;
  mutable std::unordered_map<std::string, std::shared_ptr<const dataset::DatasetTemplate>> template_cache_;
};

class Hdf5File {
 public:
  // Opens `path` read-only (Io on failure) and reads its superblock.
  static Hdf5File open_with_options(const std::filesystem::path& path, OpenOptions options = {});
  // Builds the file from any byte source.
  static Hdf5File from_storage_with_options(storage::StorageHandle storage, OpenOptions options = {});

  const std::shared_ptr<const FileContext>& context() const { return context_; }
  // The root group "/" (no file access).
  group::Group root_group() const;
  // The dataset at a slash-separated path from the root, memoised per path.
  dataset::Dataset dataset(const std::string& path) const;
  const superblock::Superblock& superblock() const { return context_->superblock; }

 private:
  explicit Hdf5File(std::shared_ptr<const FileContext> context) : context_(std::move(context)) {}
  std::shared_ptr<const FileContext> context_;
};

}  // namespace stratafile
