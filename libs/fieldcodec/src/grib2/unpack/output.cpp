// The output arrays of the decoders.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "grib2/unpack/packings.hpp"

namespace fieldcodec::grib2::unpack {
namespace {

// Below this the faults are too few to matter.
constexpr std::size_t kPopulateBytes = 1u << 20;

}  // namespace

void reserve_output(std::vector<double>& values, std::size_t count) {
  values.reserve(count);
  const std::size_t bytes = (values.capacity() - values.size()) * sizeof(double);
  if (bytes < kPopulateBytes) return;
#ifdef MADV_POPULATE_WRITE
  static const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(values.data() + values.size());
  const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
  const std::uintptr_t last = (begin + bytes) & ~(page - 1);
  if (last <= first) return;
  // Memory the allocator reuses is mostly resident already: then walking its page tables costs
  // more than the faults it would save. One page from the middle tells.
  unsigned char resident = 0;
  const std::uintptr_t middle = (first + (last - first) / 2) & ~(page - 1);
  if (mincore(reinterpret_cast<void*>(middle), page, &resident) == 0 && (resident & 1)) return;
  // Only whole pages inside the buffer; older kernels refuse the advice, which changes nothing.
  madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#endif
}

}  // namespace fieldcodec::grib2::unpack
