#pragma once

// Handing freed heap memory back to the system once a map is drawn and between the windowed
// lane's phases.
//
// Hours are decoded and maps drawn on many threads, and the C library gives each thread a heap of
// its own that keeps what the thread freed for later use by that heap alone: the free space at
// its top up to twice the largest block it lately mapped apart and then freed (a field of the
// grid, so tens of megabytes), and every gap between blocks still held. A map's fields, canvases
// and encoded bytes, or a chunk's decodes, would stay counted against the process while the next
// map or chunk allocates afresh elsewhere; releasing them at those points keeps the footprint to
// what is actually held. The release only gives back pages no block holds; it changes no setting
// of the C library. Nothing is done where the C library offers no such call.
#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ombrix_products {

inline void release_freed_memory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

// The same, skipped while another thread's release is under way: maps finish by the hundred, and
// a release walks every heap, so one at a time serves them all.
inline void release_freed_memory_unless_under_way() {
  static std::mutex releasing;
  const std::unique_lock lock(releasing, std::try_to_lock);
  if (lock.owns_lock()) release_freed_memory();
}

}  // namespace ombrix_products
