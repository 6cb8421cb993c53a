/*
 * Checks how the superblock is found, decoded and refused, and how an opened file uses its
 * position. Two builders produce the old layout with a root symbol table entry and the newer one
 * with a checksum; tests pad the result, damage it or move it behind other bytes before parsing.
 * The last test goes through the file class, where addresses are relative to the place the
 * signature was found.
 */
#include <gtest/gtest.h>

#include "stratafile/error.hpp"
#include "stratafile/file.hpp"
#include "stratafile/superblock.hpp"
#include "test_support.hpp"

namespace {

using stratafile::Error;
using stratafile::ErrorKind;
using stratafile::storage::MemoryStorage;
using stratafile::superblock::Superblock;
using stratafile::testing::Bytes;

// The hexadecimal escape ends before H, which is not a hex digit, so the string has exactly 8
// bytes.
const std::string kSignature = "\x89HDF\r\n\x1a\n";

// With 8-byte offsets the fields end at 44 and the checksum brings the size to 48; with 4-byte
// offsets the total is 32. Larger values are cut to the offset size, so all ones stays all ones.
Bytes v2_superblock(std::uint8_t version, std::uint8_t so, std::uint64_t extension, std::uint64_t root) {
  Bytes b;
  b.str(kSignature).u8(version).u8(so).u8(8).u8(0);
  b.le(0, so).le(extension, so).le(4096, so).le(root, so);
  return b.checksum();
}

Bytes v0_superblock(std::uint8_t so) {
  Bytes b;
  b.str(kSignature).u8(0).u8(0).u8(0).u8(0).u8(0).u8(so).u8(8).u8(0).u16(4).u16(16).u32(0);
  // The size 3 is there to be refused. The addresses are then written with 8 bytes, so the rest of
  // the layout keeps its usual form and only the size field is wrong.
  for (int i = 0; i < 4; ++i) b.le(i == 1 || i == 3 ? ~0ull : 0, so == 3 ? 8 : so);
  b.u64(0).u64(96).u32(1).u32(0).u64(136).u64(680);  // root entry, cache type 1
  return b;
}

using stratafile::testing::error_of;

Superblock parse(const std::vector<std::uint8_t>& bytes) {
  return Superblock::parse_from_storage(MemoryStorage(bytes));
}

TEST(Superblock, Version0WithTheRootSymbolTableEntry) {
  const Superblock sb = parse(v0_superblock(8).pad_to(200));
  EXPECT_EQ(sb.version, 0);
  EXPECT_EQ(sb.group_leaf_node_k, 4);
  EXPECT_EQ(sb.group_internal_node_k, 16);
  ASSERT_TRUE(sb.root_symbol_table_entry);
  // This version has no root address field of its own; the value comes from the object header
  // address in the symbol table entry.
  EXPECT_EQ(sb.root_address(), 96u);
  EXPECT_EQ(sb.root_symbol_table_entry->cached_btree_address, 136u);
  EXPECT_EQ(sb.root_symbol_table_entry->cached_heap_address, 680u);
  EXPECT_EQ(error_of([] { parse(v0_superblock(3).pad_to(200)); }).kind(), ErrorKind::UnsupportedOffsetSize);
}

TEST(Superblock, Version2And3WithChecksum) {
  // In a 4-byte field 0xffffffff is the undefined address, so the extension must come back as
  // absent and not as a number. This layout has no free-space field, which is reported as
  // undefined.
  const Superblock sb = parse(v2_superblock(2, 4, 0xffffffff, 48).pad_to(100));
  EXPECT_EQ(sb.size_of_offsets, 4);
  EXPECT_FALSE(sb.extension_address.has_value());
  EXPECT_EQ(sb.root_address(), 48u);
  EXPECT_EQ(sb.free_space_address, ~0ull);
  EXPECT_EQ(parse(v2_superblock(3, 8, 200, 48).pad_to(100)).extension_address, 200u);

  auto damaged = v2_superblock(2, 8, ~0ull, 48);
  // The top byte is widened to unsigned before the shift, because shifting it as an int could
  // reach the sign bit.
  const std::uint32_t stored = damaged.vec()[44] | damaged.vec()[45] << 8 | damaged.vec()[46] << 16 |
                               static_cast<std::uint32_t>(damaged.vec()[47]) << 24;
  damaged[44] ^= 0xff;
  const Error e = error_of([&] { parse(damaged.pad_to(100)); });
  EXPECT_EQ(e.kind(), ErrorKind::ChecksumMismatch);
  // The stored checksum was damaged, not the data, so this shows that expected() is the value read
  // from the file and not the computed one.
  EXPECT_EQ(e.expected(), stored ^ 0xff);
}

TEST(Superblock, SignatureSearchAndRefusals) {
  // At 512 in a 600-byte file; not at 1024 in a 1031-byte one.
  Bytes at512;
  at512.zeros(512).raw(v2_superblock(2, 8, ~0ull, 48)).pad_to(600);
  EXPECT_EQ(parse(at512).position, 512u);
  Bytes at1024;
  // Only 7 of the 8 signature bytes fit, so the last candidate position must be skipped without
  // reading past the end. The 519-byte file below does the same at 512, where 520 bytes would be
  // needed.
  at1024.zeros(1024).str(kSignature.substr(0, 7));
  EXPECT_EQ(error_of([&] { parse(at1024); }).kind(), ErrorKind::InvalidMagic);
  EXPECT_EQ(error_of([] { parse(std::vector<std::uint8_t>(519, 0)); }).kind(), ErrorKind::InvalidMagic);
  EXPECT_EQ(error_of([] { parse({0x89, 'H'}); }).kind(), ErrorKind::InvalidMagic);

  Bytes v4;
  v4.str(kSignature).u8(4).pad_to(64);
  const Error bad = error_of([&] { parse(v4); });
  EXPECT_EQ(bad.kind(), ErrorKind::UnsupportedSuperblockVersion);
  EXPECT_EQ(bad.value(), 4u);

  Bytes bare;
  // The signature matches and the file ends there, so the failure moves to the version byte at
  // offset 8.
  bare.str(kSignature);
  const Error eof = error_of([&] { parse(bare); });
  EXPECT_EQ(eof.kind(), ErrorKind::UnexpectedEof);
  EXPECT_EQ(eof.offset(), 8u);
}

TEST(Hdf5File, AddressesCountFromTheSuperblockAfterAUserBlock) {
  Bytes file;
  // Root address 48 is byte 560 of the file. Only the four signature letters are there, followed
  // by zeros, so opening the file must not parse the root header.
  file.zeros(512).raw(v2_superblock(2, 8, ~0ull, 48)).pad_to(512 + 48).str("OHDR").pad_to(700);
  const auto opened = stratafile::Hdf5File::from_storage_with_options(std::make_shared<MemoryStorage>(file));
  EXPECT_EQ(opened.context()->storage->len(), 700u - 512u);
  const auto at_root = opened.context()->storage->read_range(48, 4);
  EXPECT_EQ(std::string(at_root.begin(), at_root.end()), "OHDR");
  // No options were passed, so this is the default number of slots.
  EXPECT_EQ(opened.context()->chunk_cache->max_slots(), 521u);
}

}  // namespace
