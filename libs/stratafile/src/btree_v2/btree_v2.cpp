/*
 * Decodes version 2 B-trees: the header comes first, because its record type, record size, node
 * size and depth are needed to read the nodes. The walk then goes down from the root and returns
 * the records in tree order, each internal record between the children on its two sides. A node's
 * checksum is verified before its records are kept or its children followed. Chunk offsets are
 * turned from chunk units into element units as they are read, and the bounds test divides them
 * back.
 */
#include "stratafile/btree_v2.hpp"

#include <cstring>
#include <unordered_set>

#include <fmt/format.h>

#include "error/texts.hpp"
#include "stratafile/checksum.hpp"
#include "stratafile/error.hpp"

namespace stratafile::btree_v2 {
namespace {

constexpr std::uint32_t kNodePrefix = 10;  // signature, version, type, checksum

// Bytes needed to encode n, as the format sizes its record counts.
std::size_t encoded_size(std::uint64_t n) {
  std::size_t bits = 0;
  while (n >> bits && bits < 64) ++bits;
  // Zero and 255 need one byte, while 256 has 9 significant bits and gives 8 / 8 + 1 = 2.
  return (bits == 0 ? 0 : bits - 1) / 8 + 1;
}

// The widths of a child pointer's two counts at each depth, from the tree's geometry.
struct Geometry {
  // Worked out from leaves, which carry no child pointers and so hold the most records; the same
  // width then serves at every depth.
  std::size_t max_nrec_size = 1;
  std::vector<std::size_t> cum_max_nrec_size;  // by depth

  Geometry(const BTreeV2Header& h, std::uint8_t so) {
    // Entry 0 stays 0 because a pointer to a leaf has no subtree total.
    cum_max_nrec_size.assign(h.depth + 1u, 0);
    // Leaves the default widths when no record can fit, and keeps the divisions below from
    // dividing by zero and the subtraction from wrapping.
    if (h.record_size == 0 || h.node_size < kNodePrefix + 1) return;
    std::uint64_t max_nrec = (h.node_size - kNodePrefix) / h.record_size;
    std::uint64_t cum_max_nrec = max_nrec;
    max_nrec_size = encoded_size(max_nrec);
    for (std::size_t d = 1; d <= h.depth; ++d) {
      // A pointer to a node at depth d - 1 holds its address, its record count and, above the
      // leaves, the total for its subtree.
      const std::uint64_t pointer = so + max_nrec_size + cum_max_nrec_size[d - 1];
      // For node_size 512, record_size 24 and so 8, a leaf holds 502 / 24 = 20 records; at depth 1
      // a pointer takes 9 bytes, so 502 / 33 = 15 records fit.
      max_nrec = (h.node_size - kNodePrefix) / (h.record_size + pointer);
      // A node of m records has m + 1 children: 16 * 20 + 15 = 335 in the same example, so the
      // total at depth 1 takes 2 bytes.
      cum_max_nrec = (max_nrec + 1) * cum_max_nrec + max_nrec;
      cum_max_nrec_size[d] = encoded_size(cum_max_nrec);
    }
  }
};

struct Walk {
  const storage::Storage& storage;
  // The storage, header and bounds are references and must outlive the walk.
  const BTreeV2Header& header;
  std::uint8_t so, sl;
  std::span<const std::uint32_t> chunk_dims;
  const std::optional<ChunkBoundsRef>& bounds;
  Geometry geometry;
  std::vector<BTreeV2Record> out;
  std::unordered_set<std::uint64_t> seen;

  // Every node is read once: a child pointer back to a node already read is damage.
  void visit(std::uint64_t address) {
    if (!seen.insert(address).second) {
      throw Error::invalid_data(fmt::format(fmt::runtime(error::text::kBTreeV2Revisit), address));
    }
  }

  void check_node_prefix(io::Cursor& cursor, const char* signature, const char* context, const char* type_text) {
    if (std::memcmp(cursor.read_bytes(4).data(), signature, 4) != 0) {
      throw Error::text(ErrorKind::InvalidBTreeV2Signature, context);
    }
    const std::uint8_t version = cursor.read_u8();
    if (version != 0) throw Error::number(ErrorKind::UnsupportedBTreeVersion, version);
    const std::uint8_t type = cursor.read_u8();
    // Records are decoded by the header's type, so a node of another type would be misread. The
    // message in type_text takes the expected type first, then the one found.
    if (type != header.record_type) {
      throw Error::invalid_data(fmt::format(fmt::runtime(type_text), header.record_type, type));
    }
  }

  BTreeV2Record read_record(io::Cursor& cursor) {
    BTreeV2Record record = parse_record(cursor, header.record_type, header.record_size, so, sl, chunk_dims.size());
    scale_offsets(record);
    return record;
  }

  // Chunk records store positions counted in chunks: a stored 3 with a chunk dimension of 10
  // becomes 30. Other record kinds pass through unchanged.
  void scale_offsets(BTreeV2Record& record) const {
    std::vector<std::uint64_t>* offsets = nullptr;
    if (auto* c = std::get_if<Chunk>(&record)) offsets = &c->offsets;
    if (auto* f = std::get_if<FilteredChunk>(&record)) offsets = &f->offsets;
    if (!offsets) return;
    // Each offset needs a chunk dimension to multiply by, so a surplus is refused before the loop
    // indexes past chunk_dims.
    if (offsets->size() > chunk_dims.size()) throw Error::invalid_data(error::text::kBTreeV2ChunkRecord);
    for (std::size_t i = 0; i < offsets->size(); ++i) (*offsets)[i] *= chunk_dims[i];
  }

  // The checksum directly follows the last used byte, not the end of the node. The cursor must
  // therefore have started at the node's first byte and have consumed exactly its records and
  // pointers.
  void verify_checksum(io::Cursor& cursor) {
    const std::size_t covered = cursor.position();
    const std::uint32_t stored = cursor.read_u32_le();
    const std::uint32_t computed = checksum::jenkins_lookup3(cursor.data().first(covered));
    if (stored != computed) throw Error::checksum_mismatch(stored, computed);
  }

  void keep(BTreeV2Record record) {
    if (record_matches_chunk_bounds(record, chunk_dims, bounds)) out.push_back(std::move(record));
  }

  // The node does not state its own record count; the caller passes the one from the parent's
  // pointer or the header, and a wrong count would put the checksum in the wrong place.
  void leaf(std::uint64_t address, std::uint64_t count) {
    visit(address);
    const auto bytes = storage.read_range(address, header.node_size);
    io::Cursor cursor(bytes);
    check_node_prefix(cursor, "BTLF", error::text::kSignatureLeaf, error::text::kBTreeV2LeafType);
    std::vector<BTreeV2Record> records;
    for (std::uint64_t i = 0; i < count; ++i) records.push_back(read_record(cursor));
    verify_checksum(cursor);
    // Nothing reaches the output until the checksum over all the records has matched.
    for (auto& r : records) keep(std::move(r));
  }

  void internal(std::uint64_t address, std::uint64_t count, std::size_t depth) {
    visit(address);
    const auto bytes = storage.read_range(address, header.node_size);
    io::Cursor cursor(bytes);
    check_node_prefix(cursor, "BTIN", error::text::kSignatureInternal, error::text::kBTreeV2InternalType);
    std::vector<BTreeV2Record> records;
    for (std::uint64_t i = 0; i < count; ++i) records.push_back(read_record(cursor));
    std::vector<std::pair<std::uint64_t, std::uint64_t>> children;
    // There is one child more than there are records, hence the inclusive limit.
    for (std::uint64_t i = 0; i <= count; ++i) {
      const std::uint64_t child = cursor.read_offset(so);
      const std::uint64_t child_count = cursor.read_uvar(geometry.max_nrec_size);
      // The subtree total is not needed, but its bytes must be passed to reach the next pointer;
      // pointers to leaves lack it.
      if (depth > 1) cursor.skip(geometry.cum_max_nrec_size[depth - 1]);
      children.emplace_back(child, child_count);
    }
    verify_checksum(cursor);
    for (std::size_t i = 0; i < children.size(); ++i) {
      const auto [child, child_count] = children[i];
      // An undefined child is passed over, yet the record after it is still kept.
      if (child != io::undefined_address(so)) {
        // The depth comes from the header and falls by one per level, so it decides which
        // signature the child must carry.
        if (depth == 1) {
          leaf(child, child_count);
        } else {
          internal(child, child_count, depth - 1);
        }
      }
      // Keeping record i right after child i preserves the tree's order; the last child has no
      // record after it.
      if (i < records.size()) keep(std::move(records[i]));
    }
  }
};

std::vector<std::uint8_t> copy(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// Returns the offsets as stored, in chunk units; scale_offsets does the multiplication later.
std::vector<std::uint64_t> read_scaled(io::Cursor& cursor, std::size_t count) {
  std::vector<std::uint64_t> offsets;
  for (std::size_t i = 0; i < count; ++i) offsets.push_back(cursor.read_u64_le());
  return offsets;
}

}  // namespace

BTreeV2Header BTreeV2Header::parse_at_storage(const storage::Storage& storage, std::uint64_t address, std::uint8_t so,
                                              std::uint8_t sl) {
  // The fixed part is 16 bytes before the root address, 2 for the root's record count and 4 for
  // the checksum.
  const auto bytes = storage.read_range(address, 22 + std::uint64_t{so} + sl);
  io::Cursor cursor(bytes);
  return parse(cursor, so, sl);
}

BTreeV2Header BTreeV2Header::parse(io::Cursor& cursor, std::uint8_t so, std::uint8_t sl) {
  // The header may begin anywhere in the cursor's data, so the checksum is taken from here and not
  // from the start of the data.
  const std::size_t start = cursor.position();
  if (std::memcmp(cursor.read_bytes(4).data(), "BTHD", 4) != 0) {
    throw Error::text(ErrorKind::InvalidBTreeV2Signature, error::text::kSignatureHeader);
  }
  const std::uint8_t version = cursor.read_u8();
  if (version != 0) throw Error::number(ErrorKind::UnsupportedBTreeVersion, version);
  BTreeV2Header h;
  h.record_type = cursor.read_u8();
  h.node_size = cursor.read_u32_le();
  h.record_size = cursor.read_u16_le();
  h.depth = cursor.read_u16_le();
  h.split_percent = cursor.read_u8();
  h.merge_percent = cursor.read_u8();
  h.root_address = cursor.read_offset(so);
  h.root_record_count = cursor.read_u16_le();
  h.total_records = cursor.read_length(sl);
  const std::size_t covered = cursor.position() - start;
  const std::uint32_t stored = cursor.read_u32_le();
  const std::uint32_t computed = checksum::jenkins_lookup3(cursor.data().subspan(start, covered));
  if (stored != computed) throw Error::checksum_mismatch(stored, computed);
  return h;
}

BTreeV2Record parse_record(io::Cursor& cursor, std::uint8_t type, std::uint16_t record_size, std::uint8_t so,
                           std::uint8_t sl, std::size_t rank) {
  (void)sl;
  // Remembered so that the end of the function can skip whatever the decoded fields leave of
  // record_size.
  const std::size_t start = cursor.position();
  // The heap id fills what the fixed fields leave: a type 8 record of 17 bytes has 17 - 9 = 8. A
  // record shorter than its fixed part gives 0 rather than a wrapped length.
  const auto heap_id_length = [&](std::size_t fixed) -> std::size_t {
    return record_size < fixed ? 0 : record_size - fixed;
  };
  BTreeV2Record record;
  switch (type) {
    case 5: {
      LinkNameHash r;
      r.name_hash = cursor.read_u32_le();
      r.heap_id = copy(cursor.read_bytes(heap_id_length(4)));
      record = std::move(r);
      break;
    }
    case 6: {
      LinkCreationOrder r;
      r.creation_order = cursor.read_u64_le();
      r.heap_id = copy(cursor.read_bytes(heap_id_length(8)));
      record = std::move(r);
      break;
    }
    case 8: {
      AttributeNameHash r;
      r.heap_id = copy(cursor.read_bytes(heap_id_length(9)));
      r.message_flags = cursor.read_u8();
      r.creation_order = cursor.read_u32_le();
      r.name_hash = cursor.read_u32_le();
      record = std::move(r);
      break;
    }
    case 9: {
      AttributeCreationOrder r;
      r.heap_id = copy(cursor.read_bytes(heap_id_length(5)));
      // This byte lies between the id and the creation order; it is read past and not kept.
      cursor.read_u8();
      r.creation_order = cursor.read_u32_le();
      record = std::move(r);
      break;
    }
    case 10: {
      Chunk r;
      r.address = cursor.read_offset(so);
      // The number of dimensions follows from the record size: 24 bytes with an 8-byte address
      // leave two offsets.
      r.offsets = read_scaled(cursor, record_size < so ? 0 : (record_size - so) / 8);
      record = std::move(r);
      break;
    }
    case 11: {
      // The chunk-size field fills what the address, mask and offsets leave of the record.
      FilteredChunk r;
      r.address = cursor.read_offset(so);
      const std::size_t fixed = so + 4 + 8 * rank;
      // The size field must be 1 to 8 bytes wide. With so 8 and rank 2 the fixed part is 8 + 4 +
      // 16 = 28, so a 30-byte record has a 2-byte size.
      if (rank == 0 || record_size <= fixed || record_size - fixed > 8) {
        throw Error::invalid_data(error::text::kBTreeV2ChunkRecord);
      }
      r.chunk_size = cursor.read_uvar(record_size - fixed);
      r.filter_mask = cursor.read_u32_le();
      r.offsets = read_scaled(cursor, rank);
      record = std::move(r);
      break;
    }
    default:
      // An unlisted type is kept as its whole record, so there is no remainder to skip.
      return Raw{type, copy(cursor.read_bytes(record_size))};
  }
  const std::size_t used = cursor.position() - start;
  // Moves to the next record's start even when the fields did not fill this one.
  if (used < record_size) cursor.skip(record_size - used);
  return record;
}

bool record_matches_chunk_bounds(const BTreeV2Record& record, std::span<const std::uint32_t> chunk_dims,
                                 const std::optional<ChunkBoundsRef>& bounds) {
  if (!bounds) return true;
  const std::vector<std::uint64_t>* offsets = nullptr;
  if (const auto* c = std::get_if<Chunk>(&record)) offsets = &c->offsets;
  if (const auto* f = std::get_if<FilteredChunk>(&record)) offsets = &f->offsets;
  // Records without chunk offsets have nothing to compare and pass any bounds.
  if (!offsets) return true;
  for (std::size_t i = 0; i < offsets->size(); ++i) {
    // A dimension missing from chunk_dims or the bounds rejects the record, unlike the version 1
    // test, which ignores it.
    if (i >= chunk_dims.size() || i >= bounds->lower.size() || i >= bounds->upper.size() || chunk_dims[i] == 0) {
      return false;
    }
    // The offsets were scaled on reading, so 30 with a chunk dimension of 10 is chunk 3 again;
    // both bounds are inclusive.
    const std::uint64_t coordinate = (*offsets)[i] / chunk_dims[i];
    if (coordinate < bounds->lower[i] || coordinate > bounds->upper[i]) return false;
  }
  return true;
}

std::vector<BTreeV2Record> collect_btree_v2_records_storage(const storage::Storage& storage,
                                                            const BTreeV2Header& header, std::uint8_t so,
                                                            std::uint8_t sl, std::span<const std::uint32_t> chunk_dims,
                                                            const std::optional<ChunkBoundsRef>& chunk_bounds) {
  // An empty tree returns before any node is read.
  if (header.root_address == io::undefined_address(so) || header.total_records == 0 || header.root_record_count == 0) {
    return {};
  }
  Walk walk{storage, header, so, sl, chunk_dims, chunk_bounds, Geometry(header, so), {}, {}};
  // At depth 0 the root is itself a leaf.
  if (header.depth == 0) {
    walk.leaf(header.root_address, header.root_record_count);
  } else {
    walk.internal(header.root_address, header.root_record_count, header.depth);
  }
  return std::move(walk.out);
}

}  // namespace stratafile::btree_v2
