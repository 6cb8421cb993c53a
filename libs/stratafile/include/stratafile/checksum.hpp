// Checksums of HDF5 metadata blocks and of the Fletcher-32 filter.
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

}  // namespace stratafile::checksum
