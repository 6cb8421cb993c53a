// The largest blocks of the hour go back to the system as soon as they are freed.
//
// An hour decodes and computes hundreds of grid-sized fields and draws hundreds of map canvases,
// most of them freed again within a map or a lane. Left to itself the C library raises its
// threshold for mapping a block apart after the first such block is freed (up to 32 MiB), and
// from then on serves them from its heaps, one per thread, which keep what they were given: the
// hour's resident set then grows to the sum of what every thread ever held at once instead of
// what is held now. A fixed threshold keeps every block of this size mapped on its own, so
// freeing one unmaps it. The setting is the process's (the C library offers no other); it only
// ever lowers what a process keeps and is made once, by the first hour run.
//
// The threshold sits above a field of a full model grid (1799 x 1059 doubles are 15.2 MB) and
// below a supersampled canvas and a decoded volume. Mapping every field apart as well cost more
// than the memory it saved: each field was faulted in page by page, and each map and unmap of
// the address space holds up every other thread's page faults, so the decode and the render
// threads waited on one another. Fields come from the heaps and are reused in place; canvases
// have their own pool, and volumes are still handed back whole.
#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "non_ecape/internal.hpp"

namespace ombrix_products::non_ecape {

namespace {

// Above a full grid's field of doubles; below a supersampled 1400 x 1100 canvas (24.6 MB).
constexpr int kMappedBlockBytes = 1 << 24;

}  // namespace

void map_grid_sized_blocks_apart() {
#if defined(__GLIBC__)
  static std::once_flag once;
  std::call_once(once, [] { ::mallopt(M_MMAP_THRESHOLD, kMappedBlockBytes); });
#endif
}

}  // namespace ombrix_products::non_ecape
