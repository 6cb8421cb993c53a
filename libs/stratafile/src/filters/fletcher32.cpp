/*
 * Checks a chunk against the checksum in its last four bytes and yields the data before them,
 * either as a view or as a copy.
 */
#include "error/texts.hpp"
#include "stratafile/checksum.hpp"
#include "stratafile/error.hpp"
#include "stratafile/filters.hpp"

namespace stratafile::filters::fletcher32 {

Bytes verify_and_strip(std::span<const std::uint8_t> input) {
  const auto payload = verified_payload(input);
  return Bytes(payload.begin(), payload.end());
}

// The result points into the input and lives no longer than it. An input of exactly four bytes has
// an empty payload.
std::span<const std::uint8_t> verified_payload(std::span<const std::uint8_t> input) {
  if (input.size() < 4) throw Error::text(ErrorKind::FilterError, error::text::kFletcherShort);
  const auto payload = input.first(input.size() - 4);
  const auto trailer = input.last(4);
  // The trailer is little-endian: bytes 78 56 34 12 read as 0x12345678.
  const std::uint32_t stored = static_cast<std::uint32_t>(trailer[0]) | static_cast<std::uint32_t>(trailer[1]) << 8 |
                               static_cast<std::uint32_t>(trailer[2]) << 16 |
                               static_cast<std::uint32_t>(trailer[3]) << 24;
  const std::uint32_t computed = checksum::fletcher32(payload);
  if (stored != computed) throw Error::checksum_mismatch(stored, computed);
  return payload;
}

}  // namespace stratafile::filters::fletcher32
