// The arithmetic-coded literal stream decoded on a second thread while the
// calling thread reads the repeat records: the records take the literals as
// they are published (every 256 kB), waiting only for those not decoded yet.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/common/arithmetic_coder.h"
#include "lib/common/bit_buffer.h"

// Thrown on the calling thread where it waits for literals that a failed
// stream will never deliver; the stream's own failure is the one reported.
struct LiteralStreamFailed {};

class LiteralFeed final : public ExpandWatcher {
 public:
  // Starts decoding `stream` (positioned after its method bit) into
  // `literals`, which the feed owns until finish(). Throws std::system_error
  // when no thread can be started (nothing runs then).
  LiteralFeed(const BitBuffer& stream, HugePageBytes& literals);
  // Waits for the thread on every path.
  ~LiteralFeed();
  LiteralFeed(const LiteralFeed&) = delete;
  LiteralFeed& operator=(const LiteralFeed&) = delete;

  // Waits until the literals from index `first` on number at least `wanted`
  // or the stream is decoded to its end; returns how many there are from
  // `first` on, and sets `complete` when that is all of them. Throws
  // LiteralStreamFailed once the stream has failed.
  int64_t ready(int64_t first, int64_t wanted, bool& complete);
  // Appends `count` published literals from index `first` on to `text`.
  void copy(int64_t first, int64_t count, std::string& text);
  // The stream has failed (the records need not go on).
  bool failed() const { return failed_.load(std::memory_order_relaxed); }

  // Waits for the end of the stream. Then the literals are complete (or hold
  // those decoded before a failure), stream() is the reader where decoding
  // stopped and failure() what it threw, if anything (a shortage of memory
  // as the failure it stands for).
  void finish();
  const BitBuffer& stream() const { return stream_; }
  std::exception_ptr failure() const { return failure_; }

  // ExpandWatcher: the decoder's growth of the literals.
  void lock() override { mutex_.lock(); }
  void unlock() override;
  void reached(int32_t decoded, const unsigned char* data) override;

 private:
  void decode();
  // Maps in the literals' pages ahead of the decoder, which has published
  // `decoded` literals at `data`.
  void prefaultAhead(const unsigned char* data, int64_t decoded);

  BitBuffer stream_;
  HugePageBytes& literals_;
  std::exception_ptr failure_;
  // The room the literals are reserved in at the start, and how much of it
  // is mapped in (only the calling thread uses these).
  unsigned char* room_ = nullptr;
  size_t roomSize_ = 0;
  size_t prefaulted_ = 0;

  std::mutex mutex_; // guards the fields below and the literals' memory while the thread runs
  std::condition_variable published_;
  int32_t decoded_ = 0;                  // literals final so far
  const unsigned char* data_ = nullptr;  // where they are
  bool done_ = false;                    // the stream is decoded or has failed
  std::atomic<bool> failed_{false};
  std::thread thread_;
};
