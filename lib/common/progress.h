// Progress dots: one "." on the console for every 2048 bytes a bit stream has
// stored or loaded. The stage that works a stream reports its progress before
// anything else it writes to the console, so the dots fall where the bytes
// were moved; a stream that ends in an exception shows its dots on the way
// out, before the message.
#pragma once
#include <cstdint>
#include <exception>

#include "lib/common/bit_buffer.h"
#include "lib/common/sink.h"

inline constexpr int64_t kProgressDotBytes = 2048;

class StreamProgress {
 public:
  // Counts the bytes of `stream` (from its opening) when given, else those
  // passed to reach(); the dots go to `console` unless it is null.
  explicit StreamProgress(Sink* console, const BitBuffer* stream = nullptr)
      : console_(console), stream_(stream), exceptions_(std::uncaught_exceptions()) {}
  ~StreamProgress() {
    if (stream_ && std::uncaught_exceptions() > exceptions_) update();
  }
  StreamProgress(const StreamProgress&) = delete;
  StreamProgress& operator=(const StreamProgress&) = delete;

  // The dots for the bytes the stream has stored or loaded so far (before it
  // is closed: closing clears the stream).
  void update() { reach(stream_->byteCount); }
  // The dots for `bytes` bytes: one for each multiple of 2048 not shown yet.
  void reach(int64_t bytes);

 private:
  Sink* console_;
  const BitBuffer* stream_;
  int64_t shown_ = 0; // dots shown
  int exceptions_;    // uncaught when made
};
