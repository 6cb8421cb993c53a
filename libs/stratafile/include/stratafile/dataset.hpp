// An opened HDF5 dataset: its metadata, decoded once, and the memo cells
// (chunk lists, raw bytes) that make repeated reads cheap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "stratafile/attribute_api.hpp"
#include "stratafile/cache.hpp"
#include "stratafile/chunk_index.hpp"
#include "stratafile/filters.hpp"
#include "stratafile/messages.hpp"
#include "stratafile/ndarray.hpp"

namespace stratafile {
class FileContext;
}

namespace stratafile::dataset {

using attribute_api::attribute_from_message_storage;
using chunk_index::ChunkBounds;
using chunk_index::ChunkEntry;
using chunk_index::ChunkQuery;

// A value set once and then read by everyone; a second writer's value is refused.
template <class T>
class OnceCell {
 public:
  std::shared_ptr<const T> get() const {
    std::lock_guard held(mutex_);
    return value_;
  }
  // Stores `value` unless the cell is set; returns what the cell holds.
  std::shared_ptr<const T> set(std::shared_ptr<const T> value) {
    std::lock_guard held(mutex_);
    if (!value_) value_ = std::move(value);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const T> value_;
};

struct ChunkEntryCacheKey {
  std::uint64_t index_address = 0;
  cache::ChunkOffsets first;
  cache::ChunkOffsets last;
  bool operator==(const ChunkEntryCacheKey&) const = default;
};

using EntryList = std::vector<ChunkEntry>;

// The chunk lists asked for with bounds, least recently used first out.
class ChunkEntryCache {
 public:
  static constexpr std::size_t kCapacity = 32;
  std::shared_ptr<const EntryList> lookup(const ChunkEntryCacheKey& key);
  void put(const ChunkEntryCacheKey& key, std::shared_ptr<const EntryList> list);

 private:
  std::mutex mutex_;
  std::list<std::pair<ChunkEntryCacheKey, std::shared_ptr<const EntryList>>> entries_;  // front: most recent
};

// The per-path memo of Hdf5File::dataset: the metadata of an opened dataset
// and its memo cells, shared by every Dataset handed out for the path.
struct DatasetTemplate;

// Runs job(i) for every i in [0, count), in any order and on any threads, and
// returns once all have run; the first exception a job throws is rethrown
// (as a parallel-for of a thread pool does). Jobs write disjoint elements.
using ChunkRunner = std::function<void(std::size_t count, const std::function<void(std::size_t)>& job)>;

// The raw-data memo is used for datasets of at most this many bytes.
inline constexpr std::size_t kRawDataLimit = 33554432;

class Dataset {
 public:
  std::shared_ptr<const FileContext> file_context;
  std::string name;
  messages::DataspaceMessage dataspace;
  messages::Datatype datatype;
  messages::DataLayout layout;
  std::optional<messages::FillValueMessage> fill_value;
  std::optional<messages::FilterPipelineMessage> filter_pipeline;
  std::vector<messages::AttributeMessage> attribute_messages;
  std::shared_ptr<cache::ChunkCache> chunk_cache;
  std::shared_ptr<ChunkEntryCache> chunk_entry_cache;
  std::shared_ptr<OnceCell<EntryList>> all_chunk_entries;
  std::shared_ptr<OnceCell<std::vector<std::uint8_t>>> raw_data_cache;
  std::shared_ptr<const filters::FilterRegistry> filter_registry;
  std::uint64_t header_address = 0;

  // Opens the dataset whose object header holds `messages` (the opening rules
  // of chunk dimensions and fill value applied); fresh memo cells.
  static Dataset open(std::shared_ptr<const FileContext> context, std::string name, std::uint64_t header_address,
                      const std::vector<messages::HdfMessage>& messages);

  // The whole dataset as an array of T (no conversion between types).
  template <class T>
  NdArray<T> read_array() const;
  // The same, with the chunks of the typed road decoded by `run` (for example
  // on the process's thread pool); the other roads run on the calling thread.
  template <class T>
  NdArray<T> read_array_on(const ChunkRunner& run) const;
  template <class T>
  NdArray<T> decode_raw_data(std::span<const std::uint8_t> raw) const;
  template <class T>
  NdArray<T> make_fill_array() const;
  template <class T>
  NdArray<T> decode_buffer_with_shape(std::span<const std::uint8_t> raw, std::uint64_t element_count,
                                      std::span<const std::uint64_t> shape) const;

  // Whether the stored datatype is T's exact little-endian form (same class
  // and size), whose bytes are T's own on this host.
  template <class T>
  bool stored_as() const;
  // One stored chunk of a chunked dataset stored as T (stored_as<T>), decoded
  // straight into `out`, the whole dataset's elements in row-major order: the
  // part of the chunk inside the dataset is written, nothing else. Shuffle,
  // deflate and Fletcher-32 run fused (the planes gathered into place, no
  // decoded copy kept); other pipelines and cached chunks go through
  // load_chunk_data. Several threads may fill one output from different
  // entries at once.
  template <class T>
  void read_chunk_into(const ChunkEntry& entry, std::span<T> out) const;

  std::vector<ChunkEntry> collect_chunk_entries(std::uint64_t index_address, std::span<const std::uint32_t> chunk_dims,
                                                const std::optional<messages::layout::ChunkIndexing>& index,
                                                const ChunkQuery& query) const;
  cache::ChunkData load_chunk_data(const ChunkEntry& entry, std::uint64_t index_address,
                                   std::span<const std::uint64_t> chunk_dims, std::size_t element_size) const;
  // A buffer of `size_bytes` bytes holding the fill value back to back (zeros without one).
  std::vector<std::uint8_t> make_output_buffer(std::size_t size_bytes) const;
  std::vector<attribute_api::Attribute> attributes() const;

  // The element count of the dataspace (1 for a scalar, 0 for null).
  std::uint64_t element_count() const;

 private:
  std::vector<std::uint8_t> load_chunk_uncached(const ChunkEntry& entry, std::span<const std::uint64_t> chunk_dims,
                                                std::size_t element_size) const;
  // Throws InvalidData when `stored` bytes cannot hold every element of the dataspace.
  void require_stored_bytes(std::uint64_t stored) const;
  template <class T>
  NdArray<T> read_array_with(const ChunkRunner* run) const;
  // The typed road of a fully allocated chunked dataset stored as T; nothing
  // when the byte road serves (chunks missing, raw bytes memoised).
  template <class T>
  std::optional<NdArray<T>> read_chunked_typed(const messages::layout::Chunked& chunked,
                                               const ChunkRunner* run) const;
  std::vector<std::uint8_t> read_chunked_bytes(const messages::layout::Chunked& chunked, std::size_t element_size,
                                               bool* full) const;
};

struct DatasetTemplate {
  std::string name;
  messages::DataspaceMessage dataspace;
  messages::Datatype datatype;
  messages::DataLayout layout;
  std::optional<messages::FillValueMessage> fill_value;
  std::optional<messages::FilterPipelineMessage> filter_pipeline;
  std::vector<messages::AttributeMessage> attribute_messages;
  std::uint64_t header_address = 0;
  std::shared_ptr<ChunkEntryCache> chunk_entry_cache;
  std::shared_ptr<OnceCell<EntryList>> all_chunk_entries;
  std::shared_ptr<OnceCell<std::vector<std::uint8_t>>> raw_data_cache;

  static DatasetTemplate from(const Dataset& dataset);
  Dataset instantiate(std::shared_ptr<const FileContext> context) const;
};

// The sum of coordinates[i] x strides[i].
std::uint64_t linear_element_offset(std::span<const std::uint64_t> coordinates,
                                    std::span<const std::size_t> strides);

}  // namespace stratafile::dataset
