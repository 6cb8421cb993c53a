// The fixed-array chunk index: "FAHD" header, "FADB" data block, optional pages.
#include <cstring>

#include <fmt/format.h>

#include "error/texts.hpp"
#include "fixed_array/array_elements.hpp"
#include "stratafile/checksum.hpp"
#include "stratafile/error.hpp"

namespace stratafile::chunk_index {

// Lists the chunks of a dataset indexed by a fixed array.
// collect_fixed_array_chunk_entries_storage checks the header, loads the data block in one read
// and turns its elements into chunk entries with grid offsets. An element's place in the array is
// its only link to the grid, so numbering continues across skipped pages and dropped elements.
// Elements are entry_size bytes apart: an address, then for filtered chunks a stored size of 2, 4
// or 8 bytes and a 4-byte mask, so 8-byte addresses with entry_size 14 leave 2 for the size.
std::vector<ArrayElement> read_array_elements(io::Cursor& cursor, std::size_t count, bool filtered, std::uint8_t so,
                                              std::uint8_t entry_size, const char* bad_size_text,
                                              std::uint64_t first_index) {
  std::vector<ArrayElement> out;
  if (count == 0) return out;
  if (filtered && entry_size < so + 4u) {
    cursor.read_offset(so);
    throw Error::invalid_data(bad_size_text);
  }
  const std::size_t size_width = filtered ? entry_size - so - 4u : 0;
  if (filtered && size_width != 2 && size_width != 4 && size_width != 8) {
    throw Error::number(ErrorKind::UnsupportedLengthSize, size_width);
  }
  // Every element is read through the cursor, so the count is bounded by the bytes.
  out.reserve(std::min<std::size_t>(count, cursor.remaining() / std::max<std::size_t>(entry_size, 1)));
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t start = cursor.position();
    ArrayElement e;
    e.index = first_index + i;
    e.address = cursor.read_offset(so);
    if (filtered) {
      e.size = cursor.read_uvar(size_width);
      e.filter_mask = cursor.read_u32_le();
    }
    const std::size_t used = cursor.position() - start;
    // Bytes of the entry beyond the known fields are stepped over so that the next element starts
    // on its boundary.
    if (used < entry_size) cursor.skip(entry_size - used);
    // The element is dropped only after it has been read in full, and later ones keep their own
    // index, so gaps do not shift the chunks that follow.
    if (e.address != io::undefined_address(so)) out.push_back(e);
  }
  return out;
}

// The grid can reach beyond the current extent, and elements are numbered over that grid. Using
// the wrong dimensions would therefore give chunks wrong offsets, not just miss some. A grid_dims
// of another rank, such as an empty one, falls back to dataset_dims.
std::vector<ChunkEntry> entries_from_elements(const std::vector<ArrayElement>& elements, std::uint8_t so,
                                              std::span<const std::uint64_t> dataset_dims,
                                              std::span<const std::uint64_t> grid_dims,
                                              std::span<const std::uint32_t> chunk_dims,
                                              const std::optional<ChunkBounds>& bounds, std::size_t leading_axis) {
  const auto per_axis = chunks_per_axis(grid_dims.size() == dataset_dims.size() ? grid_dims : dataset_dims, chunk_dims);
  std::vector<ChunkEntry> out;
  (void)so;
  for (std::size_t k = 0; k < elements.size(); ++k) {
    auto offsets = grid_offsets(elements[k].index, per_axis, chunk_dims, leading_axis);
    bool inside = true;
    // A chunk counts as inside when its first element is: with a dimension of 25 and chunks of 10,
    // offsets 0, 10 and 20 stay and 30 is left out.
    for (std::size_t i = 0; i < offsets.size(); ++i) inside = inside && offsets[i] < dataset_dims[i];
    if (!inside || !within_bounds(offsets, chunk_dims, bounds)) continue;
    out.push_back({std::move(offsets), elements[k].address, elements[k].size, elements[k].filter_mask});
  }
  return out;
}

}  // namespace stratafile::chunk_index

namespace stratafile::fixed_array {
namespace {

using chunk_index::ArrayElement;

// What the data block reader needs from the header. page_bits is the base-2 logarithm of the
// elements per page, and max_elements counts the whole array, including elements with no chunk.
struct Header {
  bool filtered;
  std::uint8_t entry_size;
  std::uint8_t page_bits;
  std::uint64_t max_elements;
  std::uint64_t data_block_address;
};

// The length is checked first because memcmp reads four bytes regardless.
void check_signature(std::span<const std::uint8_t> bytes, const char* signature, const char* text) {
  if (bytes.size() < 4) throw Error::unexpected_eof(0, 4, bytes.size());
  if (std::memcmp(bytes.data(), signature, 4) != 0) throw Error::text(ErrorKind::InvalidFixedArraySignature, text);
}

Header read_header(const storage::Storage& storage, std::uint64_t address, std::uint8_t so, std::uint8_t sl) {
  // The 12 fixed bytes are the signature (4), four one-byte fields and the checksum (4).
  const auto bytes = storage.read_range(address, 12 + std::uint64_t{so} + sl);
  check_signature(bytes, "FAHD", error::text::kFaHeaderSignature);
  io::Cursor cursor(bytes);
  cursor.skip(4);
  const std::uint8_t version = cursor.read_u8();
  if (version != 0) throw Error::other(fmt::format(fmt::runtime(error::text::kFaHeaderVersion), version));
  Header h;
  h.filtered = cursor.read_u8() == 1;
  h.entry_size = cursor.read_u8();
  h.page_bits = cursor.read_u8();
  h.max_elements = cursor.read_length(sl);
  h.data_block_address = cursor.read_offset(so);
  // Taken before the checksum is read, so that the sum covers the bytes before it and not the
  // checksum itself.
  const std::size_t covered = cursor.position();
  const std::uint32_t stored = cursor.read_u32_le();
  const std::uint32_t computed = checksum::jenkins_lookup3(cursor.data().first(covered));
  if (stored != computed) throw Error::checksum_mismatch(stored, computed);
  return h;
}

// Example: page_bits 10 and 2500 elements give pages of 1024, 1024 and 452 and a bitmap of one
// byte. With 8-byte offsets and entries the block is 8 + 10 + 1 + 20000 + 12 = 20031 bytes.
std::vector<ArrayElement> read_data_block(const storage::Storage& storage, const Header& h, std::uint8_t so) {
  // Large values are capped to avoid an undefined shift; such an array is then never paged.
  const std::uint64_t per_page = h.page_bits >= 63 ? ~std::uint64_t{0} : std::uint64_t{1} << h.page_bits;
  // An array that fits exactly in one page is not paged and has no bitmap.
  const bool paged = h.page_bits != 0 && per_page < h.max_elements;
  const std::uint64_t pages = paged ? (h.max_elements + per_page - 1) / per_page : 0;
  const std::uint64_t bitmap = (pages + 7) / 8;
  if (h.entry_size < so) throw Error::invalid_data(error::text::kFaEntrySize);
  // The block is read whole, so its size is checked against the file before anything is allocated.
  const std::uint64_t elements_bytes =
      chunk_index::checked_mul_usize(static_cast<std::size_t>(h.max_elements), h.entry_size, "fixed array size");
  // The 10 covers signature, version, the byte after it and a 4-byte checksum; each page adds 4
  // bytes of its own.
  const std::uint64_t total = so + 10 + bitmap + elements_bytes + 4 * pages;
  const auto bytes = storage.read_range(h.data_block_address, total);
  check_signature(bytes, "FADB", error::text::kFaDataBlockSignature);
  io::Cursor cursor(bytes);
  cursor.skip(4);
  const std::uint8_t version = cursor.read_u8();
  if (version != 0) throw Error::other(fmt::format(fmt::runtime(error::text::kFaDataBlockVersion), version));
  cursor.skip(1);
  cursor.read_offset(so);
  if (!paged) {
    return chunk_index::read_array_elements(cursor, h.max_elements, h.filtered, so, h.entry_size,
                                            error::text::kFaEntrySize, 0);
  }
  const auto init = cursor.read_bytes(bitmap);
  cursor.skip(4);
  std::vector<ArrayElement> out;
  for (std::uint64_t j = 0; j < pages; ++j) {
    // The last page holds only what the full pages before it leave over.
    const std::uint64_t count = j + 1 < pages ? per_page : h.max_elements - (pages - 1) * per_page;
    if (init[j / 8] & (0x80u >> (j % 8))) {  // page bits run from the most significant bit
      auto page = chunk_index::read_array_elements(cursor, count, h.filtered, so, h.entry_size,
                                                   error::text::kFaEntrySize, j * per_page);
      out.insert(out.end(), page.begin(), page.end());
    } else {
      // The page still takes up its full space in the block, so it must be skipped for the next
      // one to be read from the right place.
      cursor.skip(count * h.entry_size);  // an uninitialised page describes no chunk
    }
    cursor.skip(4);
  }
  return out;
}

}  // namespace

std::vector<chunk_index::ChunkEntry> collect_fixed_array_chunk_entries_storage(
    const storage::Storage& storage, std::uint64_t index_address, std::uint8_t so, std::uint8_t sl,
    std::span<const std::uint64_t> dataset_dims, std::span<const std::uint32_t> chunk_dims,
    const std::optional<chunk_index::ChunkBounds>& bounds, std::span<const std::uint64_t> grid_dims) {
  const Header h = read_header(storage, index_address, so, sl);
  // With no data block there is nothing to list, and the undefined address must not be read.
  if (h.data_block_address == io::undefined_address(so)) return {};
  return chunk_index::entries_from_elements(read_data_block(storage, h, so), so, dataset_dims, grid_dims, chunk_dims,
                                            bounds);
}

}  // namespace stratafile::fixed_array
