#pragma once

// Handing freed heap memory back to the system between the windowed lane's phases.
//
// Hours are decoded and maps drawn on many threads, and the C library gives each thread a heap of
// its own that keeps what the thread freed for later use by that heap alone. A chunk's decodes
// and a finished map's canvases would stay counted against the process while the next chunk or
// map allocates afresh elsewhere; releasing them at those points keeps the lane's footprint to
// what it actually holds. Nothing is done where the C library offers no such call.
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ombrix_products::windowed {

inline void release_freed_memory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace ombrix_products::windowed
