// ZorUnpack: restores a file compressed by ZorPack.
#include <cstdlib>
#include <new>

#include "lib/common/huge_pages.h"
#include "lib/common/program_entry.h"
#include "lib/decompress/decompressor.h"

// ZorUnpack's large buffers (the compressed file, the literals, the text)
// are written once from their start: from 1 MiB on they come from 2 MiB
// boundaries in whole huge pages, each of which takes one page fault instead
// of one every 4 kB.
void* operator new(size_t size) {
  constexpr size_t huge = size_t{1} << 21;
  if (size >= (size_t{1} << 20) && size <= SIZE_MAX - huge) {
    const size_t rounded = (size + huge - 1) / huge * huge;
    if (void* p = std::aligned_alloc(huge, rounded)) {
      adviseHugePages(p, rounded);
      return p;
    }
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

int main(int argc, char** argv) { return runProgram("ZorUnpack", runZorUnpack, argc, argv); }
