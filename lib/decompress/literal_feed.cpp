#include "lib/decompress/literal_feed.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "lib/common/failure.h"
#include "lib/common/format.h"
#include "lib/common/messages.h"

namespace {
// Bytes of the literals' room kept faulted in ahead of the decoder.
constexpr size_t kPrefaultLead = 512 * 1024;

// Maps in the whole pages of [begin, begin + length) as written to, without
// writing them (Linux 5.14 and later; false where that is not to be had).
bool prefaultForWriting(unsigned char* begin, size_t length) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  constexpr uintptr_t page = 4096;
  uintptr_t from = (reinterpret_cast<uintptr_t>(begin) + page - 1) & ~(page - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(begin) + length) & ~(page - 1);
  // In pieces, so that the decoder's own calls on the memory map need not
  // wait for all of it.
  constexpr uintptr_t piece = 256 * 1024;
  for (; from < to; from += piece)
    if (::madvise(reinterpret_cast<void*>(from), std::min(piece, to - from), MADV_POPULATE_WRITE) != 0) return false;
  return true;
#else
  (void)begin;
  (void)length;
  return false;
#endif
}
}  // namespace

LiteralFeed::LiteralFeed(const BitBuffer& stream, HugePageBytes& literals)
    : stream_(stream), literals_(literals) {
  // The decoder's first room, taken here, so that this thread knows the
  // memory the literals go to before they are decoded.
  literals_.reserve(expandReservation(stream, kMaxTextLength));
  room_ = literals_.data();
  roomSize_ = literals_.capacity();
  data_ = room_;
  thread_ = std::thread([this] { decode(); });
  prefaultAhead(room_, 0);
}

LiteralFeed::~LiteralFeed() {
  if (thread_.joinable()) thread_.join();
}

void LiteralFeed::decode() {
  int32_t count = 0;
  try {
    try {
      expandBlock(stream_, literals_, count, 2, kMaxTextLength, this);
    } catch (const std::bad_alloc&) {
      error(message::compressedMemory, message::literalsMemoryDetail);
    }
  } catch (...) {
    failure_ = std::current_exception();
  }
  {
    std::lock_guard held(mutex_);
    decoded_ = count;
    data_ = literals_.data();
    done_ = true;
    if (failure_) failed_.store(true, std::memory_order_relaxed);
  }
  published_.notify_all();
}

void LiteralFeed::unlock() {
  mutex_.unlock();
  published_.notify_all();
}

void LiteralFeed::reached(int32_t decoded, const unsigned char* data) {
  decoded_ = decoded;
  data_ = data;
}

int64_t LiteralFeed::ready(int64_t first, int64_t wanted, bool& complete) {
  std::unique_lock held(mutex_);
  published_.wait(held, [&] { return done_ || decoded_ - first >= wanted; });
  if (failed_.load(std::memory_order_relaxed)) throw LiteralStreamFailed{};
  complete = done_;
  const int64_t decoded = decoded_;
  const unsigned char* const data = data_;
  held.unlock();
  if (!complete) prefaultAhead(data, decoded);
  return decoded - first;
}

// The decoder takes a page fault each 4 kB of new literals, on the path
// that decides how long the run takes; this thread, mostly waiting for
// literals, takes them instead, ahead of it. Only while the literals are in
// the room reserved at the start (the decoder moves them when they outgrow
// it). Should they move just after the check, the pages mapped in are the
// old room's, or nobody's: that costs time, never a byte.
void LiteralFeed::prefaultAhead(const unsigned char* data, int64_t decoded) {
  if (data != room_ || prefaulted_ >= roomSize_) return;
  const size_t wanted = std::min(roomSize_, static_cast<size_t>(decoded) + kPrefaultLead);
  if (wanted <= prefaulted_) return;
  if (prefaultForWriting(room_ + prefaulted_, wanted - prefaulted_))
    prefaulted_ = wanted;
  else
    prefaulted_ = roomSize_; // not to be had: the decoder takes its faults
}

void LiteralFeed::copy(int64_t first, int64_t count, std::string& text) {
  std::lock_guard held(mutex_);
  text.append(reinterpret_cast<const char*>(data_) + first, static_cast<size_t>(count));
}

void LiteralFeed::finish() {
  if (thread_.joinable()) thread_.join();
}
