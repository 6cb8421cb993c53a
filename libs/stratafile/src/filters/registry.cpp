// The filter registry, the built-in mapping and the pipeline walk.
#include <fmt/format.h>

#include "error/texts.hpp"
#include "stratafile/error.hpp"
#include "stratafile/filters.hpp"

namespace stratafile::filters {
namespace {

constexpr std::uint16_t kDeflate = 1, kShuffle = 2, kFletcher32 = 3, kSzip = 4, kNbit = 5, kScaleOffset = 6,
                        kLz4 = 32004;

Error unregistered(std::uint16_t id) {
  return Error::text(ErrorKind::UnsupportedFilter, fmt::format(fmt::runtime(error::text::kFilterId), id));
}

// The decoder of a built-in identifier, or nothing.
const DecodeFn* builtin(std::uint16_t id) {
  static const std::unordered_map<std::uint16_t, DecodeFn> table = {
      {kDeflate, [](const FilterDescription&, std::span<const std::uint8_t> in, std::size_t,
                    std::size_t limit) { return deflate::decompress(in, limit); }},
      {kShuffle, [](const FilterDescription&, std::span<const std::uint8_t> in, std::size_t element_size,
                    std::size_t) { return shuffle::unshuffle(in, element_size); }},
      {kFletcher32, [](const FilterDescription&, std::span<const std::uint8_t> in, std::size_t,
                       std::size_t) { return fletcher32::verify_and_strip(in); }},
      {kNbit, [](const FilterDescription& f, std::span<const std::uint8_t> in, std::size_t,
                 std::size_t limit) { return nbit::decompress(in, f.client_data, limit); }},
      {kScaleOffset, [](const FilterDescription& f, std::span<const std::uint8_t> in, std::size_t,
                        std::size_t limit) { return scaleoffset::decompress(in, f.client_data, limit); }},
      {kLz4, [](const FilterDescription&, std::span<const std::uint8_t> in, std::size_t,
                std::size_t limit) { return lz4::decompress(in, limit); }},
  };
  const auto found = table.find(id);
  return found == table.end() ? nullptr : &found->second;
}

// An intermediate stage's bound: twice the chunk plus its own input, so a
// decompression bomb stays bounded while headers and trailers of any size a
// writer adds still fit.
std::size_t intermediate_limit(std::size_t output_limit, std::size_t input_size) {
  std::size_t doubled = 0, bound = 0;
  if (__builtin_mul_overflow(output_limit, std::size_t{2}, &doubled) ||
      __builtin_add_overflow(doubled, input_size, &bound)) {
    return kNoOutputLimit;
  }
  return bound;
}

}  // namespace

FilterRegistry::FilterRegistry() {
  for (std::uint16_t id : {kDeflate, kShuffle, kFletcher32, kNbit, kScaleOffset, kLz4}) decoders_[id] = *builtin(id);
}

void FilterRegistry::register_filter(std::uint16_t id, DecodeFn decode) {
  decoders_[id] = std::move(decode);
  replaced_.insert(id);
}

Bytes FilterRegistry::apply(const FilterDescription& filter, std::span<const std::uint8_t> input,
                            std::size_t element_size, std::size_t output_limit) const {
  const auto found = decoders_.find(filter.id);
  if (found == decoders_.end()) throw unregistered(filter.id);
  return found->second(filter, input, element_size, output_limit);
}

Bytes apply_builtin_filter(const FilterDescription& filter, std::span<const std::uint8_t> input,
                           std::size_t element_size, std::size_t output_limit) {
  if (filter.id == kSzip) throw Error::text(ErrorKind::UnsupportedFilter, error::text::kSzip);
  const DecodeFn* decode = builtin(filter.id);
  if (!decode) throw unregistered(filter.id);
  return (*decode)(filter, input, element_size, output_limit);
}

Bytes apply_pipeline(std::span<const std::uint8_t> stored, std::span<const FilterDescription> filters,
                     std::uint32_t filter_mask, std::size_t element_size, const FilterRegistry* registry,
                     std::size_t output_limit) {
  // Bit i of the mask skips filter i; filters past the 32nd have no bit and always run.
  const auto active = [&](std::size_t i) { return i >= 32 || !(filter_mask & (std::uint32_t{1} << i)); };
  std::size_t last = filters.size();  // the last filter to run: the lowest active position
  for (std::size_t i = 0; i < filters.size() && last == filters.size(); ++i) {
    if (active(i)) last = i;
  }
  Bytes current;
  bool decoded = false;
  for (std::size_t i = filters.size(); i-- > 0;) {
    if (!active(i)) continue;
    const std::span<const std::uint8_t> input = decoded ? std::span<const std::uint8_t>(current) : stored;
    // Only the final output is the chunk; an earlier stage may be larger (a
    // Fletcher-32 trailer, a compressed stream deflate could not shrink) and
    // is held to a bound in proportion to the chunk and its input instead.
    const std::size_t limit = i == last ? output_limit : intermediate_limit(output_limit, input.size());
    Bytes out = registry ? registry->apply(filters[i], input, element_size, limit)
                         : apply_builtin_filter(filters[i], input, element_size, limit);
    if (out.size() > limit) {
      throw Error::text(ErrorKind::FilterError, fmt::format(fmt::runtime(error::text::kFilterOutputTooLarge),
                                                            filters[i].id, out.size(), limit));
    }
    current = std::move(out);
    decoded = true;
  }
  if (!decoded) return Bytes(stored.begin(), stored.end());
  return current;
}

}  // namespace stratafile::filters
