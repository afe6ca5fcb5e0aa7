// Large buffers backed by 2 MiB pages where the system offers them.
#pragma once
#include <cstddef>

// Asks the system to back the whole 2 MiB pages within [data, data + size)
// with huge pages when they are first touched (Linux; elsewhere, or where it
// is refused, nothing changes). A buffer filled once from start to end then
// takes one page fault every 2 MiB instead of every 4 kB. The last page
// touched may take up to 2 MiB of the room not used yet.
void adviseHugePages(void* data, size_t size);
