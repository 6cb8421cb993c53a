/*
 * Opens a file from a path or a storage handle and builds the context that its objects share. The
 * superblock is parsed first, because its position decides whether later reads go through an
 * offset view, and its offset and length sizes steer header parsing. The context then serves
 * parsed object headers from a mutex-guarded cache keyed by address.
 */
#include "stratafile/file.hpp"

namespace stratafile {
namespace {

// Addresses of the file count from the superblock (as the reference library
// reads them): a file behind a user block is seen through a view that starts there.
storage::StorageHandle addressed_storage(storage::StorageHandle storage, const superblock::Superblock& sb) {
  if (sb.position == 0) return storage;
  return std::make_shared<storage::OffsetStorage>(std::move(storage), sb.position);
}

}  // namespace

// The storage initializer still reads the superblock_ parameter that the next one moves from, so
// this relies on storage being declared ahead of superblock.
FileContext::FileContext(storage::StorageHandle storage_, superblock::Superblock superblock_, OpenOptions options)
    : storage(addressed_storage(std::move(storage_), superblock_)),
      superblock(std::move(superblock_)),
      chunk_cache(std::make_shared<cache::ChunkCache>(options.chunk_cache_bytes, options.chunk_cache_slots)),
      filter_registry(std::make_shared<const filters::FilterRegistry>(
          options.filter_registry ? std::move(*options.filter_registry) : filters::FilterRegistry())) {}

HeaderHandle FileContext::get_or_parse_header(std::uint64_t address) const {
  {
    std::lock_guard held(header_mutex_);
    if (auto found = header_cache_.find(address); found != header_cache_.end()) return found->second;
  }
  // Parsing runs without the lock, so slow reads don't hold up other lookups. Two threads missing
  // on the same address may both parse it; the later one replaces the cache entry, and the earlier
  // handle stays valid.
  auto header = object_header::ObjectHeader::parse_at_storage(*storage, address, superblock.size_of_offsets,
                                                              superblock.size_of_lengths);
  // Shared messages are resolved before the header turns const and is published; if either step
  // throws, nothing is cached.
  header.resolve_shared_messages_storage(*storage, superblock.size_of_offsets, superblock.size_of_lengths);
  auto shared = std::make_shared<const object_header::ObjectHeader>(std::move(header));
  std::lock_guard held(header_mutex_);
  header_cache_[address] = shared;
  return shared;
}

Hdf5File Hdf5File::open_with_options(const std::filesystem::path& path, OpenOptions options) {
  return from_storage_with_options(storage::FileStorage::open(path), std::move(options));
}

Hdf5File Hdf5File::from_storage_with_options(storage::StorageHandle storage, OpenOptions options) {
  auto superblock = superblock::Superblock::parse_from_storage(*storage);
  return Hdf5File(std::make_shared<const FileContext>(std::move(storage), std::move(superblock), std::move(options)));
}

}  // namespace stratafile
