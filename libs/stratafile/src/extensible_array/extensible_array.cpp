// The extensible-array chunk index: "EAHD" header, "EAIB" index block, data
// blocks ("EADB") and secondary blocks ("EASB") laid out in super blocks whose
// data block count and size double in turn.
#include <cstring>

#include <fmt/format.h>

#include "error/texts.hpp"
#include "fixed_array/array_elements.hpp"
#include "stratafile/checksum.hpp"
#include "stratafile/error.hpp"

namespace stratafile::extensible_array {
namespace {

using chunk_index::ArrayElement;

// The header fields the walk needs. The sizes of the blocks are not stored as such; they are
// worked out from these parameters.
struct Header {
  bool filtered;
  std::uint8_t entry_size;
  std::uint8_t max_element_bits;
  std::uint8_t index_block_elements;
  std::uint8_t data_block_min_elements;
  std::uint8_t secondary_min_pointers;
  // Base-2 logarithm of the elements per page: 10 means pages of 1024.
  std::uint8_t page_bits;
  // Used as the exclusive upper bound of element indices: the walk stops there and later elements
  // are dropped.
  std::uint64_t element_count;
  std::uint64_t index_block_address;
};

struct SuperBlock {
  std::uint64_t data_blocks;
  std::uint64_t elements_per_block;
};

// Rounds down, 20 giving 4; both 0 and 1 give 0.
unsigned log2_floor(std::uint64_t v) {
  unsigned r = 0;
  while (v >>= 1) ++r;
  return r;
}

// Shared by all four block kinds. Only version 0 is accepted.
void check_prefix(std::span<const std::uint8_t> bytes, const char* signature, const char* signature_text,
                  const char* version_text) {
  // Must come first, since the checks below read bytes 0 to 4. The offset in the error counts from
  // the block's start, not the file's.
  if (bytes.size() < 5) throw Error::unexpected_eof(0, 5, bytes.size());
  if (std::memcmp(bytes.data(), signature, 4) != 0) {
    throw Error::text(ErrorKind::InvalidExtensibleArraySignature, signature_text);
  }
  if (bytes[4] != 0) throw Error::other(fmt::format(fmt::runtime(version_text), bytes[4]));
}

Header read_header(const storage::Storage& storage, std::uint64_t address, std::uint8_t so, std::uint8_t sl) {
  // Twelve single-byte fields, counting the signature, then six lengths, one address and a 4-byte
  // checksum: 72 bytes when so and sl are 8.
  const auto bytes = storage.read_range(address, 16 + std::uint64_t{so} + 6 * std::uint64_t{sl});
  check_prefix(bytes, "EAHD", error::text::kEaHeaderSignature, error::text::kEaHeaderVersion);
  io::Cursor cursor(bytes);
  cursor.skip(5);
  Header h;
  h.filtered = cursor.read_u8() == 1;
  h.entry_size = cursor.read_u8();
  h.max_element_bits = cursor.read_u8();
  h.index_block_elements = cursor.read_u8();
  h.data_block_min_elements = cursor.read_u8();
  h.secondary_min_pointers = cursor.read_u8();
  h.page_bits = cursor.read_u8();
  // These five lengths are not used, but must be read to bring the cursor to the element count.
  for (int i = 0; i < 5; ++i) cursor.read_length(sl);
  h.element_count = cursor.read_length(sl);
  h.index_block_address = cursor.read_offset(so);
  // The checksum covers everything before itself, so the position is taken before the stored value
  // is read.
  const std::size_t covered = cursor.position();
  const std::uint32_t stored = cursor.read_u32_le();
  const std::uint32_t computed = checksum::jenkins_lookup3(cursor.data().first(covered));
  if (stored != computed) throw Error::checksum_mismatch(stored, computed);
  // An entry must at least hold a chunk address, a zero block size would make every data block
  // empty, and indices are 64 bits wide.
  if (h.entry_size < so || h.data_block_min_elements == 0 || h.max_element_bits > 64) {
    throw Error::invalid_data(error::text::kEaEntrySize);
  }
  return h;
}

// Super block u has 2^(u/2) data blocks of 2^((u+1)/2) times the minimum size, both exponents
// rounded down. With a minimum of 16 that is 1x16, 1x32, 2x32, 2x64, 4x64 and so on.
std::vector<SuperBlock> super_blocks(const Header& h) {
  // 32 index bits and a minimum of 16 give 1 + 32 - 4 = 29 super blocks. The inner min keeps the
  // unsigned subtraction from wrapping when the minimum block exceeds the index range.
  const unsigned count = 1 + h.max_element_bits - std::min<unsigned>(h.max_element_bits, log2_floor(h.data_block_min_elements));
  std::vector<SuperBlock> out;
  for (unsigned u = 0; u < count && u < 128; ++u) {
    out.push_back({std::uint64_t{1} << std::min(u / 2, 63u),
                   (std::uint64_t{1} << std::min((u + 1) / 2, 63u)) * h.data_block_min_elements});
  }
  return out;
}

// Walks the array in index order. Stored and unwritten blocks alike advance next_index_, which is
// what gives each later element its right index.
class Reader {
 public:
  Reader(const storage::Storage& storage, const Header& h, std::uint8_t so)
      : storage_(storage), h_(h), so_(so), block_offset_bytes_((h.max_element_bits + 7u) / 8u) {}

  // Moves the result out and leaves next_index_ at the end, so it is good for one call per Reader.
  std::vector<ArrayElement> all_elements() {
    const auto blocks = super_blocks(h_);
    // The first super blocks have their data blocks addressed straight from the index block. With
    // 4 minimum pointers that is 2 * 2 = 4 super blocks, whose 1 + 1 + 2 + 2 data blocks match the
    // 2 * (4 - 1) = 6 addresses below.
    const std::size_t direct_super_blocks =
        std::min<std::size_t>(blocks.size(), h_.secondary_min_pointers == 0 ? 0 : 2 * log2_floor(h_.secondary_min_pointers));
    const std::size_t direct_data_blocks = h_.secondary_min_pointers == 0 ? 0 : 2 * (h_.secondary_min_pointers - 1u);
    const std::size_t secondary_blocks = blocks.size() - direct_super_blocks;
    // The leading 6 bytes are signature, version and client ID, followed by the header's address;
    // the final 4 are the checksum.
    const std::uint64_t size = 6 + so_ + std::uint64_t{h_.index_block_elements} * h_.entry_size +
                               (direct_data_blocks + secondary_blocks) * std::uint64_t{so_} + 4;
    const auto bytes = storage_.read_range(h_.index_block_address, size);
    check_prefix(bytes, "EAIB", error::text::kEaIndexSignature, error::text::kEaIndexVersion);
    io::Cursor cursor(bytes);
    cursor.skip(6);
    cursor.read_offset(so_);
    elements_ = chunk_index::read_array_elements(cursor, h_.index_block_elements, h_.filtered, so_, h_.entry_size,
                                                 error::text::kEaEntrySize, 0);
    next_index_ = h_.index_block_elements;
    std::vector<std::uint64_t> data_addresses, secondary_addresses;
    // The addresses follow the inline elements, data blocks first and then secondary blocks, so
    // these loops cannot be swapped.
    for (std::size_t i = 0; i < direct_data_blocks; ++i) data_addresses.push_back(cursor.read_offset(so_));
    for (std::size_t i = 0; i < secondary_blocks; ++i) secondary_addresses.push_back(cursor.read_offset(so_));

    std::size_t next_direct = 0;
    for (std::size_t s = 0; s < blocks.size() && !done(); ++s) {
      if (s < direct_super_blocks) {
        for (std::uint64_t d = 0; d < blocks[s].data_blocks && !done(); ++d) {
          const std::uint64_t address = next_direct < data_addresses.size() ? data_addresses[next_direct] : undefined();
          ++next_direct;
          data_block(address, blocks[s].elements_per_block, nullptr, 0);
        }
      } else {
        secondary_block(secondary_addresses[s - direct_super_blocks], blocks[s]);
      }
    }
    // Blocks are read whole, so the last one can run past the element count; its surplus entries
    // describe no chunk.
    std::erase_if(elements_, [&](const ArrayElement& e) { return e.index >= h_.element_count; });
    return std::move(elements_);
  }

 private:
  std::uint64_t undefined() const { return io::undefined_address(so_); }
  bool done() const { return next_index_ >= h_.element_count; }

  // Blocks never written describe no chunk; their elements are only counted.
  void add_undefined(std::uint64_t count) { next_index_ += count; }

  // The elements are numbered from next_index_, so it may only advance after the read.
  void add_read(io::Cursor& cursor, std::uint64_t count) {
    auto read = chunk_index::read_array_elements(cursor, static_cast<std::size_t>(count), h_.filtered, so_,
                                                 h_.entry_size, error::text::kEaEntrySize, next_index_);
    elements_.insert(elements_.end(), read.begin(), read.end());
    next_index_ += count;
  }

  // Zero means the block is not paged: with 1024 elements per page, 1024 elements give 0 and 2048
  // give 2.
  std::uint64_t pages_of(std::uint64_t elements) const {
    const std::uint64_t per_page = std::uint64_t{1} << std::min<unsigned>(h_.page_bits, 63);
    return elements > per_page ? elements / per_page : 0;
  }

  // One data block; `page_init` holds the bits of its pages when it is paged.
  void data_block(std::uint64_t address, std::uint64_t count, const std::uint8_t* page_init, std::uint64_t first_page) {
    // Nothing is read for an unwritten block, but its elements must still be counted or all later
    // indices would shift.
    if (address == undefined()) return add_undefined(count);
    const std::uint64_t pages = pages_of(count);
    const std::uint64_t prefix = 6 + so_ + block_offset_bytes_;
    // Exactly the block's bytes: its prefix, then its elements or its pages, each with a checksum.
    const std::uint64_t elements_bytes =
        chunk_index::checked_mul_usize(static_cast<std::size_t>(count), h_.entry_size, "extensible array block size");
    // Unpaged, the 4 is the one checksum at the end. Paged, it closes the prefix and each page
    // adds its own.
    const std::uint64_t size = prefix + 4 + elements_bytes + 4 * pages;
    const auto bytes = storage_.read_range(address, size);
    check_prefix(bytes, "EADB", error::text::kEaDataSignature, error::text::kEaDataVersion);
    io::Cursor cursor(bytes);
    cursor.skip(static_cast<std::size_t>(prefix));
    // Without pages the elements follow the prefix directly, and the checksum after them is left
    // unread.
    if (pages == 0) return add_read(cursor, count);
    cursor.skip(4);
    const std::uint64_t per_page = count / pages;
    for (std::uint64_t p = 0; p < pages; ++p) {
      // Page bits run on across the data blocks of a secondary block: with 4 pages each, page 2 of
      // block 3 is bit 14, tested as 0x02 in byte 1.
      const std::uint64_t bit = first_page + p;
      if (page_init && (page_init[bit / 8] & (0x80u >> (bit % 8)))) {  // most significant bit first
        add_read(cursor, per_page);
      } else {
        // An unwritten page still takes up its space in the block, so the cursor has to pass over
        // it.
        cursor.skip(static_cast<std::size_t>(per_page * h_.entry_size));
        add_undefined(per_page);
      }
      cursor.skip(4);
    }
  }

  void secondary_block(std::uint64_t address, const SuperBlock& block) {
    // Skips the whole super block at once, counting the elements of all its data blocks.
    if (address == undefined()) return add_undefined(block.data_blocks * block.elements_per_block);
    const std::uint64_t pages = pages_of(block.elements_per_block);
    const std::uint64_t bitmap = (block.data_blocks * pages + 7) / 8;
    const std::uint64_t size = 6 + so_ + block_offset_bytes_ + (pages ? bitmap : 0) + block.data_blocks * so_ + 4;
    const auto bytes = storage_.read_range(address, size);
    check_prefix(bytes, "EASB", error::text::kEaSecondarySignature, error::text::kEaSecondaryVersion);
    io::Cursor cursor(bytes);
    cursor.skip(6 + so_ + block_offset_bytes_);
    const std::uint8_t* page_init = pages ? cursor.read_bytes(static_cast<std::size_t>(bitmap)).data() : nullptr;
    std::vector<std::uint64_t> data;
    for (std::uint64_t d = 0; d < block.data_blocks; ++d) data.push_back(cursor.read_offset(so_));
    for (std::uint64_t d = 0; d < data.size() && !done(); ++d) {
      data_block(data[d], block.elements_per_block, page_init, d * pages);
    }
  }

  const storage::Storage& storage_;
  // Held by reference, like the storage, so both must outlive the Reader.
  const Header& h_;
  std::uint8_t so_;
  // Width of the block offset in data and secondary blocks: the index bits rounded up to bytes, so
  // 32 bits take 4 and 33 take 5.
  std::size_t block_offset_bytes_;
  std::uint64_t next_index_ = 0;
  std::vector<ArrayElement> elements_;
};

}  // namespace

std::vector<chunk_index::ChunkEntry> collect_extensible_array_chunk_entries_storage(
    const storage::Storage& storage, std::uint64_t index_address, std::uint8_t so, std::uint8_t sl,
    std::span<const std::uint64_t> dataset_dims, std::span<const std::uint32_t> chunk_dims,
    const std::optional<chunk_index::ChunkBounds>& bounds, std::span<const std::uint64_t> grid_dims,
    std::size_t leading_axis) {
  const Header h = read_header(storage, index_address, so, sl);
  // An undefined index block address means no element has been stored, so the result is empty and
  // not an error.
  if (h.index_block_address == io::undefined_address(so)) return {};
  Reader reader(storage, h, so);
  return chunk_index::entries_from_elements(reader.all_elements(), so, dataset_dims, grid_dims, chunk_dims, bounds,
                                            leading_axis);
}

}  // namespace stratafile::extensible_array
