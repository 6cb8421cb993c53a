// Chunk-list collection with its memos, and single-flight chunk loading
// through the file's decoded-chunk cache. No lock is held while reading or decoding.
#include <fmt/format.h>

#include "error/texts.hpp"
#include "stratafile/dataset.hpp"
#include "stratafile/file.hpp"

namespace stratafile::dataset {
namespace {

// Lists a dataset's chunks and loads single chunks through a cache that datasets of the same file
// share. collect_chunk_entries answers from a memo or has build_entries pick the reader for the
// index kind. load_chunk_data then takes one entry and, on a cache miss, lets load_chunk_uncached
// read it and undo its filters. Threads that want the same chunk meet at an in-flight slot: one
// loads while the others wait and then look again. Each slot entered must be passed to finish, on
// success and on failure, or its waiters would sleep forever.
cache::ChunkOffsets small(const std::vector<std::uint64_t>& values) { return cache::ChunkOffsets(values); }

std::vector<ChunkEntry> build_entries(const FileContext& context, std::uint64_t index_address,
                                      std::span<const std::uint32_t> chunk_dims,
                                      const std::optional<messages::layout::ChunkIndexing>& index,
                                      const ChunkQuery& query) {
  const auto& storage = *context.storage;
  const std::uint8_t so = context.superblock.size_of_offsets, sl = context.superblock.size_of_lengths;
  namespace lay = messages::layout;
  // A layout without an index kind is read as a version-1 B-tree; a kind not matched by the tests
  // below goes to the version-2 tree.
  if (!index) {
    return chunk_index::collect_v1_chunk_entries_storage(storage, index_address, so, sl, query.rank, chunk_dims,
                                                         query.bounds);
  }
  // The index address is the chunk's own address here, so nothing is read and the bounds play no
  // part.
  if (const auto* single = std::get_if<lay::SingleChunk>(&*index)) {
    return {ChunkEntry{std::vector<std::uint64_t>(query.rank, 0), index_address, single->filtered_size,
                       single->filter_mask}};
  }
  // The array indexes number their elements over the grid of the maximum extent.
  const auto grid = chunk_index::index_grid(query.dataset_dims, query.max_dims, sl);
  if (std::holds_alternative<lay::Implicit>(*index)) {
    return chunk_index::collect_implicit_chunk_entries(index_address, query.dataset_dims, chunk_dims,
                                                       query.element_size, query.bounds, grid.dims);
  }
  if (std::holds_alternative<lay::FixedArray>(*index)) {
    return fixed_array::collect_fixed_array_chunk_entries_storage(storage, index_address, so, sl, query.dataset_dims,
                                                                  chunk_dims, query.bounds, grid.dims);
  }
  if (std::holds_alternative<lay::ExtensibleArray>(*index)) {
    return extensible_array::collect_extensible_array_chunk_entries_storage(
        storage, index_address, so, sl, query.dataset_dims, chunk_dims, query.bounds, grid.dims, grid.leading_axis);
  }
  return chunk_index::collect_v2_chunk_entries_storage(storage, index_address, so, sl, chunk_dims, query.bounds);
}

// Marks a slot done and wakes its waiters, whatever the load's outcome.
void finish(cache::ChunkCache& cache, const cache::ChunkKey& key, const std::shared_ptr<cache::InFlightChunk>& slot) {
  // Takes the cache lock before the slot's mutex. Waiters drop the cache lock before they take the
  // slot's, so the two orders cannot deadlock. Setting done under the slot's mutex keeps a waiter
  // from missing the wake-up between its test and its sleep.
  const auto held = cache.lock();
  cache.in_flight_remove(held, key);
  std::lock_guard slot_held(slot->mutex);
  slot->done = true;
  slot->cv.notify_all();
}

}  // namespace

std::vector<ChunkEntry> Dataset::collect_chunk_entries(std::uint64_t index_address,
                                                       std::span<const std::uint32_t> chunk_dims,
                                                       const std::optional<messages::layout::ChunkIndexing>& index,
                                                       const ChunkQuery& query) const {
  std::optional<ChunkEntryCacheKey> key;
  // An unbounded query uses a memo with no key, and a bounded one is keyed by address and bounds
  // alone. Callers must therefore pass this dataset's own index, chunk dimensions and extents, or
  // they would get a list built for others. Hits are returned as copies.
  if (!query.bounds) {
    if (auto all = all_chunk_entries->get()) return *all;
  } else {
    key = ChunkEntryCacheKey{index_address, small(query.bounds->first), small(query.bounds->last)};
    if (auto hit = chunk_entry_cache->lookup(*key)) return *hit;
  }
  // Runs without a lock, so two threads may build the same list; the later put replaces the
  // earlier one. If building throws, nothing is memoised.
  auto list = build_entries(*file_context, index_address, chunk_dims, index, query);
  auto shared = std::make_shared<const EntryList>(list);
  if (key) {
    chunk_entry_cache->put(*key, std::move(shared));
  } else {
    all_chunk_entries->set(std::move(shared));
  }
  return list;
}

std::vector<std::uint8_t> Dataset::load_chunk_uncached(const ChunkEntry& entry, std::span<const std::uint64_t> chunk_dims,
                                              std::size_t element_size) const {
  std::size_t elements = 1;
  for (auto d : chunk_dims) elements = chunk_index::checked_mul_usize(elements, static_cast<std::size_t>(d), "chunk element count");
  const std::size_t nominal = chunk_index::checked_mul_usize(elements, element_size, "chunk byte size");
  // An entry size of 0 stands for an unrecorded size: 64 x 64 elements of 4 bytes are then read as
  // 16384 bytes.
  const std::uint64_t bytes_to_read = entry.size != 0 ? entry.size : nominal;
  const auto stored = file_context->storage->read_range(entry.address, bytes_to_read);
  std::vector<std::uint8_t> decoded;
  if (!filter_pipeline) {
    decoded.assign(stored.begin(), stored.end());
  } else {
    // Decoded chunks never exceed the chunk's nominal size (no decompression bombs).
    decoded = filters::apply_pipeline(stored, filter_pipeline->filters, entry.filter_mask, element_size,
                                      filter_registry.get(), nominal);
    // Writers filter whole chunks: less than that is a damaged chunk, and
    // scattering it would pass zeros off as data.
    if (decoded.size() < nominal) {
      throw Error::text(ErrorKind::FilterError,
                        fmt::format(fmt::runtime(error::text::kChunkShort), decoded.size(), nominal));
    }
  }
  return decoded;
}

cache::ChunkData Dataset::load_chunk_data(const ChunkEntry& entry, std::uint64_t index_address,
                                          std::span<const std::uint64_t> chunk_dims, std::size_t element_size) const {
  cache::ChunkCache& cache = *chunk_cache;
  // The index address is part of the key because the cache serves several datasets, whose chunks
  // can have equal offsets.
  const cache::ChunkKey key{index_address, cache::ChunkOffsets(entry.offsets)};
  std::shared_ptr<cache::InFlightChunk> slot;
  while (true) {
    auto held = cache.lock();
    if (auto hit = cache.lookup(held, key)) return hit;
    auto loading = cache.in_flight_find(held, key);
    if (!loading) {
      slot = std::make_shared<cache::InFlightChunk>();
      // Lookup, search and entry happen under one hold of the cache lock, so two threads cannot
      // both become the loader of a chunk.
      cache.in_flight_enter(held, key, slot);
      break;
    }
    held.unlock();
    std::unique_lock slot_held(loading->mutex);
    // Waking up brings no data. The loop looks in the cache again, and if the load failed or the
    // chunk is no longer there, this thread may become the next loader. The shared pointer keeps
    // the slot alive after finish has removed it.
    loading->cv.wait(slot_held, [&] { return loading->done; });
  }
  try {
    // The chunk goes into the cache before finish wakes the waiters; the other way round they
    // would miss it and load it again.
    auto handed = cache.insert(key, load_chunk_uncached(entry, chunk_dims, element_size));
    finish(cache, key, slot);
    return handed;
  } catch (...) {
    finish(cache, key, slot);
    throw;
  }
}

}  // namespace stratafile::dataset
