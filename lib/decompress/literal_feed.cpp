#include "lib/decompress/literal_feed.h"

#include <cstring>
#include <new>

#include "lib/common/failure.h"
#include "lib/common/format.h"
#include "lib/common/messages.h"

LiteralFeed::LiteralFeed(const BitBuffer& stream, std::vector<unsigned char>& literals)
    : stream_(stream), literals_(literals), thread_([this] { decode(); }) {}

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
  return decoded_ - first;
}

void LiteralFeed::copy(int64_t first, int64_t count, std::string& text) {
  std::lock_guard held(mutex_);
  text.append(reinterpret_cast<const char*>(data_) + first, static_cast<size_t>(count));
}

void LiteralFeed::finish() {
  if (thread_.joinable()) thread_.join();
}
