/*
 * Keeps large pixel buffers between canvases in one process-wide pool guarded by a mutex. Buffers
 * leave through reserved_pixels and return through recycle_pixels, and `bytes` follows the summed
 * capacity of what is kept. Returned buffers are kept only while a PixelPoolUse is alive, and the
 * last one to end empties the pool.
 */
#include "image/pixel_pool.hpp"

#include <algorithm>
#include <mutex>

namespace ombrix_render::image {
namespace {

struct PixelPool {
  std::mutex mutex;
  std::vector<PixelBytes> kept;  // each empty, capacity >= kSmallestKept
  std::size_t bytes = 0;
  std::size_t users = 0;  // maps being drawn
};

PixelPool& pool() {
  static PixelPool p;
  return p;
}

}  // namespace

PixelBytes reserved_pixels(std::size_t bytes) {
  PixelBytes out;
  // A kept buffer may be at most about twice the request, so a request under half the smallest
  // kept size could not match and skips the lock.
  if (bytes >= kSmallestKept / 2) {
    PixelPool& p = pool();
    const std::lock_guard lock(p.mutex);
    // The smallest that fits, so a small image does not take a canvas's buffer.
    auto best = p.kept.end();
    for (auto it = p.kept.begin(); it != p.kept.end(); ++it) {
      const std::size_t c = it->capacity();
      // A request for 10 MiB accepts capacities from 10 to about 20 MiB.
      if (c >= bytes && c / 2 <= bytes && (best == p.kept.end() || c < best->capacity())) best = it;
    }
    if (best != p.kept.end()) {
      out = std::move(*best);
      p.kept.erase(best);
      p.bytes -= out.capacity();
    }
  }
  out.reserve(bytes);
  return out;
}

void recycle_pixels(PixelBytes&& pixels) {
  PixelBytes buffer = std::move(pixels);
  const std::size_t size = buffer.capacity();
  if (size < kSmallestKept || size > kKeptBytes) return;
  // Clearing drops the contents but not the capacity, which is what the pool keeps.
  buffer.clear();
  PixelBytes dropped;  // freed after the lock is let go
  PixelPool& p = pool();
  const std::lock_guard lock(p.mutex);
  if (p.users == 0) return;
  // Makes room by giving up the smallest buffer first, and stops if that one is no smaller than
  // the newcomer, which is then freed. The size test above ensures that an emptied pool has room,
  // so the loop ends.
  while (p.kept.size() >= kKeptBuffers || p.bytes + size > kKeptBytes) {
    const auto smallest = std::min_element(p.kept.begin(), p.kept.end(),
                                           [](const auto& a, const auto& b) { return a.capacity() < b.capacity(); });
    if (smallest == p.kept.end() || smallest->capacity() >= size) return;
    p.bytes -= smallest->capacity();
    dropped = std::move(*smallest);
    p.kept.erase(smallest);
  }
  p.bytes += size;
  p.kept.push_back(std::move(buffer));
}

RgbaImage pooled_copy(const RgbaImage& img) {
  RgbaImage out;
  out.width = img.width;
  out.height = img.height;
  out.pixels = reserved_pixels(img.pixels.size());
  out.pixels.assign(img.pixels.begin(), img.pixels.end());
  return out;
}

PixelPoolUse::PixelPoolUse() {
  PixelPool& p = pool();
  const std::lock_guard lock(p.mutex);
  ++p.users;
}

PixelPoolUse::~PixelPoolUse() {
  std::vector<PixelBytes> dropped;  // freed after the lock is let go
  PixelPool& p = pool();
  const std::lock_guard lock(p.mutex);
  if (--p.users > 0) return;
  dropped.swap(p.kept);
  p.bytes = 0;
}

PixelPoolHolding pixel_pool_holding() {
  PixelPool& p = pool();
  const std::lock_guard lock(p.mutex);
  return {p.kept.size(), p.bytes};
}

}  // namespace ombrix_render::image
