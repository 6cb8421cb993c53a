// Chunk strides and scatter, and the implicit, version-1 and version-2 B-tree indexes.
#include "stratafile/chunk_index.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "error/texts.hpp"
#include "stratafile/btree_v1.hpp"
#include "stratafile/btree_v2.hpp"
#include "stratafile/error.hpp"
#include "stratafile/io.hpp"

namespace stratafile::chunk_index {
namespace {

// Turns chunk indexes into flat ChunkEntry lists and does the chunk arithmetic around them. The
// two B-tree collectors read storage and reshape leaves or records, while the implicit collector
// reads nothing and computes each address from the chunk's place in a grid. index_grid and
// chunks_per_axis supply such grids, and grid_offsets goes the other way, from a linear chunk
// number to element offsets. Once a chunk is decoded, row_major_strides and
// copy_chunk_to_flat_with_strides put its bytes into the row-major result. Bounds are inclusive
// chunk coordinates, not element offsets.
std::optional<btree_v1::ChunkBoundsRef> bounds_ref(const std::optional<ChunkBounds>& bounds) {
  if (!bounds) return std::nullopt;
  return btree_v1::ChunkBoundsRef{bounds->first, bounds->last};
}

// Rounds up without forming a + b - 1, which could overflow: 10 by 4 gives 2 + 1 = 3, and 8 by 4
// gives 2. A zero divisor yields 0, so a caller that must refuse one tests for it first, as
// chunks_per_axis does.
std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return b == 0 ? 0 : a / b + (a % b != 0); }

}  // namespace

std::size_t checked_mul_usize(std::size_t a, std::size_t b, const char* what) {
  // Tests the product before forming it. With a maximum of 255, 16 * 16 is refused because 16 >
  // 15, while 15 * 17 passes because 17 > 17 is false.
  if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a) {
    throw Error::invalid_data(fmt::format(fmt::runtime(error::text::kUsizeOverflow), what));
  }
  return a * b;
}

std::vector<std::size_t> row_major_strides(std::span<const std::uint64_t> dims, const char* what) {
  std::vector<std::size_t> strides(dims.size(), 1);
  // Works from the last axis back, so dims {4, 5, 6} give strides {30, 6, 1}. dims[0] enters no
  // product, so the total element count is not checked here.
  for (std::size_t i = dims.size(); i-- > 1;) {
    strides[i - 1] = checked_mul_usize(strides[i], static_cast<std::size_t>(dims[i]), what);
  }
  return strides;
}

// Partial chunks at the edge count as whole ones: 10 x 10 elements in 4 x 4 chunks make 3 * 3 = 9.
// The dataset readers compare this with the length of the entry list to tell whether chunks are
// missing.
std::size_t full_dataset_chunk_count(std::span<const std::uint64_t> dims, std::span<const std::uint64_t> chunk_dims) {
  std::size_t count = 1;
  for (std::size_t i = 0; i < std::min(dims.size(), chunk_dims.size()); ++i) {
    count = checked_mul_usize(count, static_cast<std::size_t>(ceil_div(dims[i], chunk_dims[i])),
                              "full dataset chunk count");
  }
  return count;
}

void copy_chunk_to_flat_with_strides(std::span<const std::uint8_t> chunk, std::span<std::uint8_t> out,
                                     const ChunkCopyLayout& l) {
  const std::size_t r = l.dataset_dims.size();
  const std::size_t e = l.element_size;
  if (r == 0) {
    const std::size_t n = std::min({chunk.size(), e, out.size()});
    std::copy_n(chunk.begin(), n, out.begin());
    return;
  }
  if (l.chunk_offsets.size() < r || l.chunk_dims.size() < r || l.dataset_strides.size() < r ||
      l.chunk_strides.size() < r) {
    return;  // malformed geometry copies nothing
  }
  if (e == 0) return;
  // With 10 elements in chunks of 4, the chunk at offset 8 has extent min(4, 10 - 8) = 2, so its
  // padding past the dataset's edge is not copied.
  if (r == 1) {
    // One run, shortened to what the chunk holds.
    const std::uint64_t extent = l.chunk_offsets[0] >= l.dataset_dims[0]
                                     ? 0
                                     : std::min<std::uint64_t>(l.chunk_dims[0], l.dataset_dims[0] - l.chunk_offsets[0]);
    const std::uint64_t base = l.chunk_offsets[0] * l.dataset_strides[0];
    const std::uint64_t n = std::min<std::uint64_t>(chunk.size(), extent * e);
    // base * e is compared with the output size first, so the subtraction cannot wrap. A run that
    // does not fit is dropped whole, not cut.
    if (n > 0 && base * e <= out.size() && n <= out.size() - base * e) {
      std::memcpy(out.data() + base * e, chunk.data(), n);
    }
    return;
  }
  // Runs are counted in elements, hence the scaling by e; the limits passed in are whole elements
  // too.
  for_each_chunk_run(l, chunk.size() / e, out.size() / e, [&](std::uint64_t from, std::uint64_t to, std::uint64_t n) {
    std::memcpy(out.data() + to * e, chunk.data() + from * e, n * e);
  });
}

// Compares chunk coordinates: offset 12 with chunk dimension 4 is coordinate 3, inside bounds 1 to
// 3. An axis without bounds or with a zero chunk dimension counts as outside instead of throwing.
bool within_bounds(std::span<const std::uint64_t> offsets, std::span<const std::uint32_t> chunk_dims,
                   const std::optional<ChunkBounds>& bounds) {
  if (!bounds) return true;
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    if (i >= chunk_dims.size() || i >= bounds->first.size() || i >= bounds->last.size() || chunk_dims[i] == 0) {
      return false;
    }
    const std::uint64_t c = offsets[i] / chunk_dims[i];
    if (c < bounds->first[i] || c > bounds->last[i]) return false;
  }
  return true;
}

std::vector<std::uint64_t> chunks_per_axis(std::span<const std::uint64_t> dataset_dims,
                                           std::span<const std::uint32_t> chunk_dims) {
  if (chunk_dims.size() < dataset_dims.size()) throw Error::invalid_data(error::text::kChunkGeometry);
  std::vector<std::uint64_t> n(dataset_dims.size());
  for (std::size_t i = 0; i < n.size(); ++i) {
    if (chunk_dims[i] == 0) throw Error::invalid_data(error::text::kChunkGeometry);
    n[i] = ceil_div(dataset_dims[i], chunk_dims[i]);
  }
  return n;
}

// Peels k from the fastest axis to the slowest. With per_axis {3, 4}, chunk dimensions {10, 10}
// and leading axis 0, k = 6 gives 6 % 4 = 2, then 6 / 4 = 1, so offsets {10, 20}. With leading
// axis 1 the same k gives {0, 20}.
std::vector<std::uint64_t> grid_offsets(std::uint64_t k, std::span<const std::uint64_t> per_axis,
                                        std::span<const std::uint32_t> chunk_dims, std::size_t leading_axis) {
  std::vector<std::size_t> order;  // slowest first
  if (leading_axis < per_axis.size()) order.push_back(leading_axis);
  for (std::size_t i = 0; i < per_axis.size(); ++i) {
    if (i != leading_axis) order.push_back(i);
  }
  std::vector<std::uint64_t> offsets(per_axis.size());
  for (std::size_t o = order.size(); o-- > 0;) {
    const std::size_t i = order[o];
    const std::uint64_t n = per_axis[i] == 0 ? 1 : per_axis[i];
    // The slowest axis takes what is left of k without a modulo, so it may run past its per_axis
    // count.
    offsets[i] = std::uint64_t{chunk_dims[i]} * (o == 0 ? k : k % n);
    k /= n;
  }
  return offsets;
}

// Fixed maximum extents replace the current ones, while unlimited axes keep the current extent:
// dims {5, 10} with maximum {20, unlimited} give grid {20, 10} and leading axis 1. Without a
// maximum of the same rank the current extents stand.
IndexGrid index_grid(std::span<const std::uint64_t> dataset_dims, std::span<const std::uint64_t> max_dims,
                     std::uint8_t size_of_lengths) {
  IndexGrid grid{std::vector<std::uint64_t>(dataset_dims.begin(), dataset_dims.end()), 0};
  if (max_dims.size() != dataset_dims.size()) return grid;
  const std::uint64_t unlimited = io::undefined_address(size_of_lengths);
  for (std::size_t i = 0; i < max_dims.size(); ++i) {
    if (max_dims[i] == unlimited || max_dims[i] == ~std::uint64_t{0}) {
      if (i > 0 && grid.leading_axis == 0) grid.leading_axis = i;
    } else {
      grid.dims[i] = std::max(max_dims[i], dataset_dims[i]);
    }
  }
  return grid;
}

std::vector<ChunkEntry> collect_implicit_chunk_entries(std::uint64_t index_address,
                                                       std::span<const std::uint64_t> dataset_dims,
                                                       std::span<const std::uint32_t> chunk_dims,
                                                       std::size_t element_size,
                                                       const std::optional<ChunkBounds>& bounds,
                                                       std::span<const std::uint64_t> grid_dims) {
  std::uint64_t chunk_bytes = element_size;
  // Multiplies every chunk dimension, so a trailing element-size dimension must already be gone or
  // it would count twice.
  for (auto d : chunk_dims) chunk_bytes *= d;
  const std::size_t r = dataset_dims.size();
  if (r == 0) return {ChunkEntry{{}, index_address, chunk_bytes, 0}};
  const auto n = chunks_per_axis(dataset_dims, chunk_dims);
  // Chunks are enumerated over the current extent but numbered over the grid. With 2 x 2 chunks in
  // use on a 2 x 4 grid, chunk (1, 1) is number 1 * 4 + 1 = 5, not 3; mixing the two up would
  // yield wrong addresses.
  const auto grid = grid_dims.size() == r ? chunks_per_axis(grid_dims, chunk_dims) : n;
  std::vector<std::uint64_t> first(r, 0), last(r);
  for (std::size_t i = 0; i < r; ++i) {
    first[i] = bounds ? bounds->first.at(i) : 0;
    last[i] = bounds ? bounds->last.at(i) : (n[i] == 0 ? 0 : n[i] - 1);
    // An axis of zero extent means no chunks at all.
    if (n[i] == 0 && !bounds) return {};
    if (first[i] > last[i]) return {};
  }
  std::vector<ChunkEntry> out;
  std::vector<std::uint64_t> k = first;
  while (true) {
    std::uint64_t u = k[0];
    for (std::size_t i = 1; i < r; ++i) u = u * grid[i] + k[i];
    ChunkEntry entry;
    for (std::size_t i = 0; i < r; ++i) entry.offsets.push_back(k[i] * chunk_dims[i]);
    entry.address = index_address + chunk_bytes * u;
    entry.size = chunk_bytes;
    out.push_back(std::move(entry));
    // Counts like an odometer, last axis fastest. When every axis has wrapped, i steps below zero
    // to the value tested after the loop, which ends the walk.
    std::size_t i = r;
    while (i-- > 0) {
      if (++k[i] <= last[i]) break;
      k[i] = first[i];
    }
    if (i == static_cast<std::size_t>(-1)) return out;
  }
}

std::vector<ChunkEntry> collect_v2_chunk_entries_storage(const storage::Storage& storage, std::uint64_t index_address,
                                                         std::uint8_t so, std::uint8_t sl,
                                                         std::span<const std::uint32_t> chunk_dims,
                                                         const std::optional<ChunkBounds>& bounds) {
  const auto header = btree_v2::BTreeV2Header::parse_at_storage(storage, index_address, so, sl);
  std::vector<ChunkEntry> out;
  for (auto& record : btree_v2::collect_btree_v2_records_storage(storage, header, so, sl, chunk_dims, bounds_ref(bounds))) {
    if (auto* c = std::get_if<btree_v2::Chunk>(&record)) {
      // Size 0 makes load_chunk_uncached read the chunk's nominal size, as this record kind brings
      // no size of its own.
      out.push_back({std::move(c->offsets), c->address, 0, 0});
    } else if (auto* f = std::get_if<btree_v2::FilteredChunk>(&record)) {
      out.push_back({std::move(f->offsets), f->address, f->chunk_size, f->filter_mask});
    }
  }
  return out;
}

std::vector<ChunkEntry> collect_v1_chunk_entries_storage(const storage::Storage& storage, std::uint64_t index_address,
                                                         std::uint8_t so, std::uint8_t sl, std::size_t rank,
                                                         std::span<const std::uint32_t> chunk_dims,
                                                         const std::optional<ChunkBounds>& bounds) {
  const auto leaves = btree_v1::collect_btree_v1_leaves_storage(storage, index_address, so, sl,
                                                                static_cast<std::uint32_t>(rank), chunk_dims,
                                                                bounds_ref(bounds));
  std::vector<ChunkEntry> out;
  out.reserve(leaves.size());
  for (const auto& [key, child] : leaves) {
    const auto* chunk = std::get_if<btree_v1::ChunkKey>(&key);
    if (!chunk) throw Error::invalid_data(error::text::kRawDataKey);
    ChunkEntry entry;
    // Keeps at most rank offsets, so further ones in the key do not reach the entry.
    entry.offsets.assign(chunk->offsets.begin(), chunk->offsets.begin() + static_cast<std::ptrdiff_t>(
                                                                            std::min(rank, chunk->offsets.size())));
    entry.address = child;
    entry.size = chunk->chunk_size;
    entry.filter_mask = chunk->filter_mask;
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace stratafile::chunk_index
