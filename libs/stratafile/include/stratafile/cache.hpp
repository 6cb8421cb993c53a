// The decoded-chunk cache of one open file: least recently used first out,
// bounded by a slot count and a byte budget, with the table of chunk loads in
// flight on which other threads wait.
//
// Shared by the file context and every dataset of the file; one mutex guards
// the map, the byte count and the in-flight table. It is never held during a
// storage read or a decode.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace stratafile::cache {

// Element offsets of one chunk; up to four dimensions are held without allocation.
class ChunkOffsets {
 public:
  ChunkOffsets() = default;
  ChunkOffsets(std::initializer_list<std::uint64_t> values);
  explicit ChunkOffsets(const std::vector<std::uint64_t>& values);
  void push_back(std::uint64_t v);
  std::size_t size() const { return size_; }
  const std::uint64_t* data() const { return size_ <= kInline ? inline_.data() : heap_.data(); }
  std::uint64_t operator[](std::size_t i) const { return data()[i]; }
  bool operator==(const ChunkOffsets& o) const;

 private:
  static constexpr std::size_t kInline = 4;
  std::array<std::uint64_t, kInline> inline_{};
  std::vector<std::uint64_t> heap_;
  std::size_t size_ = 0;
};

struct ChunkKey {
  std::uint64_t index_address = 0;  // tells the datasets of one file apart
  ChunkOffsets offsets;
  bool operator==(const ChunkKey&) const = default;
};

struct ChunkKeyHash {
  std::size_t operator()(const ChunkKey& key) const;
};

using ChunkData = std::shared_ptr<const std::vector<std::uint8_t>>;

// The single-flight slot of one chunk being loaded.
struct InFlightChunk {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;  // guarded by mutex
};

class ChunkCache {
 public:
  using Lock = std::unique_lock<std::mutex>;
  static constexpr std::size_t kDefaultSlots = 521;
  // Slot counts above this are clamped so that the map can be sized at creation.
  static constexpr std::size_t kMaxSlots = std::size_t{1} << 20;

  ChunkCache(std::size_t max_bytes, std::size_t max_slots);

  std::size_t max_bytes() const { return max_bytes_; }
  std::size_t max_slots() const { return max_slots_; }

  // Stores the chunk unless it is larger than the budget, evicting the least
  // recently used chunks as needed; returns it either way. Takes the lock.
  ChunkData insert(ChunkKey key, std::vector<std::uint8_t> data);

  // The guarded operations of the chunk loader, made while it holds lock().
  Lock lock() const { return Lock(mutex_); }
  ChunkData lookup(const Lock& held, const ChunkKey& key);
  std::shared_ptr<InFlightChunk> in_flight_find(const Lock& held, const ChunkKey& key) const;
  void in_flight_enter(const Lock& held, const ChunkKey& key, std::shared_ptr<InFlightChunk> slot);
  void in_flight_remove(const Lock& held, const ChunkKey& key);

  // Counters, for tests and reports (each takes the lock).
  std::size_t used_bytes() const;
  std::size_t len() const;
  bool contains(const ChunkKey& key) const;

 private:
  using Entry = std::pair<ChunkKey, ChunkData>;
  void evict_oldest();
  void subtract(std::size_t n) { used_bytes_ = n > used_bytes_ ? 0 : used_bytes_ - n; }

  const std::size_t max_bytes_;
  const std::size_t max_slots_;
  mutable std::mutex mutex_;
  std::list<Entry> recency_;  // front: most recently used
  std::unordered_map<ChunkKey, std::list<Entry>::iterator, ChunkKeyHash> map_;
  std::size_t used_bytes_ = 0;
  std::unordered_map<ChunkKey, std::shared_ptr<InFlightChunk>, ChunkKeyHash> in_flight_;
};

}  // namespace stratafile::cache
