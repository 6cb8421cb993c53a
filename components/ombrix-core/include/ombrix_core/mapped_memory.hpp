#pragma once
// Large blocks mapped from the system on their own and unmapped the moment they are freed.
//
// An hour holds grid-sized volumes and draws hundreds of canvases on many threads. The C library
// maps a block apart only above a threshold that it raises to the size of each such block freed
// (up to 32 MiB), so after the first few it serves canvases and tables from the heap of the thread
// that asks, and a heap keeps what is freed into it: the resident set would grow to what every
// thread ever held at once. That threshold is the host process's setting, left as the host made
// it; the blocks that must go back to the system take this allocator instead.
//
// Only blocks of kMappedBlockBytes and more are mapped: a smaller block comes from the heap, for
// every mapped block is faulted in page by page and each map and unmap of the address space holds
// up the other threads' page faults.
#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace ombrix_core::memory {

inline constexpr std::size_t kMappedBlockBytes = std::size_t{1} << 24;

// Fresh zeroed pages for `bytes` (> 0) bytes, page-aligned; throws std::bad_alloc when the system
// refuses them.
void* map_block(std::size_t bytes);
// Gives the pages of a block of `bytes` bytes from map_block back to the system.
void unmap_block(void* block, std::size_t bytes) noexcept;

// A std::allocator that maps blocks of kMappedBlockBytes and more apart. Stateless: any two are
// equal, so containers move and swap their blocks as with std::allocator.
template <class T>
struct MappedAllocator {
  using value_type = T;

  MappedAllocator() noexcept = default;
  template <class U>
  MappedAllocator(const MappedAllocator<U>&) noexcept {}  // NOLINT: rebinding, as std::allocator does

  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    if (mapped(n)) return static_cast<T*>(map_block(n * sizeof(T)));
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (mapped(n)) {
      unmap_block(p, n * sizeof(T));
    } else {
      std::allocator<T>().deallocate(p, n);
    }
  }

  template <class U>
  friend bool operator==(const MappedAllocator&, const MappedAllocator<U>&) noexcept {
    return true;
  }

 private:
  static bool mapped(std::size_t n) noexcept { return n * sizeof(T) >= kMappedBlockBytes; }
};

template <class T>
using MappedVector = std::vector<T, MappedAllocator<T>>;

}  // namespace ombrix_core::memory
