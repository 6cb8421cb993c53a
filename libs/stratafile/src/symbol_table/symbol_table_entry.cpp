/*
 * Decodes the entries of old-style HDF5 groups and the SNOD nodes that hold them. A node checks
 * its signature and version, then has SymbolTableEntry::parse read each counted entry from the
 * same cursor, so an entry must consume its full size for the next one to start right.
 */
#include <algorithm>

#include "stratafile/symbol_table.hpp"

namespace stratafile::symbol_table {

SymbolTableEntry SymbolTableEntry::parse(io::Cursor& cursor, std::uint8_t size_of_offsets) {
  SymbolTableEntry e;
  e.link_name_offset = cursor.read_offset(size_of_offsets);
  e.object_header_address = cursor.read_offset(size_of_offsets);
  e.cache_type = cursor.read_u32_le();
  cursor.skip(4);
  const auto scratch = cursor.read_bytes(16);
  std::copy(scratch.begin(), scratch.end(), e.scratch.begin());
  if (e.cache_type == 1) {
    // A second cursor rereads the scratch bytes, so the main one stays at the entry's end. With
    // 8-byte offsets the two addresses fill all 16 bytes.
    io::Cursor pad(scratch);
    e.cached_btree_address = pad.read_offset(size_of_offsets);
    e.cached_heap_address = pad.read_offset(size_of_offsets);
  }
  return e;
}

}  // namespace stratafile::symbol_table

#include <cstring>

#include "stratafile/error.hpp"

namespace stratafile::symbol_table {

SymbolTableNode SymbolTableNode::parse(io::Cursor& cursor, std::uint8_t size_of_offsets) {
  if (std::memcmp(cursor.read_bytes(4).data(), "SNOD", 4) != 0) {
    throw Error::simple(ErrorKind::InvalidSymbolTableNodeSignature);
  }
  const std::uint8_t version = cursor.read_u8();
  if (version != 1) throw Error::number(ErrorKind::UnsupportedSymbolTableNodeVersion, version);
  cursor.skip(1);
  const std::uint16_t count = cursor.read_u16_le();
  SymbolTableNode node;
  for (std::uint16_t i = 0; i < count; ++i) node.entries.push_back(SymbolTableEntry::parse(cursor, size_of_offsets));
  return node;
}

}  // namespace stratafile::symbol_table
