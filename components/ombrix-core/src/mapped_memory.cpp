/*
 * Maps private, zero-filled pages directly from the kernel; unmap_block must be given the same
 * size as map_block was.
 */
#include "ombrix_core/mapped_memory.hpp"

#include <sys/mman.h>

namespace ombrix_core::memory {

void* map_block(std::size_t bytes) {
  void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
  return block;
}

void unmap_block(void* block, std::size_t bytes) noexcept { ::munmap(block, bytes); }

}  // namespace ombrix_core::memory
