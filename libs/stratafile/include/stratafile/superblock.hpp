// The superblock: where an HDF5 file starts and how wide its addresses are.
#pragma once

#include <cstdint>
#include <optional>

#include "stratafile/storage.hpp"
#include "stratafile/symbol_table.hpp"

namespace stratafile::superblock {

struct Superblock {
  std::uint8_t version = 0;
  std::uint8_t size_of_offsets = 8;
  std::uint8_t size_of_lengths = 8;
  std::uint32_t consistency_flags = 0;
  std::uint16_t group_leaf_node_k = 0;
  std::uint16_t group_internal_node_k = 0;
  std::uint16_t indexed_storage_k = 0;
  std::uint64_t base_address = 0;
  std::uint64_t free_space_address = ~std::uint64_t{0};
  std::uint64_t eof_address = 0;
  std::uint64_t driver_info_address = ~std::uint64_t{0};
  std::optional<symbol_table::SymbolTableEntry> root_symbol_table_entry;  // versions 0 and 1
  std::optional<std::uint64_t> extension_address;                        // versions 2 and 3
  std::uint64_t root_object_header_address = 0;                          // versions 2 and 3
  // Where the signature was found: 0, or 512, 1024, ... after a user block.
  // Every address of the file counts from here.
  std::uint64_t position = 0;

  // Finds the signature (at 0, 512, 1024, 2048, ...) and decodes the superblock.
  static Superblock parse_from_storage(const storage::Storage& storage);
  // Decodes a superblock from its bytes (signature first).
  static Superblock decode(std::span<const std::uint8_t> bytes);

  // The all-ones address of this file's offset size.
  std::uint64_t undefined_address() const { return io::undefined_address(size_of_offsets); }
  // The address of the root group's object header, in any version.
  std::uint64_t root_address() const;
};

}  // namespace stratafile::superblock
