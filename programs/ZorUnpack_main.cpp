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
  void* p = size >= (size_t{1} << 20) ? allocateWholeHugePages(size) : std::malloc(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  return p;
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

int main(int argc, char** argv) { return runProgram("ZorUnpack", runZorUnpack, argc, argv); }
