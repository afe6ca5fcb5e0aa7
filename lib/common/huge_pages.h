// Large buffers backed by 2 MiB pages where the system offers them: one TLB
// entry and one page fault then cover 2 MiB of them instead of 4 KiB.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

// Asks the system to back the whole 2 MiB pages within [data, data + size)
// with huge pages when they are first touched (Linux; elsewhere, or where it
// is refused, nothing changes). A buffer filled once from start to end then
// takes one page fault every 2 MiB instead of every 4 kB. The last page
// touched may take up to 2 MiB of the room not used yet.
void adviseHugePages(void* data, size_t size);

// `bytes` of memory from a 2 MiB boundary in whole huge pages (rounded up,
// advised as above), for a buffer filled once from its start: it takes one
// page fault per 2 MiB, at the cost of up to 2 MiB past its end. Null where
// the memory cannot be had; std::free releases it.
void* allocateWholeHugePages(size_t bytes);

// Memory from 2 MiB boundaries, whose whole 2 MiB parts are asked for as huge
// pages (a hint only) before they are first touched. From `wholeFrom` bytes
// on, the last part is rounded up to a whole huge page too (a buffer filled
// from its start takes one page fault instead of one each 4 kB, at the cost
// of up to 2 MiB of memory past its end); below 2 MiB, and below `wholeFrom`,
// a remainder keeps small pages, so that no more memory is used than the table
// needs. The default is for tables read at random places (the word index, the
// packed text).
template <typename T, size_t wholeFrom = SIZE_MAX>
struct HugePageAllocator {
  using value_type = T;
  template <typename U>
  struct rebind {
    using other = HugePageAllocator<U, wholeFrom>;
  };
  HugePageAllocator() = default;
  template <typename U>
  explicit HugePageAllocator(const HugePageAllocator<U, wholeFrom>&) {}
  T* allocate(size_t n) {
    constexpr size_t huge = size_t{1} << 21;
    if (n > (SIZE_MAX - huge) / sizeof(T)) throw std::bad_alloc();
    const size_t bytes = n * sizeof(T);
    if (bytes >= wholeFrom) {
      if (void* p = allocateWholeHugePages(bytes)) return static_cast<T*>(p);
      throw std::bad_alloc();
    }
    const size_t align = bytes >= huge ? huge : alignof(std::max_align_t);
    void* p = std::aligned_alloc(align, (bytes + align - 1) / align * align);
    if (!p) throw std::bad_alloc();
    if (bytes >= huge) adviseHugePages(p, bytes);
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) { std::free(p); }
  friend bool operator==(const HugePageAllocator&, const HugePageAllocator&) { return true; }
};

template <typename T>
using HugePageVector = std::vector<T, HugePageAllocator<T>>;

// A byte buffer written once from start to end (decoded bytes): from 1 MiB
// on it is made of whole huge pages.
using HugePageBytes = std::vector<unsigned char, HugePageAllocator<unsigned char, size_t{1} << 20>>;
