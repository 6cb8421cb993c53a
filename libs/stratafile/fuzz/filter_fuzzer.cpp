// Runs arbitrary stored bytes through one pipeline of built-in filters, with
// client data taken from the input, under a chunk-size limit.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "stratafile/error.hpp"
#include "stratafile/filters.hpp"

// The first four input bytes choose the filter count, element size, client values per filter and
// mask. The rest is consumed front to back: filter ids with their client data, then whatever is
// left as the stored bytes for apply_pipeline. A stratafile::Error is an accepted outcome; any
// other exception escapes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  static const std::uint16_t kIds[] = {1, 2, 3, 5, 6, 32004};
  const std::size_t filters = 1 + data[0] % 3;
  const std::size_t element_size = 1 + data[1] % 8;
  const std::size_t client_values = data[2] % 24;
  const std::uint32_t mask = data[3] & 0x07;
  std::size_t at = 4;
  std::vector<stratafile::messages::FilterDescription> pipeline;
  for (std::size_t f = 0; f < filters && at < size; ++f) {
    stratafile::messages::FilterDescription d;
    d.id = kIds[data[at++] % 6];
    // Client values are whole little-endian 32-bit words: with 3 bytes left the loop stops, and
    // those bytes pass to the next filter id or the stored data.
    for (std::size_t v = 0; v < client_values && at + 4 <= size; ++v, at += 4) {
      d.client_data.push_back(data[at] | data[at + 1] << 8 | data[at + 2] << 16 |
                              static_cast<std::uint32_t>(data[at + 3]) << 24);
    }
    pipeline.push_back(std::move(d));
  }
  const std::vector<std::uint8_t> stored(data + at, data + size);
  const stratafile::filters::FilterRegistry registry;
  try {
    stratafile::filters::apply_pipeline(stored, pipeline, mask, element_size, &registry, 1 << 20);
  } catch (const stratafile::Error& e) {
    (void)e.what();
  }
  return 0;
}
