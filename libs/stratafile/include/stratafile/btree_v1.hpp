// Version-1 B-trees ("TREE"): old-style group indexes and chunk indexes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "stratafile/io.hpp"
#include "stratafile/storage.hpp"

namespace stratafile::btree_v1 {

// Models a version-1 B-tree node and declares the gathering of a tree's leaves as pairs of key and
// address. Group and chunk trees share one node type, with a variant telling their keys apart, and
// optional bounds narrow a chunk tree to the wanted chunks.
struct GroupKey {
  std::uint64_t heap_offset = 0;
  bool operator==(const GroupKey&) const = default;
};
struct ChunkKey {
  std::uint32_t chunk_size = 0;
  std::uint32_t filter_mask = 0;
  std::vector<std::uint64_t> offsets;  // ndims + 1, the last for the element-size axis
  bool operator==(const ChunkKey&) const = default;
};
using BTreeV1Key = std::variant<GroupKey, ChunkKey>;

// Inclusive chunk coordinates per dimension.
struct ChunkBoundsRef {
  // Both spans only view the caller's arrays, which must outlive this object. With a chunk
  // dimension of 10, lower 1 and upper 2 select the chunks starting at elements 10 and 20.
  std::span<const std::uint64_t> lower;
  std::span<const std::uint64_t> upper;
};

struct BTreeV1Node {
  // In the stored format keys and children alternate, beginning and ending with a key, so n
  // children lie between n + 1 keys.
  std::vector<BTreeV1Key> keys;
  std::vector<std::uint64_t> children;
  std::uint64_t left_sibling = 0;
  std::uint64_t right_sibling = 0;
  std::uint16_t entries_used = 0;
  std::uint8_t node_type = 0;
  // Level 0 is a leaf, whose children are not further tree nodes.
  std::uint8_t level = 0;

  static BTreeV1Node parse(io::Cursor& cursor, std::uint8_t size_of_offsets, std::uint8_t size_of_lengths,
                           std::optional<std::uint32_t> ndims);
};

using Leaf = std::pair<BTreeV1Key, std::uint64_t>;

// Every leaf entry of the tree at `address`, in key order.
std::vector<Leaf> collect_btree_v1_leaves_storage(const storage::Storage& storage, std::uint64_t address,
                                                  std::uint8_t size_of_offsets, std::uint8_t size_of_lengths,
                                                  std::optional<std::uint32_t> ndims,
                                                  std::span<const std::uint32_t> chunk_dims,
                                                  const std::optional<ChunkBoundsRef>& chunk_bounds);

bool chunk_key_within_bounds(const std::optional<ChunkBoundsRef>& chunk_bounds, const ChunkKey& key,
                             std::span<const std::uint32_t> chunk_dims);

}  // namespace stratafile::btree_v1
