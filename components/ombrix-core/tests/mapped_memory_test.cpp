#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "ombrix_core/mapped_memory.hpp"
#include "resident_memory.hpp"

namespace ombrix_core::memory {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

using ombrix_test::resident_anonymous_bytes;

// Six blocks of 20 MiB, every page written, then every other one freed: the freed blocks lie
// between blocks still held, where a heap could only keep them. The C library's own threshold
// for mapping a block apart is raised above their size first, so blocks of the C library's would
// now come from its heap.
TEST(MappedAllocator, FreedBlocksBetweenHeldOnesLeaveTheResidentSet) {
  if (resident_anonymous_bytes() == 0) GTEST_SKIP() << "no resident set figures here";
  ombrix_test::raise_the_c_library_mapping_threshold();
  std::vector<MappedVector<std::uint8_t>> blocks;
  for (int i = 0; i < 6; ++i) blocks.emplace_back(20 * kMiB, std::uint8_t(i + 1));
  const std::size_t held = resident_anonymous_bytes();
  for (std::size_t i = 0; i < blocks.size(); i += 2) MappedVector<std::uint8_t>().swap(blocks[i]);
  const std::size_t after = resident_anonymous_bytes();
  EXPECT_GE(held - std::min(held, after), 48 * kMiB) << held << " " << after;
  for (std::size_t i = 1; i < blocks.size(); i += 2) {
    EXPECT_EQ(blocks[i][0], i + 1);
    EXPECT_EQ(blocks[i].back(), i + 1);
  }
}

// Lists grown across the size that is mapped apart and shrunk below it again keep their values
// through every move between heap and mapped blocks, copies included.
TEST(MappedAllocator, ListsKeepTheirValuesAcrossTheMappedSize) {
  const std::size_t mapped = kMappedBlockBytes / sizeof(double);
  MappedVector<double> values;
  for (std::size_t i = 0; i < mapped + 3; ++i) values.push_back(double(i));
  ASSERT_GE(values.capacity() * sizeof(double), kMappedBlockBytes);
  MappedVector<double> copy = values;
  EXPECT_EQ(copy, values);

  const double* block = values.data();
  MappedVector<double> moved = std::move(values);
  EXPECT_EQ(moved.data(), block);  // moved whole, as with std::allocator

  moved.resize(10);
  moved.shrink_to_fit();
  EXPECT_LT(moved.capacity() * sizeof(double), kMappedBlockBytes);
  std::vector<double> first(10);
  std::iota(first.begin(), first.end(), 0.0);
  EXPECT_TRUE(std::equal(moved.begin(), moved.end(), first.begin(), first.end()));
  EXPECT_EQ(copy[mapped + 2], double(mapped + 2));

  MappedVector<double> small(first.begin(), first.end());
  small.swap(copy);
  EXPECT_EQ(small.size(), mapped + 3);
  EXPECT_EQ(copy.size(), 10u);
}

TEST(MappedAllocator, RefusesCountsWhoseBytesOverflow) {
  MappedAllocator<double> allocator;
  EXPECT_THROW((void)allocator.allocate(SIZE_MAX / 4), std::bad_array_new_length);
  EXPECT_THROW((void)allocator.allocate(SIZE_MAX / 16), std::bad_alloc);  // no such mapping
}

}  // namespace
}  // namespace ombrix_core::memory
