// The filter registry and pipeline that undo the filters of stored chunks,
// and the built-in decoders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "stratafile/messages/filter_pipeline.hpp"

namespace stratafile::filters {

using messages::FilterDescription;
using Bytes = std::vector<std::uint8_t>;

// No bound on a filter's output (the caller does not know the chunk's size).
inline constexpr std::size_t kNoOutputLimit = std::numeric_limits<std::size_t>::max();

// A decoder: (pipeline entry, input bytes, element size, output limit) to the
// decoded bytes, or throws Error. The output limit is the most bytes the
// decoded chunk may hold (its nominal size); a decoder must fail rather than
// produce more. Called from several threads at once.
using DecodeFn =
    std::function<Bytes(const FilterDescription&, std::span<const std::uint8_t>, std::size_t, std::size_t)>;

class FilterRegistry {
 public:
  // The built-ins: deflate (1), shuffle (2), Fletcher-32 (3), N-bit (5),
  // scale-offset (6) and LZ4 (32004).
  FilterRegistry();

  // Adds or replaces the decoder of a filter identifier.
  void register_filter(std::uint16_t id, DecodeFn decode);

  // Runs the entry's decoder; UnsupportedFilter "filter id {}" when none is registered.
  Bytes apply(const FilterDescription& filter, std::span<const std::uint8_t> input, std::size_t element_size,
              std::size_t output_limit = kNoOutputLimit) const;

  bool contains(std::uint16_t id) const { return decoders_.count(id) != 0; }
  // Whether the identifier holds the built-in decoder (not one registered over it).
  bool is_builtin(std::uint16_t id) const { return contains(id) && replaced_.count(id) == 0; }

 private:
  std::unordered_map<std::uint16_t, DecodeFn> decoders_;
  std::unordered_set<std::uint16_t> replaced_;
};

// The fixed mapping of the built-ins, used when no registry is given; szip (4)
// is refused by name.
Bytes apply_builtin_filter(const FilterDescription& filter, std::span<const std::uint8_t> input,
                           std::size_t element_size, std::size_t output_limit = kNoOutputLimit);

// Undoes the pipeline on one stored chunk: the filters whose bit in
// `filter_mask` is clear run from the last to the first. The final output is
// held to `output_limit` bytes, each intermediate one to twice that plus its
// input's size.
Bytes apply_pipeline(std::span<const std::uint8_t> stored, std::span<const FilterDescription> filters,
                     std::uint32_t filter_mask, std::size_t element_size, const FilterRegistry* registry,
                     std::size_t output_limit = kNoOutputLimit);

namespace deflate {
Bytes decompress(std::span<const std::uint8_t> input, std::size_t output_limit = kNoOutputLimit);
// One zlib stream decoded into exactly `out`: a stream that holds fewer or
// more bytes, or ends without its end marker, fails with DecompressionError.
void decompress_exact(std::span<const std::uint8_t> input, std::span<std::uint8_t> out);
}
namespace shuffle {
Bytes unshuffle(std::span<const std::uint8_t> input, std::size_t element_size);
}
namespace fletcher32 {
Bytes verify_and_strip(std::span<const std::uint8_t> input);
// The payload of `input` once its checksum trailer is verified (no copy).
std::span<const std::uint8_t> verified_payload(std::span<const std::uint8_t> input);
}  // namespace fletcher32
namespace lz4 {
Bytes decompress(std::span<const std::uint8_t> input, std::size_t output_limit = kNoOutputLimit);
// One LZ4 block into a zero-filled buffer of `decoded_size` bytes; returns the
// bytes produced. Throws DecompressionError "LZ4: {}" on a fault.
Bytes decompress_block(std::span<const std::uint8_t> block, std::size_t decoded_size);
}  // namespace lz4
namespace nbit {
Bytes decompress(std::span<const std::uint8_t> input, std::span<const std::uint32_t> client_data,
                 std::size_t output_limit = kNoOutputLimit);
}
namespace scaleoffset {
Bytes decompress(std::span<const std::uint8_t> input, std::span<const std::uint32_t> client_data,
                 std::size_t output_limit = kNoOutputLimit);
}

}  // namespace stratafile::filters
