// Symbol-table entries: the members of an old-style group, and the root
// group's entry in a version 0 or 1 superblock.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "stratafile/io.hpp"

namespace stratafile::symbol_table {

struct SymbolTableEntry {
  std::uint64_t link_name_offset = 0;
  std::uint64_t object_header_address = 0;
  std::uint32_t cache_type = 0;  // 0 nothing cached, 1 group addresses cached, 2 symbolic link
  std::array<std::uint8_t, 16> scratch{};
  std::optional<std::uint64_t> cached_btree_address;  // cache type 1
  std::optional<std::uint64_t> cached_heap_address;   // cache type 1
  bool operator==(const SymbolTableEntry&) const = default;

  static SymbolTableEntry parse(io::Cursor& cursor, std::uint8_t size_of_offsets);
};

// A "SNOD" node: the entries of one leaf of an old-style group's B-tree.
struct SymbolTableNode {
  std::vector<SymbolTableEntry> entries;
  static SymbolTableNode parse(io::Cursor& cursor, std::uint8_t size_of_offsets);
};

}  // namespace stratafile::symbol_table
