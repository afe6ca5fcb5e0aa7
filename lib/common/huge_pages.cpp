/*
 * Rounds addresses and sizes to 2 MiB, so that madvise is given whole huge pages.
 */
#include "lib/common/huge_pages.h"

#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

void adviseHugePages(void* data, size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr uintptr_t hugePage = uintptr_t{2} << 20;
  // Begin rounds up and end down: 4 MiB at address 1 MiB advises 2 to 4 MiB, and a range without a
  // whole page nothing.
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + hugePage - 1) & ~(hugePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(hugePage - 1);
  if (begin < end) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

void* allocateWholeHugePages(size_t bytes) {
  constexpr size_t huge = size_t{1} << 21;
  if (bytes > SIZE_MAX - huge) return nullptr;
  const size_t rounded = (bytes + huge - 1) / huge * huge;
  void* p = std::aligned_alloc(huge, rounded);
  if (p) adviseHugePages(p, rounded);
  return p;
}
