/*
 * Checks ChunkCache against its two limits, bytes and slots, and the table of chunks being loaded.
 * The tests insert buffers of chosen sizes and then look at which keys remain and how many bytes
 * are counted. Insert hands back the data even when it is not stored, and lookups and the
 * in-flight calls take the lock object from lock().
 */
#include <gtest/gtest.h>

#include "stratafile/cache.hpp"

namespace {

using stratafile::cache::ChunkCache;
using stratafile::cache::ChunkKey;

ChunkKey key(std::uint64_t i, std::uint64_t address = 1000) { return ChunkKey{address, {i, 0}}; }
std::vector<std::uint8_t> bytes(std::size_t n) { return std::vector<std::uint8_t>(n, 7); }

// Goes through lookup under the lock, which also counts as a use of the key; the slot test relies
// on that.
bool cached(ChunkCache& cache, const ChunkKey& k) {
  const auto held = cache.lock();
  return cache.lookup(held, k) != nullptr;
}

TEST(ChunkCache, ZeroBudgetStoresNothing) {
  ChunkCache cache(0, 0);
  // A slot count of 0 gives 521 slots, so it is the zero byte budget that keeps the chunk out.
  EXPECT_EQ(cache.max_slots(), 521u);
  EXPECT_EQ(cache.insert(key(1), bytes(10))->size(), 10u);
  EXPECT_EQ(cache.len(), 0u);
}

TEST(ChunkCache, ByteBudgetEvictsLeastRecentlyUsed) {
  ChunkCache cache(100, 10);
  cache.insert(key(1), bytes(40));
  cache.insert(key(2), bytes(40));
  // Three times 40 is 120, over the budget of 100, so key 1 goes and 80 bytes remain.
  cache.insert(key(3), bytes(40));
  EXPECT_FALSE(cache.contains(key(1)));
  EXPECT_TRUE(cache.contains(key(2)) && cache.contains(key(3)));
  EXPECT_EQ(cache.used_bytes(), 80u);

  EXPECT_EQ(cache.insert(key(4), bytes(101))->size(), 101u);  // too large: returned, not stored
  EXPECT_EQ(cache.len(), 2u);
  cache.insert(key(5), bytes(100));  // exactly the budget: everything else goes
  EXPECT_EQ(cache.len(), 1u);
  EXPECT_EQ(cache.used_bytes(), 100u);
}

TEST(ChunkCache, ReinsertingAKeyReplacesItsBytes) {
  ChunkCache cache(1000, 10);
  cache.insert(key(1), bytes(30));
  cache.insert(key(1), bytes(50));
  EXPECT_EQ(cache.len(), 1u);
  EXPECT_EQ(cache.used_bytes(), 50u);
}

TEST(ChunkCache, SlotCapacityEvictsTheOldestUse) {
  ChunkCache cache(1 << 20, 2);
  cache.insert(key(1), bytes(3));
  cache.insert(key(2), bytes(5));
  EXPECT_TRUE(cached(cache, key(1)));  // K1 is now the most recently used
  // Both slots are full and key 2 has the older use, so it goes: 3 + 7 = 10 bytes remain.
  cache.insert(key(3), bytes(7));
  EXPECT_TRUE(cache.contains(key(1)));
  EXPECT_FALSE(cache.contains(key(2)));
  EXPECT_EQ(cache.used_bytes(), 10u);
}

TEST(ChunkCache, EvictedChunksStayReadableThroughTheirHandles) {
  ChunkCache cache(10, 10);
  const auto held = cache.insert(key(1), bytes(10));
  cache.insert(key(2), bytes(10));
  EXPECT_FALSE(cache.contains(key(1)));
  EXPECT_EQ(held->size(), 10u);
  EXPECT_EQ((*held)[9], 7);
}

TEST(ChunkCache, KeysDifferByAddressAndOffsets) {
  ChunkCache cache(1000, 10);
  cache.insert(key(1, 1000), bytes(1));
  cache.insert(key(1, 2000), bytes(2));
  EXPECT_EQ(cache.len(), 2u);
  // Keys of more than four dimensions.
  const ChunkKey wide{5, {1, 2, 3, 4, 5, 6}};
  cache.insert(wide, bytes(3));
  EXPECT_TRUE(cache.contains(ChunkKey{5, {1, 2, 3, 4, 5, 6}}));
  EXPECT_FALSE(cache.contains(ChunkKey{5, {1, 2, 3, 4, 5, 7}}));
}

TEST(ChunkCache, InFlightTable) {
  ChunkCache cache(1000, 10);
  auto slot = std::make_shared<stratafile::cache::InFlightChunk>();
  {
    const auto held = cache.lock();
    EXPECT_EQ(cache.in_flight_find(held, key(1)), nullptr);
    cache.in_flight_enter(held, key(1), slot);
    EXPECT_EQ(cache.in_flight_find(held, key(1)), slot);
    cache.in_flight_remove(held, key(1));
    EXPECT_EQ(cache.in_flight_find(held, key(1)), nullptr);
  }
  // A request for 2^40 slots is cut to kMaxSlots.
  EXPECT_EQ(ChunkCache(1, std::size_t{1} << 40).max_slots(), ChunkCache::kMaxSlots);
}

}  // namespace
