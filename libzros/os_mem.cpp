// Anonymous memory on huge pages.
#include "os_mem.h"

#include <stdint.h>
#include <sys/mman.h>

size_t OS_HugeMappedBytes(size_t bytes) {
  return (bytes + OS_HUGE_PAGE_BYTES - 1) / OS_HUGE_PAGE_BYTES * OS_HUGE_PAGE_BYTES;
}

void* OS_MapHuge(size_t bytes) {
  constexpr size_t kHuge = OS_HUGE_PAGE_BYTES;
  if (bytes == 0 || bytes > SIZE_MAX - 2 * kHuge) return nullptr;
  // Maps one huge page more than needed and gives back what lies outside the aligned part.
  const size_t mapped = OS_HugeMappedBytes(bytes);
  void* const p = mmap(nullptr, mapped + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const uintptr_t base = reinterpret_cast<uintptr_t>(p), first = (base + kHuge - 1) / kHuge * kHuge;
  if (first > base) munmap(p, first - base);
  munmap(reinterpret_cast<void*>(first + mapped), kHuge - (first - base));
#ifdef MADV_HUGEPAGE
  (void)madvise(reinterpret_cast<void*>(first), mapped, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<void*>(first);
}

void OS_UnmapHuge(void* p, size_t bytes) {
  if (p) munmap(p, OS_HugeMappedBytes(bytes));
}
