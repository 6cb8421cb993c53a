#include "stratafile/filters.hpp"

namespace stratafile::filters::shuffle {

Bytes unshuffle(std::span<const std::uint8_t> input, std::size_t element_size) {
  const std::size_t n = element_size, len = input.size();
  if (n <= 1 || len < n) return Bytes(input.begin(), input.end());
  const std::size_t count = len / n;
  Bytes out(len);
  // Plane i holds byte i of every element.
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* plane = input.data() + i * count;
    for (std::size_t j = 0; j < count; ++j) out[j * n + i] = plane[j];
  }
  // The tail shorter than one element was never shuffled.
  std::copy(input.begin() + static_cast<std::ptrdiff_t>(count * n), input.end(),
            out.begin() + static_cast<std::ptrdiff_t>(count * n));
  return out;
}

}  // namespace stratafile::filters::shuffle
