// Large tables read at random places (the word index) on huge pages where the
// system allows it: one TLB entry then covers 2 MiB of them instead of 4 KiB.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>
#if defined(__linux__)
#include <sys/mman.h>
#endif

// v = n copies of `value`, with huge pages asked for (a hint only) before the
// memory is first touched.
template <typename T>
void assignOnHugePages(std::vector<T>& v, size_t n, const T& value) {
  v.clear();
  v.reserve(n);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr uintptr_t huge = uintptr_t{1} << 21;
  const auto begin = reinterpret_cast<uintptr_t>(v.data());
  const uintptr_t from = (begin + huge - 1) & ~(huge - 1), to = (begin + n * sizeof(T)) & ~(huge - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
  v.assign(n, value);
}
