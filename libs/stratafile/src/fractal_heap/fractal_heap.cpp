// Fractal heap headers and managed objects, found through the doubling table.
#include "stratafile/fractal_heap.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "error/texts.hpp"
#include "stratafile/checksum.hpp"
#include "stratafile/error.hpp"

namespace stratafile::fractal_heap {
namespace {

// Reads the header of a fractal heap and fetches managed objects by heap ID. An ID gives an offset
// in the heap's own address space and a length. Blocks cover that space in doubling-table order,
// so the lookup walks the table from the root, descending through indirect blocks until it reaches
// the direct block that covers the offset, then reads the object from there. The table's geometry
// comes from the parsed header, so a heap has to be parsed before objects are looked up.
constexpr std::uint64_t kHeaderReadBytes = 256;
// Child addresses come from the file, so recursion needs a bound of its own: a deeper chain fails
// as invalid data instead of exhausting the stack.
constexpr int kMaxIndirectDepth = 64;

// Used for both parts of a heap ID, whose widths vary; bytes past the eighth are ignored.
std::uint64_t read_le(std::span<const std::uint8_t> bytes) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < bytes.size() && i < 8; ++i) v |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
  return v;
}

// Bytes of a heap offset: enough for max_heap_size bits.
std::size_t offset_bytes(std::uint16_t max_heap_size) { return (max_heap_size + 7u) / 8u; }

// Size of the blocks of row r of the doubling table (rows 0 and 1 both hold the starting size).
std::uint64_t row_block_size(std::uint64_t starting, std::uint64_t row) {
  // A starting size of 512 gives rows of 512, 512, 1024, 2048 and so on. A size that would not fit
  // in 64 bits becomes the largest value instead of wrapping to a small one.
  if (row <= 1) return starting;
  const std::uint64_t shift = row - 1;
  if (shift >= 64 || starting > (~std::uint64_t{0} >> shift)) return ~std::uint64_t{0};
  return starting << shift;
}

// Rows of an indirect block that covers `block_size` bytes.
std::uint16_t rows_for(const FractalHeap& heap, std::uint64_t block_size) {
  // Counts the rows whose blocks together fill block_size. With starting size 512 and width 4, a
  // block of 8192 bytes has 3 rows: 4 * 512 + 4 * 512 + 4 * 1024 = 8192. The bound of 63 also ends
  // the loop when the row span is 0.
  std::uint64_t k = 0;
  const std::uint64_t row_span = heap.starting_block_size * heap.table_width;
  while (k < 1000 && k < 63 && (row_span << k) <= block_size) ++k;
  return static_cast<std::uint16_t>(k >= 1000 ? 1001 : k);
}

}  // namespace

FractalHeap FractalHeap::parse_at_storage(const storage::Storage& storage, std::uint64_t address, std::uint8_t so,
                                          std::uint8_t sl) {
  const std::uint64_t len = storage.len();
  // The header's length depends on so and sl, so a fixed amount is read: 8-byte widths need 146
  // bytes. The read is cut at the end of the storage, so a header close to it still loads.
  const std::uint64_t want = address < len ? std::min(kHeaderReadBytes, len - address) : 0;
  const auto bytes = storage.read_range(address, want);
  io::Cursor cursor(bytes);
  return parse(cursor, so, sl);
}

// The fields have no tags, so their meaning rests on the order of these reads; a wrong width or a
// missing read shifts the ones after it.
FractalHeap FractalHeap::parse(io::Cursor& cursor, std::uint8_t so, std::uint8_t sl) {
  const std::size_t start = cursor.position();
  if (std::memcmp(cursor.read_bytes(4).data(), "FRHP", 4) != 0) {
    throw Error::simple(ErrorKind::InvalidFractalHeapSignature);
  }
  const std::uint8_t version = cursor.read_u8();
  if (version != 0) throw Error::number(ErrorKind::UnsupportedFractalHeapVersion, version);
  FractalHeap h;
  h.heap_id_length = cursor.read_u16_le();
  h.io_filters_length = cursor.read_u16_le();
  cursor.read_u8();  // flags
  h.max_managed_object_size = cursor.read_u32_le();
  h.next_huge_object_id = cursor.read_length(sl);
  h.huge_object_btree_address = cursor.read_offset(so);
  h.free_space = cursor.read_length(sl);
  h.free_space_manager_address = cursor.read_offset(so);
  h.managed_space = cursor.read_length(sl);
  h.allocated_managed_space = cursor.read_length(sl);
  h.direct_block_iterator_offset = cursor.read_length(sl);
  h.managed_object_count = cursor.read_length(sl);
  h.huge_object_size = cursor.read_length(sl);
  h.huge_object_count = cursor.read_length(sl);
  h.tiny_object_size = cursor.read_length(sl);
  h.tiny_object_count = cursor.read_length(sl);
  h.table_width = cursor.read_u16_le();
  h.starting_block_size = cursor.read_length(sl);
  h.max_direct_block_size = cursor.read_length(sl);
  h.max_heap_size = cursor.read_u16_le();
  h.starting_root_rows = cursor.read_u16_le();
  h.root_block_address = cursor.read_offset(so);
  h.current_root_rows = cursor.read_u16_le();
  // Filtered heaps keep their blocks compressed; reading them unfiltered would
  // give wrong objects, so they are refused here.
  if (h.io_filters_length != 0) throw Error::other(error::text::kFractalHeapFiltered);
  // Measured from start, because the caller's cursor need not begin at the header. It must be
  // taken before the stored checksum is read, which the sum does not cover.
  const std::size_t covered = cursor.position() - start;
  const std::uint32_t stored = cursor.read_u32_le();
  const std::uint32_t computed = checksum::jenkins_lookup3(cursor.data().subspan(start, covered));
  if (stored != computed) throw Error::checksum_mismatch(stored, computed);
  return h;
}

// The ID is one byte of flags, the heap offset, then the length in the remaining bytes. With
// max_heap_size 32 the offset takes 4 bytes, so a 7-byte ID leaves 2 for the length. Only type 0,
// a managed object, is read here.
std::vector<std::uint8_t> FractalHeap::get_managed_object_storage(std::span<const std::uint8_t> heap_id,
                                                                  const storage::Storage& storage,
                                                                  std::uint8_t so) const {
  if (heap_id.empty()) throw Error::invalid_data(error::text::kFractalHeapEmptyId);
  // Bits 4 and 5 hold the type, so a first byte of 0x10 means type 1.
  const unsigned type = (heap_id[0] >> 4) & 0x03;
  if (type == 1) throw Error::other(error::text::kFractalHeapHuge);
  if (type == 2) throw Error::other(error::text::kFractalHeapTiny);
  if (type == 3) throw Error::invalid_data(fmt::format(fmt::runtime(error::text::kFractalHeapIdType), type));
  const std::size_t n = offset_bytes(max_heap_size);
  // At least one byte must remain after the offset, or there would be no length to read.
  if (heap_id.size() - 1 <= n) {
    throw Error::invalid_data(fmt::format(fmt::runtime(error::text::kFractalHeapIdShort), n, heap_id.size() - 1));
  }
  const std::uint64_t heap_offset = read_le(heap_id.subspan(1, n));
  const std::uint64_t length = read_le(heap_id.subspan(1 + n));
  if (length == 0) return {};
  if (root_block_address == io::undefined_address(so)) throw Error::simple(ErrorKind::UndefinedAddress);
  // With no root rows the root is itself a direct block that starts at heap offset 0, and no table
  // is walked.
  DirectBlockLocation block{root_block_address, 0, 0};
  if (current_root_rows != 0) {
    block = find_direct_block_via_indirect_storage(root_block_address, heap_offset, storage, so, current_root_rows);
  }
  // Cannot wrap, as the block found starts at or before heap_offset. The distance is added to the
  // block's address as it is, so heap offsets count from the very start of a block, its header
  // included.
  const std::uint64_t delta = heap_offset - block.block_offset;
  if (block.block_address > ~std::uint64_t{0} - delta) {
    throw Error::number(ErrorKind::OffsetOutOfBounds, block.block_address);
  }
  const auto bytes = storage.read_range(block.block_address + delta, length);
  return {bytes.begin(), bytes.end()};
}

// Returns the direct block that covers heap_offset, which is relative to this indirect block. With
// starting size 512 and width 4, offset 5000 passes rows 0 and 1 (0 to 4095) and falls in the
// first block of row 2, which covers 4096 to 5119; its address is entry 2 * 4 + 0 = 8.
DirectBlockLocation FractalHeap::find_direct_block_via_indirect_storage(std::uint64_t address,
                                                                        std::uint64_t heap_offset,
                                                                        const storage::Storage& storage,
                                                                        std::uint8_t so, std::uint16_t rows,
                                                                        int depth) const {
  if (depth > kMaxIndirectDepth) {
    throw Error::invalid_data(fmt::format(fmt::runtime(error::text::kFractalHeapTooDeep), kMaxIndirectDepth));
  }
  const auto signature = storage.read_range(address, 4);
  if (std::memcmp(signature.data(), "FHIB", 4) != 0) {
    const std::vector<unsigned> shown(signature.begin(), signature.end());
    throw Error::invalid_data(
        fmt::format(fmt::runtime(error::text::kFractalHeapFhib), address, fmt::format("{}", shown)));
  }
  // Skips the signature and version (5 bytes), an address and this block's own heap offset.
  const std::uint64_t entries_start = address + 5 + so + offset_bytes(max_heap_size);
  std::uint64_t block_offset = 0;
  for (std::uint64_t r = 0; r < rows; ++r) {
    const std::uint64_t size = row_block_size(starting_block_size, r);
    for (std::uint64_t column = 0; column < table_width; ++column) {
      // The first test keeps the unsigned subtraction from wrapping.
      if (heap_offset >= block_offset && heap_offset - block_offset < size) {
        const auto entry = storage.read_range(entries_start + (r * table_width + column) * so, so);
        io::Cursor cursor(entry);
        const std::uint64_t child = cursor.read_offset(so);
        // A block that was never allocated has no address to follow, so an offset inside it is an
        // error.
        if (child == io::undefined_address(so)) throw Error::simple(ErrorKind::UndefinedAddress);
        // Row size alone tells the kinds apart: blocks up to the largest direct size hold objects,
        // larger ones are indirect blocks with a table of their own.
        if (size <= max_direct_block_size) return {child, block_offset, size};
        DirectBlockLocation inner = find_direct_block_via_indirect_storage(
            child, heap_offset - block_offset, storage, so, rows_for(*this, size), depth + 1);
        // The inner search counts from the child's start, so each level adds its own offset on the
        // way back. If the child starts at 65536 and finds a block at 1024, the result is 66560.
        inner.block_offset += block_offset;
        return inner;
      }
      // Keeps block_offset from wrapping to a low value that could match the wrong block.
      if (block_offset > ~std::uint64_t{0} - size) break;
      block_offset += size;
    }
  }
  throw Error::invalid_data(fmt::format(fmt::runtime(error::text::kFractalHeapNotFound), heap_offset));
}

}  // namespace stratafile::fractal_heap
