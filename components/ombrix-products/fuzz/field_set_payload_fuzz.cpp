// Arbitrary bytes as the payload of a cached surface set or pressure volume: every input either
// decodes or is refused with DecodeError, never a fault or a huge allocation, and whatever decodes
// encodes back to exactly the bytes it was read from.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "ombrix_products/gridded/field_sets.hpp"

namespace {

namespace cache = ombrix_products::cache;
namespace record = cache::record;

template <typename T>
void round_trip(std::span<const std::uint8_t> bytes) {
  record::Reader r(bytes);
  T value;
  try {
    value = cache::BinpackCodec<T>::decode(r);
  } catch (const record::DecodeError&) {
    return;
  }
  record::Writer w;
  cache::BinpackCodec<T>::encode(w, value);
  const auto& again = w.bytes();
  if (again.size() != r.position() || !std::equal(again.begin(), again.end(), bytes.begin())) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the record, the rest is its payload.
  const std::span<const std::uint8_t> payload(data + 1, size - 1);
  if (data[0] & 1) {
    round_trip<ombrix_products::gridded::PressureFields>(payload);
  } else {
    round_trip<ombrix_products::gridded::SurfaceFields>(payload);
  }
  return 0;
}
