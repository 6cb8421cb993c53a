// Arbitrary bytes as a decoded-field cache entry: every input must end in an
// accepted value or a quarantine reason, never a fault or a huge allocation.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ombrix_products/cache.hpp"

namespace {

namespace record = ombrix_products::cache::record;

// The shape of a cached field set: 2-D lists that must hold nx*ny values.
void decode_field_set(std::span<const std::uint8_t> bytes) {
  record::Reader r(bytes);
  const auto nx = r.get<std::uint32_t>();
  const auto ny = r.get<std::uint32_t>();
  const auto values = r.f64_list();
  std::optional<std::vector<float>> mask;
  if (r.present()) mask = r.f32_list();
  (void)r.truth();
  (void)r.text();
  const std::uint64_t points = std::uint64_t{nx} * ny;
  if (values.size() != points || (mask && mask->size() != points)) throw record::DecodeError("shape");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto reason = ombrix_products::cache::detail::judge_entry(bytes, decode_field_set);
  if (reason && reason->empty()) __builtin_trap();
  try {
    (void)ombrix_products::cache::decode_versioned_payload(bytes);
  } catch (const record::DecodeError&) {
  }
  return 0;
}
