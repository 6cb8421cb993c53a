// Grid-sized blocks of the hour go back to the system as soon as they are freed.
//
// An hour decodes and computes hundreds of grid-sized fields and draws hundreds of map canvases,
// most of them freed again within a map or a lane. Left to itself the C library raises its
// threshold for mapping a block apart after the first such block is freed, and from then on
// serves them from its heaps, one per thread, which keep what they were given: the hour's
// resident set then grows to the sum of what every thread ever held at once instead of what is
// held now. A fixed threshold keeps every block of this size mapped on its own, so freeing one
// unmaps it. The setting is the process's (the C library offers no other); it only ever lowers
// what a process keeps and is made once, by the first hour run.
#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "non_ecape/internal.hpp"

namespace ombrix_products::non_ecape {

namespace {

// Below a map row band or a small domain's field; above every grid-sized field and canvas.
constexpr int kMappedBlockBytes = 1 << 20;

}  // namespace

void map_grid_sized_blocks_apart() {
#if defined(__GLIBC__)
  static std::once_flag once;
  std::call_once(once, [] { ::mallopt(M_MMAP_THRESHOLD, kMappedBlockBytes); });
#endif
}

}  // namespace ombrix_products::non_ecape
