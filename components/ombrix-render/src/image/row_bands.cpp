#include "image/row_bands.hpp"

namespace ombrix_render::image {

// Shared by every thread that draws in bands. The pool's workers live while
// some arena refers to the pool; a render thread's own arena goes when the
// thread ends, so batches that start a short-lived thread per map would stop
// and start the whole pool once per map, and the next pool's workers would
// start while the last one's were still stopping. This arena runs nothing; it
// keeps the one pool, its workers idle between maps, for the process's life.
void hold_band_pool() {
  struct Hold {
    oneapi::tbb::task_arena arena;
    Hold() { arena.initialize(); }
  };
  static Hold hold;
}

}  // namespace ombrix_render::image
