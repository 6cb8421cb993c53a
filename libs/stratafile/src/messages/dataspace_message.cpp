/*
 * Decodes a dataspace message: the rank, the kind, the dimensions and, if flagged, the maximum
 * dimensions. Versions 1 and 2 differ in the bytes before the dimensions and in how the kind is
 * found, and share the rest.
 */
#include <fmt/format.h>

#include "error/texts.hpp"
#include "stratafile/error.hpp"
#include "stratafile/messages.hpp"

namespace stratafile::messages::dataspace {
namespace {

std::vector<std::uint64_t> read_sizes(io::Cursor& cursor, std::uint8_t rank, std::uint8_t size_of_lengths) {
  std::vector<std::uint64_t> sizes;
  sizes.reserve(rank);
  for (std::uint8_t i = 0; i < rank; ++i) sizes.push_back(cursor.read_length(size_of_lengths));
  return sizes;
}

DataspaceKind kind_of_v2_type(std::uint8_t type) {
  switch (type) {
    case 0: return DataspaceKind::Scalar;
    case 1: return DataspaceKind::Simple;
    case 2: return DataspaceKind::Null;
    default: throw Error::invalid_data(fmt::format(fmt::runtime(error::text::kDataspaceType), type));
  }
}

}  // namespace

DataspaceMessage parse(io::Cursor& cursor, std::uint8_t size_of_lengths, std::size_t size) {
  const std::size_t start = cursor.position();
  const std::uint8_t version = cursor.read_u8();
  if (version != 1 && version != 2) throw Error::number(ErrorKind::UnsupportedDataspaceVersion, version);
  DataspaceMessage m;
  m.rank = cursor.read_u8();
  const std::uint8_t flags = cursor.read_u8();
  if (version == 1) {
    // Version 1 stores no kind, so it follows from the rank, and its dimensions start at byte 8.
    // Version 2 has a type byte here and its dimensions start at byte 4.
    cursor.skip(5);
    m.kind = m.rank == 0 ? DataspaceKind::Scalar : DataspaceKind::Simple;
  } else {
    m.kind = kind_of_v2_type(cursor.read_u8());
  }
  m.dims = read_sizes(cursor, m.rank, size_of_lengths);
  // Without the flag max_dims stays empty, which callers must tell apart from a list of rank
  // entries.
  if (flags & 0x01) m.max_dims = read_sizes(cursor, m.rank, size_of_lengths);
  if (version == 1 && (flags & 0x02)) read_sizes(cursor, m.rank, size_of_lengths);  // permutation, unused
  skip_to_end(cursor, start, size);
  return m;
}

}  // namespace stratafile::messages::dataspace
