/*
 * Walks a version 1 B-tree in storage depth first and gathers its leaf entries in stored order.
 * Each node is read twice: first its head, which gives the full size, then the whole node, which
 * is parsed into children and one more key than children. Children of a node above level 0 are
 * walked in turn, while those at level 0 become leaves, chunk entries only if they pass the
 * bounds. One set of seen addresses and one output list serve the whole recursion.
 */
#include "stratafile/btree_v1.hpp"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include <fmt/format.h>

#include "error/texts.hpp"
#include "stratafile/error.hpp"

namespace stratafile::btree_v1 {
namespace {

std::uint64_t key_size(std::uint8_t node_type, std::uint8_t sl, std::optional<std::uint32_t> ndims) {
  if (node_type == 0) return sl;
  if (node_type == 1) {
    if (!ndims) throw Error::invalid_data(error::text::kBTreeNdims);
    // Must match what read_key consumes: two 4-byte fields and ndims + 1 offsets, so ndims 2 gives
    // 8 + 8 * 3 = 32 bytes.
    return 8 + 8 * (std::uint64_t{*ndims} + 1);
  }
  throw Error::invalid_data(fmt::format(fmt::runtime(error::text::kBTreeNodeType), node_type));
}

BTreeV1Key read_key(io::Cursor& cursor, std::uint8_t node_type, std::uint8_t sl, std::uint32_t ndims) {
  if (node_type == 0) return GroupKey{cursor.read_length(sl)};
  ChunkKey key;
  key.chunk_size = cursor.read_u32_le();
  key.filter_mask = cursor.read_u32_le();
  // The loop includes ndims itself, so it reads one offset more than there are dimensions.
  for (std::uint32_t i = 0; i <= ndims; ++i) key.offsets.push_back(cursor.read_u64_le());
  return key;
}

struct Walk {
  const storage::Storage& storage;
  std::uint8_t so, sl;
  std::optional<std::uint32_t> ndims;
  std::span<const std::uint32_t> chunk_dims;
  // Held by reference like the storage, so both must outlive the walk.
  const std::optional<ChunkBoundsRef>& bounds;
  std::unordered_set<std::uint64_t> seen;
  std::vector<Leaf> out;

  // One node; a tree whose children lead back to a node read before is refused.
  void collect_recursive_storage(std::uint64_t address) {
    // An undefined address adds no leaves; testing it before the set lets it occur more than once.
    if (address == io::undefined_address(so)) return;
    if (!seen.insert(address).second) {
      throw Error::invalid_data(fmt::format(fmt::runtime(error::text::kBTreeRevisit), address));
    }
    const std::uint64_t head_size = 8 + 2 * std::uint64_t{so};
    const std::uint64_t len = storage.len();
    // The read is clipped at the end of storage, and the test on address keeps len - address from
    // wrapping.
    const auto head = storage.read_range(address, address <= len ? std::min(head_size, len - address) : head_size);
    // The signature comparison below needs four bytes, which a clipped head may lack.
    if (head.size() < 4) throw Error::unexpected_eof(0, 4, head.size());
    if (std::memcmp(head.data(), "TREE", 4) != 0) throw Error::simple(ErrorKind::InvalidBTreeSignature);
    io::Cursor h(head);
    h.skip(4);
    const std::uint8_t node_type = h.read_u8();
    h.skip(1);
    const std::uint16_t n = h.read_u16_le();
    // With so and sl of 8, a group node of n = 2 takes 24 for the head, 3 * 8 for keys and 2 * 8
    // for children, 64 bytes in all.
    const std::uint64_t total = head_size + (n + std::uint64_t{1}) * key_size(node_type, sl, ndims) + n * std::uint64_t{so};
    const auto bytes = storage.read_range(address, total);
    io::Cursor cursor(bytes);
    const BTreeV1Node node = BTreeV1Node::parse(cursor, so, sl, ndims);
    for (std::size_t i = 0; i < node.children.size(); ++i) {
      if (node.level > 0) {
        collect_recursive_storage(node.children[i]);
      } else if (const auto* chunk = std::get_if<ChunkKey>(&node.keys[i])) {
        // Key i goes with child i; the closing key has no child and is dropped.
        if (chunk_key_within_bounds(bounds, *chunk, chunk_dims)) out.emplace_back(node.keys[i], node.children[i]);
      } else {
        out.emplace_back(node.keys[i], node.children[i]);
      }
    }
  }
};

}  // namespace

BTreeV1Node BTreeV1Node::parse(io::Cursor& cursor, std::uint8_t so, std::uint8_t sl,
                               std::optional<std::uint32_t> ndims) {
  if (std::memcmp(cursor.read_bytes(4).data(), "TREE", 4) != 0) throw Error::simple(ErrorKind::InvalidBTreeSignature);
  BTreeV1Node node;
  node.node_type = cursor.read_u8();
  node.level = cursor.read_u8();
  node.entries_used = cursor.read_u16_le();
  node.left_sibling = cursor.read_offset(so);
  node.right_sibling = cursor.read_offset(so);
  const std::uint64_t size = key_size(node.node_type, sl, ndims);
  // Room for the keys and children only when the node's bytes can hold them.
  if ((node.entries_used + std::uint64_t{1}) * size + node.entries_used * std::uint64_t{so} > cursor.remaining()) {
    throw Error::unexpected_eof(cursor.position(), (node.entries_used + std::uint64_t{1}) * size, cursor.remaining());
  }
  node.keys.reserve(node.entries_used + 1u);
  node.children.reserve(node.entries_used);
  // The fallback to 0 only reaches group nodes, whose keys ignore it, since key_size has already
  // thrown for a chunk node without ndims.
  const std::uint32_t dims = ndims.value_or(0);
  for (std::uint16_t i = 0; i < node.entries_used; ++i) {
    node.keys.push_back(read_key(cursor, node.node_type, sl, dims));
    node.children.push_back(cursor.read_offset(so));
  }
  // The closing key follows the last child, so even a node with no entries holds one key.
  node.keys.push_back(read_key(cursor, node.node_type, sl, dims));
  return node;
}

bool chunk_key_within_bounds(const std::optional<ChunkBoundsRef>& bounds, const ChunkKey& key,
                             std::span<const std::uint32_t> chunk_dims) {
  if (!bounds) return true;
  // Only dimensions present in all four lists are compared, so the extra last offset of a key does
  // not count against it.
  const std::size_t n = std::min({chunk_dims.size(), key.offsets.size(), bounds->lower.size(), bounds->upper.size()});
  for (std::size_t i = 0; i < n; ++i) {
    // A zero chunk dimension rejects the chunk before it can be used as a divisor.
    if (chunk_dims[i] == 0) return false;
    // Bounds are in whole chunks and inclusive: offset 20 with a chunk dimension of 10 is
    // coordinate 2, which bounds 1 to 2 accept.
    const std::uint64_t coordinate = key.offsets[i] / chunk_dims[i];
    if (coordinate < bounds->lower[i] || coordinate > bounds->upper[i]) return false;
  }
  return true;
}

std::vector<Leaf> collect_btree_v1_leaves_storage(const storage::Storage& storage, std::uint64_t address,
                                                  std::uint8_t so, std::uint8_t sl, std::optional<std::uint32_t> ndims,
                                                  std::span<const std::uint32_t> chunk_dims,
                                                  const std::optional<ChunkBoundsRef>& chunk_bounds) {
  Walk walk{storage, so, sl, ndims, chunk_dims, chunk_bounds, {}, {}};
  walk.collect_recursive_storage(address);
  // A member is not moved implicitly on return, so without std::move the list would be copied.
  return std::move(walk.out);
}

}  // namespace stratafile::btree_v1
