// Version-2 B-trees ("BTHD", "BTIN", "BTLF"): dense link and attribute
// indexes and the chunk index of chunk-index type 5.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "stratafile/btree_v1.hpp"
#include "stratafile/io.hpp"
#include "stratafile/storage.hpp"

namespace stratafile::btree_v2 {

struct BTreeV2Header {
  std::uint64_t root_address = 0;
  std::uint64_t total_records = 0;
  std::uint32_t node_size = 0;
  std::uint16_t record_size = 0;
  std::uint16_t depth = 0;
  std::uint16_t root_record_count = 0;
  std::uint8_t record_type = 0;
  std::uint8_t split_percent = 0;
  std::uint8_t merge_percent = 0;

  static BTreeV2Header parse_at_storage(const storage::Storage& storage, std::uint64_t address,
                                        std::uint8_t size_of_offsets, std::uint8_t size_of_lengths);
  static BTreeV2Header parse(io::Cursor& cursor, std::uint8_t size_of_offsets, std::uint8_t size_of_lengths);
};

struct LinkNameHash {
  std::uint32_t name_hash = 0;
  std::vector<std::uint8_t> heap_id;
};
struct LinkCreationOrder {
  std::uint64_t creation_order = 0;
  std::vector<std::uint8_t> heap_id;
};
struct AttributeNameHash {
  std::vector<std::uint8_t> heap_id;
  std::uint8_t message_flags = 0;
  std::uint32_t creation_order = 0;
  std::uint32_t name_hash = 0;
};
struct AttributeCreationOrder {
  std::vector<std::uint8_t> heap_id;
  std::uint32_t creation_order = 0;
};
// Chunk records carry element offsets once collected (scaled offsets times chunk dimensions).
struct Chunk {
  std::vector<std::uint64_t> offsets;
  std::uint64_t address = 0;
};
struct FilteredChunk {
  std::vector<std::uint64_t> offsets;
  std::uint64_t address = 0;
  std::uint64_t chunk_size = 0;
  std::uint32_t filter_mask = 0;
};
struct Raw {
  std::uint8_t record_type = 0;
  std::vector<std::uint8_t> bytes;
};
using BTreeV2Record =
    std::variant<LinkNameHash, LinkCreationOrder, AttributeNameHash, AttributeCreationOrder, Chunk, FilteredChunk, Raw>;

using btree_v1::ChunkBoundsRef;

// Every record of the tree in key order; chunk records outside the bounds are left out.
std::vector<BTreeV2Record> collect_btree_v2_records_storage(const storage::Storage& storage,
                                                            const BTreeV2Header& header, std::uint8_t size_of_offsets,
                                                            std::uint8_t size_of_lengths,
                                                            std::span<const std::uint32_t> chunk_dims,
                                                            const std::optional<ChunkBoundsRef>& chunk_bounds);

// One record; `rank` is the number of chunk dimensions for chunk records (0 when unknown).
BTreeV2Record parse_record(io::Cursor& cursor, std::uint8_t record_type, std::uint16_t record_size,
                           std::uint8_t size_of_offsets, std::uint8_t size_of_lengths, std::size_t rank);

bool record_matches_chunk_bounds(const BTreeV2Record& record, std::span<const std::uint32_t> chunk_dims,
                                 const std::optional<ChunkBoundsRef>& chunk_bounds);

}  // namespace stratafile::btree_v2
