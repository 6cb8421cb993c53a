/*
 * Decodes the data layout message of versions 1 to 5 into compact, contiguous or chunked storage.
 * Versions 1 and 2 share one reader; later versions begin with the layout class and differ in
 * their chunked form. A version 4 chunked body may be read twice, the second time with dimension
 * widths one byte larger, when the first attempt fails in a way that points to a short width.
 */
#include <cstring>

#include "stratafile/error.hpp"
#include "stratafile/messages.hpp"

namespace stratafile::messages::layout {
namespace {

// Compared with the start of an InvalidData error's text. If that text were reworded,
// worth_retrying would return false and the second attempt would not happen.
constexpr std::string_view kUvarSizePrefix = "unsupported variable integer size:";

Compact read_compact(io::Cursor& cursor, std::size_t data_size) {
  const auto bytes = cursor.read_bytes(data_size);
  return Compact{std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

// Versions 1-3 end the chunk dimensions with the element size.
Chunked split_element_size(std::vector<std::uint32_t> dims, std::uint64_t address) {
  Chunked c;
  c.index_address = address;
  if (!dims.empty()) {
    // Dimensions 100, 50 and 8 become chunk_dims 100, 50 and an element_size of 8.
    c.element_size = dims.back();
    dims.pop_back();
  }
  c.chunk_dims = std::move(dims);
  return c;
}

DataLayout parse_v1_v2(io::Cursor& cursor, std::uint8_t so) {
  const std::uint8_t rank = cursor.read_u8();
  const std::uint8_t layout_class = cursor.read_u8();
  cursor.skip(5);
  if (layout_class > 2) throw Error::number(ErrorKind::UnsupportedLayoutClass, layout_class);
  // Compact data sits in the message itself, so class 0 stores no address and reading one would
  // shift the dimensions.
  const std::uint64_t address = layout_class == 0 ? 0 : cursor.read_offset(so);
  std::vector<std::uint32_t> dims;
  for (std::uint8_t i = 0; i < rank; ++i) dims.push_back(cursor.read_u32_le());
  // The dimensions must be read even though compact storage drops them, since the data size comes
  // after them.
  if (layout_class == 0) return {read_compact(cursor, cursor.read_u32_le())};
  if (layout_class == 1) {
    // These versions store no byte size for contiguous data, so it is the product of the
    // dimensions: 10, 20 and 4 give 800. Rank 0 gives 0 and not the empty product 1.
    std::uint64_t size = rank == 0 ? 0 : 1;
    for (auto d : dims) size *= d;
    return {Contiguous{address, size}};
  }
  return {split_element_size(std::move(dims), address)};
}

DataLayout parse_v3_chunked(io::Cursor& cursor, std::uint8_t so) {
  const std::uint8_t rank = cursor.read_u8();
  const std::uint64_t address = cursor.read_offset(so);
  std::vector<std::uint32_t> dims;
  for (std::uint8_t i = 0; i < rank; ++i) dims.push_back(cursor.read_u32_le());
  return {split_element_size(std::move(dims), address)};
}

// Reads the fields that depend on the index type. The index address follows them directly, so the
// bytes skipped for types 3, 4 and 5 must match what is stored even though the values are not
// kept.
ChunkIndexing read_indexing(io::Cursor& cursor, std::uint8_t flags, std::uint8_t sl) {
  const std::uint8_t type = cursor.read_u8();
  switch (type) {
    case 1: {
      SingleChunk s;
      // A size and filter mask are present only with this flag; without it the address comes next.
      if (flags & 0x02) {
        s.filtered_size = cursor.read_length(sl);
        s.filter_mask = cursor.read_u32_le();
      }
      return s;
    }
    case 2: return Implicit{};
    case 3: cursor.skip(1); return FixedArray{};
    case 4: cursor.skip(5); return ExtensibleArray{};
    case 5: cursor.skip(6); return BTreeV2{};
    default: throw Error::number(ErrorKind::UnsupportedChunkIndexType, type);
  }
}

// The first attempt at a version-4 body fails in one of these ways when the
// writer stored its dimension widths one byte short.
bool worth_retrying(const Error& e) {
  if (e.kind() == ErrorKind::InvalidData) return e.text().rfind(kUvarSizePrefix, 0) == 0;
  return e.kind() == ErrorKind::UnsupportedChunkIndexType || e.kind() == ErrorKind::UnexpectedEof;
}

DataLayout parse_v3_to_v5(io::Cursor& cursor, std::uint8_t version, std::uint8_t so, std::uint8_t sl) {
  const std::uint8_t layout_class = cursor.read_u8();
  switch (layout_class) {
    case 0: return {read_compact(cursor, cursor.read_u16_le())};
    case 1: {
      Contiguous c;
      c.address = cursor.read_offset(so);
      c.size = cursor.read_length(sl);
      return {c};
    }
    case 2: {
      if (version == 3) return parse_v3_chunked(cursor, so);
      // Remembered before the first attempt, which leaves the cursor wherever it failed.
      const std::size_t body = cursor.position();
      try {
        return parse_v4_v5_chunked(cursor, so, sl, version, 0);
      } catch (const Error& e) {
        // Version 5 errors, and version 4 errors of other kinds, go to the caller unchanged. An
        // error from the second attempt is not caught either.
        if (version != 4 || !worth_retrying(e)) throw;
      }
      cursor.set_position(body);
      return parse_v4_v5_chunked(cursor, so, sl, version, 1);
    }
    default: throw Error::number(ErrorKind::UnsupportedLayoutClass, layout_class);
  }
}

}  // namespace

DataLayout parse_v4_v5_chunked(io::Cursor& cursor, std::uint8_t so, std::uint8_t sl, std::uint8_t version,
                               std::uint8_t width_adjust) {
  (void)version;
  const std::uint8_t flags = cursor.read_u8();
  const std::uint8_t rank = cursor.read_u8();
  // A stored width of 1 with an adjustment of 1 reads each dimension from 2 bytes.
  const std::size_t width = static_cast<std::size_t>(cursor.read_u8()) + width_adjust;
  Chunked c;
  // Unlike versions 1 to 3, each stored dimension stays in chunk_dims and no element size is split
  // off.
  for (std::uint8_t i = 0; i < rank; ++i) c.chunk_dims.push_back(static_cast<std::uint32_t>(cursor.read_uvar(width)));
  c.indexing = read_indexing(cursor, flags, sl);
  c.index_address = cursor.read_offset(so);
  return {std::move(c)};
}

DataLayout parse(io::Cursor& cursor, std::uint8_t so, std::uint8_t sl, std::size_t size) {
  const std::size_t start = cursor.position();
  const std::uint8_t version = cursor.read_u8();
  if (version < 1 || version > 5) throw Error::number(ErrorKind::UnsupportedLayoutVersion, version);
  DataLayout layout = version <= 2 ? parse_v1_v2(cursor, so) : parse_v3_to_v5(cursor, version, so, sl);
  skip_to_end(cursor, start, size);
  return layout;
}

}  // namespace stratafile::messages::layout
