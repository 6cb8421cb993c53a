// Fractal heaps: where dense groups and objects keep their link and attribute messages.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "stratafile/io.hpp"
#include "stratafile/storage.hpp"

namespace stratafile::fractal_heap {

// Places a direct block in two address spaces: block_address is in the file, block_offset in the
// heap's own linear space. With a block_offset of 4096, heap offset 4196 lies 100 bytes into the
// block.
struct DirectBlockLocation {
  std::uint64_t block_address = 0;
  std::uint64_t block_offset = 0;
  std::uint64_t block_size = 0;
};

// The heap header's values, which the lookups below need to turn a heap offset into a file
// position.
struct FractalHeap {
  std::uint16_t heap_id_length = 0;
  std::uint16_t io_filters_length = 0;
  std::uint32_t max_managed_object_size = 0;
  std::uint64_t next_huge_object_id = 0;
  std::uint64_t huge_object_btree_address = 0;
  std::uint64_t free_space = 0;
  std::uint64_t free_space_manager_address = 0;
  std::uint64_t managed_space = 0;
  std::uint64_t allocated_managed_space = 0;
  std::uint64_t direct_block_iterator_offset = 0;
  std::uint64_t managed_object_count = 0;
  std::uint64_t huge_object_size = 0;
  std::uint64_t huge_object_count = 0;
  std::uint64_t tiny_object_size = 0;
  std::uint64_t tiny_object_count = 0;
  std::uint16_t table_width = 0;
  // Rows 0 and 1 use this block size and each later row doubles it. With size 512 and table_width
  // 4, row 2 starts at heap offset 4096 and holds 1024-byte blocks.
  std::uint64_t starting_block_size = 0;
  std::uint64_t max_direct_block_size = 0;
  // Counted in bits, not bytes: 32 means heap offsets below 2^32, which take 4 bytes.
  std::uint16_t max_heap_size = 0;
  std::uint16_t starting_root_rows = 0;
  std::uint64_t root_block_address = 0;
  // Zero means root_block_address names a direct block, so no indirect block is searched.
  std::uint16_t current_root_rows = 0;
  // Stored in the header only when io_filters_length is nonzero, as is the mask after it.
  std::optional<std::uint64_t> filtered_root_size;
  std::optional<std::uint32_t> root_filter_mask;

  static FractalHeap parse_at_storage(const storage::Storage& storage, std::uint64_t address,
                                      std::uint8_t size_of_offsets, std::uint8_t size_of_lengths);
  // Both widths must be the file's own, because a wrong one shifts the fields that follow.
  static FractalHeap parse(io::Cursor& cursor, std::uint8_t size_of_offsets, std::uint8_t size_of_lengths);

  // The bytes of the managed object a heap ID names.
  std::vector<std::uint8_t> get_managed_object_storage(std::span<const std::uint8_t> heap_id,
                                                       const storage::Storage& storage,
                                                       std::uint8_t size_of_offsets) const;
  // The direct block holding `heap_offset`, searched from an indirect block of `rows` rows.
  DirectBlockLocation find_direct_block_via_indirect_storage(std::uint64_t indirect_block_address,
                                                             std::uint64_t heap_offset,
                                                             const storage::Storage& storage,
                                                             std::uint8_t size_of_offsets, std::uint16_t rows,
                                                             int depth = 0) const;
};

}  // namespace stratafile::fractal_heap
