// Chunk records, strides, the scatter of decoded chunks, and the chunk
// indexes that list a dataset's stored chunks.
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "stratafile/storage.hpp"

namespace stratafile::chunk_index {

// One stored chunk. `size` 0: not recorded, the loader reads the full chunk size.
struct ChunkEntry {
  std::vector<std::uint64_t> offsets;  // element coordinates of the chunk's first element
  std::uint64_t address = 0;
  std::uint64_t size = 0;
  std::uint32_t filter_mask = 0;
  bool operator==(const ChunkEntry&) const = default;
};

// Inclusive chunk coordinates (element offset / chunk dimension) per dimension.
struct ChunkBounds {
  std::vector<std::uint64_t> first;
  std::vector<std::uint64_t> last;
  bool operator==(const ChunkBounds&) const = default;
};

struct ChunkQuery {
  std::vector<std::uint64_t> dataset_dims;
  std::size_t rank = 0;
  std::size_t element_size = 0;
  std::optional<ChunkBounds> bounds;
  // The dataspace's maximum dimensions (empty: the current ones). The array
  // indexes lay their elements out over the chunk grid of the maximum extent.
  std::vector<std::uint64_t> max_dims;
};

// The chunk grid an array index (implicit, fixed, extensible) lays its
// elements over: the maximum dimensions where they are fixed, the current
// ones where unlimited; an unlimited axis other than the first is stored
// first (the grid is "swizzled").
struct IndexGrid {
  std::vector<std::uint64_t> dims;
  std::size_t leading_axis = 0;
};
IndexGrid index_grid(std::span<const std::uint64_t> dataset_dims, std::span<const std::uint64_t> max_dims,
                     std::uint8_t size_of_lengths);

struct ChunkCopyLayout {
  std::span<const std::uint64_t> chunk_offsets;
  std::span<const std::uint64_t> chunk_dims;
  std::span<const std::uint64_t> dataset_dims;
  std::span<const std::size_t> dataset_strides;
  std::span<const std::size_t> chunk_strides;
  std::size_t element_size = 0;
};

std::size_t checked_mul_usize(std::size_t a, std::size_t b, const char* what);
std::vector<std::size_t> row_major_strides(std::span<const std::uint64_t> dims, const char* what);
std::size_t full_dataset_chunk_count(std::span<const std::uint64_t> dims, std::span<const std::uint64_t> chunk_dims);
// Copies the part of a decoded chunk that lies inside the dataset; never fails.
void copy_chunk_to_flat_with_strides(std::span<const std::uint8_t> chunk, std::span<std::uint8_t> out,
                                     const ChunkCopyLayout& layout);

// The innermost runs of a chunk of rank 2 or more placed by `layout`: calls
// visit(source, destination, count) for each, `count` elements from element
// `source` of the decoded chunk (laid out at full chunk size) to element
// `destination` of the output, covering the part of the chunk inside the
// dataset. A run that does not lie wholly inside both buffers (`chunk_elements`
// and `out_elements` long) is skipped. Malformed geometry visits nothing.
template <class Visit>
void for_each_chunk_run(const ChunkCopyLayout& l, std::uint64_t chunk_elements, std::uint64_t out_elements,
                        Visit&& visit) {
  const std::size_t r = l.dataset_dims.size();
  if (r < 2 || l.chunk_offsets.size() < r || l.chunk_dims.size() < r || l.dataset_strides.size() < r ||
      l.chunk_strides.size() < r) {
    return;
  }
  std::uint64_t extent[8];
  std::vector<std::uint64_t> extent_heap;
  std::uint64_t* ext = extent;
  if (r > 8) {
    extent_heap.resize(r);
    ext = extent_heap.data();
  }
  std::uint64_t base = 0;
  for (std::size_t i = 0; i < r; ++i) {
    ext[i] = l.chunk_offsets[i] >= l.dataset_dims[i]
                 ? 0
                 : std::min<std::uint64_t>(l.chunk_dims[i], l.dataset_dims[i] - l.chunk_offsets[i]);
    base += l.chunk_offsets[i] * l.dataset_strides[i];
  }
  const std::uint64_t run = ext[r - 1];
  if (run == 0) return;
  for (std::size_t i = 0; i + 1 < r; ++i) {
    if (ext[i] == 0) return;
  }
  std::vector<std::uint64_t> j(r - 1, 0);
  while (true) {
    std::uint64_t source = 0, destination = base;
    for (std::size_t k = 0; k + 1 < r; ++k) {
      source += j[k] * l.chunk_strides[k];
      destination += j[k] * l.dataset_strides[k];
    }
    if (source <= chunk_elements && run <= chunk_elements - source && destination <= out_elements &&
        run <= out_elements - destination) {
      visit(source, destination, run);
    }
    std::size_t k = r - 1;
    while (k-- > 0) {
      if (++j[k] < ext[k]) break;
      j[k] = 0;
    }
    if (k == static_cast<std::size_t>(-1)) return;
  }
}

// Whether chunk coordinates (offsets / chunk dims) lie inside the bounds.
bool within_bounds(std::span<const std::uint64_t> offsets, std::span<const std::uint32_t> chunk_dims,
                   const std::optional<ChunkBounds>& bounds);

// `grid_dims` (default: the dataset's) lays out the chunks in the file; only
// chunks inside the current `dataset_dims` are listed.
std::vector<ChunkEntry> collect_implicit_chunk_entries(std::uint64_t index_address,
                                                       std::span<const std::uint64_t> dataset_dims,
                                                       std::span<const std::uint32_t> chunk_dims,
                                                       std::size_t element_size,
                                                       const std::optional<ChunkBounds>& bounds,
                                                       std::span<const std::uint64_t> grid_dims = {});
std::vector<ChunkEntry> collect_v2_chunk_entries_storage(const storage::Storage& storage, std::uint64_t index_address,
                                                         std::uint8_t size_of_offsets, std::uint8_t size_of_lengths,
                                                         std::span<const std::uint32_t> chunk_dims,
                                                         const std::optional<ChunkBounds>& bounds);
std::vector<ChunkEntry> collect_v1_chunk_entries_storage(const storage::Storage& storage, std::uint64_t index_address,
                                                         std::uint8_t size_of_offsets, std::uint8_t size_of_lengths,
                                                         std::size_t rank, std::span<const std::uint32_t> chunk_dims,
                                                         const std::optional<ChunkBounds>& bounds);

// Element index k of a row-major chunk grid as element offsets; `leading_axis`
// is taken as the slowest axis when the grid is swizzled.
std::vector<std::uint64_t> grid_offsets(std::uint64_t k, std::span<const std::uint64_t> chunks_per_axis,
                                        std::span<const std::uint32_t> chunk_dims, std::size_t leading_axis = 0);
std::vector<std::uint64_t> chunks_per_axis(std::span<const std::uint64_t> dataset_dims,
                                           std::span<const std::uint32_t> chunk_dims);

}  // namespace stratafile::chunk_index

namespace stratafile::fixed_array {
std::vector<chunk_index::ChunkEntry> collect_fixed_array_chunk_entries_storage(
    const storage::Storage& storage, std::uint64_t index_address, std::uint8_t size_of_offsets,
    std::uint8_t size_of_lengths, std::span<const std::uint64_t> dataset_dims,
    std::span<const std::uint32_t> chunk_dims, const std::optional<chunk_index::ChunkBounds>& bounds,
    std::span<const std::uint64_t> grid_dims = {});
}

namespace stratafile::extensible_array {
std::vector<chunk_index::ChunkEntry> collect_extensible_array_chunk_entries_storage(
    const storage::Storage& storage, std::uint64_t index_address, std::uint8_t size_of_offsets,
    std::uint8_t size_of_lengths, std::span<const std::uint64_t> dataset_dims,
    std::span<const std::uint32_t> chunk_dims, const std::optional<chunk_index::ChunkBounds>& bounds,
    std::span<const std::uint64_t> grid_dims = {}, std::size_t leading_axis = 0);
}
