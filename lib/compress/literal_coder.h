// The literal stream: the characters no repeat covers, arithmetic-coded with
// the order-2 context model or, where that is not shorter, as fixed-width
// symbol indices.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "lib/compress/sequence.h"
#include "lib/compress/work_buffer.h"
#include "lib/common/bit_buffer.h"
#include "lib/common/sink.h"

// The walk's map of the literals: bit k of word k / 64 is set where input
// position k is a literal.
using LiteralMap = std::vector<uint64_t>;

// Codes the arithmetic form of the literal stream on a thread of its own while
// the walk goes on: the literals of the positions the walk has passed are
// final. Its stream's progress dots are shown where the coding after the
// walk would show them. Its block has room for any literal count; a result
// that would not have fit the block sized for the final count is not used.
// Where memory or a thread is lacking for it, the stream is coded after the
// walk instead, with the same result.
class LiteralCoder {
 public:
  LiteralCoder(const Sequence& q, const LiteralMap& literalAt);
  ~LiteralCoder();
  LiteralCoder(const LiteralCoder&) = delete;
  LiteralCoder& operator=(const LiteralCoder&) = delete;

  // Input positions below `walked` are literals or not for good.
  void publish(int32_t walked);

  // After the walk: the coded stream and the bytes its writer stored (for
  // the progress dots), when they are what coding `count` literals after
  // the walk would give.
  bool take(int64_t count, ByteBlock& stream, int32_t& storedBytes);

 private:
  void run();
  void code();

  const Sequence& q_;
  const LiteralMap& literalAt_;
  ByteBlock block_;
  BitBuffer b_{};
  int32_t storedBytes_ = 0;
  int32_t length_ = -1;
  std::atomic<int32_t> ready_{0};
  std::thread thread_;
};

// The literal stream of the walk's literals: arithmetic-coded when that is
// shorter than the bare fixed-width symbols, else fixed width. The arithmetic
// form may come from the coder that ran beside the walk (null: none did).
ByteBlock literalStream(const Sequence& q, const LiteralMap& literalAt, LiteralCoder* coder, Sink& console);
