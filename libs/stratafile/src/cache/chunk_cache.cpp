/*
 * Caches chunk bytes by index address and offsets, within a byte limit and a slot limit, dropping
 * the least recently used first. The list recency_ runs from newest to oldest, map_ points at its
 * nodes and used_bytes_ totals their sizes, so the three must change together under mutex_.
 * Methods with a Lock parameter rely on the caller's lock, while the others that touch this state
 * take it themselves.
 */
#include "stratafile/cache.hpp"

#include <algorithm>

namespace stratafile::cache {

ChunkOffsets::ChunkOffsets(std::initializer_list<std::uint64_t> values) {
  for (auto v : values) push_back(v);
}

ChunkOffsets::ChunkOffsets(const std::vector<std::uint64_t>& values) {
  for (auto v : values) push_back(v);
}

void ChunkOffsets::push_back(std::uint64_t v) {
  if (size_ < kInline) {
    inline_[size_++] = v;
    return;
  }
  // The first value past the inline room copies the earlier ones too, so that all values lie in
  // one run; later ones are just appended.
  if (size_ == kInline) heap_.assign(inline_.begin(), inline_.end());
  heap_.push_back(v);
  ++size_;
}

bool ChunkOffsets::operator==(const ChunkOffsets& o) const {
  return size_ == o.size_ && std::equal(data(), data() + size_, o.data());
}

std::size_t ChunkKeyHash::operator()(const ChunkKey& key) const {
  std::uint64_t h = key.index_address * 0x9e3779b97f4a7c15ull;
  for (std::size_t i = 0; i < key.offsets.size(); ++i) {
    // The running hash feeds each step, so the order of the offsets matters.
    h ^= key.offsets[i] + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  }
  return static_cast<std::size_t>(h);
}

ChunkCache::ChunkCache(std::size_t max_bytes, std::size_t max_slots)
    : max_bytes_(max_bytes), max_slots_(max_slots == 0 ? kDefaultSlots : std::min(max_slots, kMaxSlots)) {
  map_.reserve(max_slots_);
}

void ChunkCache::evict_oldest() {
  // This refers into the list, so the node is popped last, after its size and key have been used.
  const Entry& oldest = recency_.back();
  subtract(oldest.second->size());
  map_.erase(oldest.first);
  recency_.pop_back();
}

ChunkData ChunkCache::insert(ChunkKey key, std::vector<std::uint8_t> data) {
  auto handle = std::make_shared<const std::vector<std::uint8_t>>(std::move(data));
  const std::size_t size = handle->size();
  // Data that cannot fit is handed back uncached, without evicting anything.
  if (max_bytes_ == 0 || size > max_bytes_) return handle;
  Lock held(mutex_);
  while (used_bytes_ + size > max_bytes_ && !recency_.empty()) evict_oldest();
  // Looked up only after the eviction loop, which may have removed this very key.
  if (auto found = map_.find(key); found != map_.end()) {
    subtract(found->second->second->size());
    found->second->second = handle;
    recency_.splice(recency_.begin(), recency_, found->second);
    used_bytes_ += size;
    return handle;
  }
  if (map_.size() >= max_slots_) evict_oldest();
  used_bytes_ += size;
  // The list keeps its own copy of the key, which evict_oldest needs to find the map entry.
  recency_.emplace_front(key, handle);
  map_.emplace(std::move(key), recency_.begin());
  return handle;
}

ChunkData ChunkCache::lookup(const Lock&, const ChunkKey& key) {
  const auto found = map_.find(key);
  if (found == map_.end()) return nullptr;
  // Splicing moves the node without invalidating the iterator held in map_.
  recency_.splice(recency_.begin(), recency_, found->second);
  return found->second->second;
}

std::shared_ptr<InFlightChunk> ChunkCache::in_flight_find(const Lock&, const ChunkKey& key) const {
  const auto found = in_flight_.find(key);
  return found == in_flight_.end() ? nullptr : found->second;
}

void ChunkCache::in_flight_enter(const Lock&, const ChunkKey& key, std::shared_ptr<InFlightChunk> slot) {
  in_flight_[key] = std::move(slot);
}

void ChunkCache::in_flight_remove(const Lock&, const ChunkKey& key) { in_flight_.erase(key); }

std::size_t ChunkCache::used_bytes() const {
  Lock held(mutex_);
  return used_bytes_;
}

std::size_t ChunkCache::len() const {
  Lock held(mutex_);
  return map_.size();
}

bool ChunkCache::contains(const ChunkKey& key) const {
  Lock held(mutex_);
  return map_.count(key) != 0;
}

}  // namespace stratafile::cache
