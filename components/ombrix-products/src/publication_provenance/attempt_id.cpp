#include <unistd.h>

#include <atomic>
#include <chrono>

#include <fmt/format.h>

#include "ombrix_products/publication_provenance.hpp"

namespace ombrix_products::publication_provenance {
namespace {

// Process-wide, shared by every thread that makes an attempt id: two calls in the
// same nanosecond still hash different bytes.
std::atomic<std::uint64_t> attempt_counter{0};

constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

void fnv1a_u64(std::uint64_t& hash, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) {
    hash ^= (value >> (8 * i)) & 0xFF;
    hash *= kFnvPrime;
  }
}

}  // namespace

std::string new_attempt_id() {
  const auto pid = static_cast<std::uint64_t>(::getpid());
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const std::uint64_t nanos = ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
  const std::uint64_t counter = attempt_counter.fetch_add(1);
  std::uint64_t hash = kFnvOffsetBasis;
  fnv1a_u64(hash, pid);
  fnv1a_u64(hash, nanos);
  fnv1a_u64(hash, counter);
  return fmt::format("{:016x}", hash);
}

}  // namespace ombrix_products::publication_provenance
