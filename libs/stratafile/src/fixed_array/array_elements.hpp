// Elements of the fixed and extensible array chunk indexes: a chunk address,
// and for filtered chunks its stored size and filter mask.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "stratafile/chunk_index.hpp"
#include "stratafile/io.hpp"

namespace stratafile::chunk_index {

struct ArrayElement {
  std::uint64_t index = 0;  // position in the array, which gives the chunk's place in the grid
  std::uint64_t address = 0;
  std::uint64_t size = 0;
  std::uint32_t filter_mask = 0;
};

// `count` elements of `entry_size` bytes, numbered from `first_index`;
// `bad_size_text` names the array kind when a filtered element is too small
// to hold its fields. Elements at the undefined address are left out.
std::vector<ArrayElement> read_array_elements(io::Cursor& cursor, std::size_t count, bool filtered,
                                              std::uint8_t size_of_offsets, std::uint8_t entry_size,
                                              const char* bad_size_text, std::uint64_t first_index);

// The entries of the elements in array order, numbered over `grid_dims`
// (default: the dataset's), skipping chunks outside the current extent.
std::vector<ChunkEntry> entries_from_elements(const std::vector<ArrayElement>& elements, std::uint8_t size_of_offsets,
                                              std::span<const std::uint64_t> dataset_dims,
                                              std::span<const std::uint64_t> grid_dims,
                                              std::span<const std::uint32_t> chunk_dims,
                                              const std::optional<ChunkBounds>& bounds, std::size_t leading_axis = 0);

}  // namespace stratafile::chunk_index
