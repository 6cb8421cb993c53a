/*
 * Finds the HDF5 superblock in a storage and decodes it into a Superblock. parse_from_storage
 * looks for the signature, reads a bounded block there and hands it to decode, which picks a
 * layout by the version byte and lets one cursor run through the fields in file order. The width
 * of the addresses comes from size_of_offsets, so that byte must be read before them. Versions 2
 * and 3 also carry a checksum.
 */
#include "stratafile/superblock.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "stratafile/checksum.hpp"
#include "stratafile/error.hpp"

namespace stratafile::superblock {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 0x48, 0x44, 0x46, 0x0d, 0x0a, 0x1a, 0x0a};
constexpr std::uint64_t kMaxSuperblockBytes = 256;

bool signature_at(const storage::Storage& storage, std::uint64_t position) {
  const auto bytes = storage.read_range(position, kSignature.size());
  return std::equal(kSignature.begin(), kSignature.end(), bytes.begin());
}

void decode_v0_v1(io::Cursor& cursor, Superblock& sb) {
  cursor.skip(4);  // free-space, root entry, reserved, shared header versions
  sb.size_of_offsets = cursor.read_u8();
  sb.size_of_lengths = cursor.read_u8();
  cursor.skip(1);
  sb.group_leaf_node_k = cursor.read_u16_le();
  sb.group_internal_node_k = cursor.read_u16_le();
  sb.consistency_flags = cursor.read_u32_le();
  if (sb.version == 1) {
    sb.indexed_storage_k = cursor.read_u16_le();
    cursor.skip(2);
  }
  sb.base_address = cursor.read_offset(sb.size_of_offsets);
  sb.free_space_address = cursor.read_offset(sb.size_of_offsets);
  sb.eof_address = cursor.read_offset(sb.size_of_offsets);
  sb.driver_info_address = cursor.read_offset(sb.size_of_offsets);
  sb.root_symbol_table_entry = symbol_table::SymbolTableEntry::parse(cursor, sb.size_of_offsets);
}

// The checksum is checked before any field is used, so that a damaged size
// of offsets (which decides where the checksum lies) reads as damage too.
void verify_v2_v3_checksum(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 10) return;  // the field reads report the short data
  // The 12 fixed bytes are the signature, the version, the two sizes and the flags; four addresses
  // follow. With 8-byte offsets that is 12 + 32 = 44, so the checksum lies in bytes 44 to 47.
  const std::size_t covered = 12 + 4 * std::size_t{bytes[9]};
  if (bytes.size() < covered + 4) return;
  io::Cursor trailer(bytes.subspan(covered, 4));
  const std::uint32_t stored = trailer.read_u32_le();
  const std::uint32_t computed = checksum::jenkins_lookup3(bytes.first(covered));
  if (stored != computed) throw Error::checksum_mismatch(stored, computed);
}

void decode_v2_v3(io::Cursor& cursor, Superblock& sb) {
  verify_v2_v3_checksum(cursor.data());
  sb.size_of_offsets = cursor.read_u8();
  sb.size_of_lengths = cursor.read_u8();
  sb.consistency_flags = cursor.read_u8();
  sb.base_address = cursor.read_offset(sb.size_of_offsets);
  const std::uint64_t extension = cursor.read_offset(sb.size_of_offsets);
  sb.eof_address = cursor.read_offset(sb.size_of_offsets);
  sb.root_object_header_address = cursor.read_offset(sb.size_of_offsets);
  const std::size_t covered = cursor.position();
  const std::uint32_t stored = cursor.read_u32_le();
  const std::uint32_t computed = checksum::jenkins_lookup3(cursor.data().first(covered));
  if (stored != computed) throw Error::checksum_mismatch(stored, computed);
  // An undefined address means no extension, so the field keeps its default.
  if (extension != sb.undefined_address()) sb.extension_address = extension;
  // These versions store neither address; all ones marks them as undefined.
  sb.free_space_address = ~std::uint64_t{0};
  sb.driver_info_address = ~std::uint64_t{0};
}

}  // namespace

Superblock Superblock::decode(std::span<const std::uint8_t> bytes) {
  io::Cursor cursor(bytes);
  // The signature is passed over, not compared: parse_from_storage has already matched it. The
  // clamp lets input shorter than 8 bytes reach the end-of-data error below.
  cursor.skip(std::min<std::size_t>(kSignature.size(), bytes.size()));
  if (cursor.remaining() == 0) throw Error::unexpected_eof(kSignature.size(), 1, 0);
  Superblock sb;
  sb.version = cursor.read_u8();
  if (sb.version <= 1) {
    decode_v0_v1(cursor, sb);
  } else if (sb.version <= 3) {
    decode_v2_v3(cursor, sb);
  } else {
    throw Error::number(ErrorKind::UnsupportedSuperblockVersion, sb.version);
  }
  return sb;
}

Superblock Superblock::parse_from_storage(const storage::Storage& storage) {
  const std::uint64_t length = storage.len();
  // Candidate positions are 0, 512, 1024, 2048 and so on, doubling until the signature is found or
  // the storage ends.
  for (std::uint64_t position = 0;; position = position == 0 ? 512 : position * 2) {
    // The comparison must come first: the subtraction is unsigned and would wrap if position were
    // past the end.
    if (position > length || length - position < kSignature.size()) throw Error::simple(ErrorKind::InvalidMagic);
    if (!signature_at(storage, position)) continue;
    const auto bytes = storage.read_range(position, std::min(length - position, kMaxSuperblockBytes));
    Superblock sb = decode(bytes);
    sb.position = position;
    return sb;
  }
}

std::uint64_t Superblock::root_address() const {
  return root_symbol_table_entry ? root_symbol_table_entry->object_header_address : root_object_header_address;
}

}  // namespace stratafile::superblock
