// Checksums of HDF5 metadata blocks, of the Fletcher-32 filter and of zlib streams.
#pragma once

#include <cstdint>
#include <span>

namespace stratafile::checksum {

// Bob Jenkins' lookup3 hashlittle with initial value 0: the checksum of every
// version-2 metadata structure.
std::uint32_t jenkins_lookup3(std::span<const std::uint8_t> bytes);

// The Fletcher-32 sum of the HDF5 filter: big-endian 16-bit words, sums folded
// every 360 words; an odd final byte counts as the high byte of a last word
// (as the files written by the reference library have it).
std::uint32_t fletcher32(std::span<const std::uint8_t> bytes);

// The Adler-32 sum that ends a zlib stream (RFC 1950), continued from `adler`
// (1 for a fresh sum).
std::uint32_t adler32(std::span<const std::uint8_t> bytes, std::uint32_t adler = 1);

}  // namespace stratafile::checksum
