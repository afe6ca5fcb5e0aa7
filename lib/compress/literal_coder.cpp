#include "lib/compress/literal_coder.h"

#include <algorithm>
#include <bit>
#include <exception>
#include <new>

#include "lib/compress/record_writer.h"
#include "lib/common/arithmetic_coder.h"
#include "lib/common/failure.h"
#include "lib/common/messages.h"
#include "lib/common/progress.h"

namespace {

// The literal characters, in input order.
std::vector<unsigned char> gatherLiterals(const Sequence& q, const LiteralMap& literalAt) {
  size_t count = 0;
  for (uint64_t word : literalAt) count += static_cast<size_t>(std::popcount(word));
  std::vector<unsigned char> literals;
  try {
    literals.reserve(count);
  } catch (const std::bad_alloc&) {
    error(message::literalMemory, message::literalGatherMemoryDetail(count));
  }
  for (size_t k = 0; k < literalAt.size(); ++k)
    for (uint64_t word = literalAt[k]; word != 0; word &= word - 1)
      literals.push_back(q.at(q.referenceLength + static_cast<int32_t>(64 * k + static_cast<size_t>(std::countr_zero(word)))));
  return literals;
}

// Capacity of the literal stream's block for `count` literals: the classic
// 1.2 x input, or the fixed-width form's size if that is more.
int64_t literalCapacity(const Sequence& q, int64_t count) {
  return std::max<int64_t>(workBufferSize(q), (count * q.bitsPerSymbol + 50) / 8 + 1);
}
}  // namespace

LiteralCoder::LiteralCoder(const Sequence& q, const LiteralMap& literalAt) : q_(q), literalAt_(literalAt) {
  const int64_t capacity = literalCapacity(q, q.inputLength);
  if (capacity > INT32_MAX) error(message::literalStreamTooLong);
  try {
    block_ = ByteBlock(capacity);
    b_ = openBitWriter(block_.data.get(), static_cast<int32_t>(block_.size));
    thread_ = std::thread([this] { run(); });
  } catch (const std::exception&) { // std::bad_alloc, or std::system_error for the thread
    block_ = ByteBlock();
  }
}

LiteralCoder::~LiteralCoder() {
  publish(q_.inputLength);
  if (thread_.joinable()) thread_.join();
}

void LiteralCoder::publish(int32_t walked) {
  ready_.store(walked, std::memory_order_release);
  ready_.notify_one();
}

bool LiteralCoder::take(int64_t count, ByteBlock& stream, int32_t& storedBytes) {
  publish(q_.inputLength);
  if (!thread_.joinable()) return false;
  thread_.join();
  if (length_ < 0 || length_ > literalCapacity(q_, count)) return false;
  block_.length = length_;
  stream = std::move(block_);
  storedBytes = storedBytes_;
  return true;
}

void LiteralCoder::run() {
  try {
    code();
  } catch (...) { // the context model's memory: the walk's end codes the stream, and reports what fails
    length_ = -1;
  }
}

void LiteralCoder::code() {
  putBit(b_, 1);
  BlockEncoder e(b_, 2);
  const int32_t n = q_.inputLength;
  int32_t done = 0;
  for (;;) {
    const int32_t ready = ready_.load(std::memory_order_acquire);
    // Whole bitmap words only: the walk may still be setting bits of the
    // word that holds its position.
    const int32_t upto = ready >= n ? n : ready / 64 * 64;
    while (done < upto) {
      const auto k = static_cast<size_t>(done / 64);
      const int32_t bits = std::min<int32_t>(64, upto - done);
      uint64_t word = literalAt_[k];
      if (bits < 64) word &= (uint64_t{1} << bits) - 1;
      // The word's literals, coded as one block.
      unsigned char literals[64];
      int32_t count = 0;
      for (; word != 0; word &= word - 1)
        literals[count++] = static_cast<unsigned char>(q_.at(q_.referenceLength + done + std::countr_zero(word)));
      e.putBlock(literals, count);
      done += bits;
    }
    if (ready >= n) break;
    ready_.wait(ready, std::memory_order_acquire);
  }
  e.finish();
  storedBytes_ = b_.byteCount;
  length_ = closeBitWriter(b_);
}

ByteBlock literalStream(const Sequence& q, const LiteralMap& literalAt, LiteralCoder* coder, Sink& console) {
  int64_t n = 0;
  for (uint64_t word : literalAt) n += std::popcount(word);
  const int64_t symbolBits = n * q.bitsPerSymbol;
  // Room for the fixed-width form whatever the classic 1.2 x input says; an
  // arithmetic stream that does not fit here is longer than that form anyway.
  const int64_t capacity = literalCapacity(q, n);
  if (capacity > INT32_MAX) error(message::literalStreamTooLong);
  ByteBlock block;
  int32_t length, storedBytes;
  if (coder && coder->take(n, block, storedBytes)) {
    StreamProgress(&console).reach(storedBytes);
    length = static_cast<int32_t>(block.length);
  } else {
    const std::vector<unsigned char> literals = gatherLiterals(q, literalAt);
    try {
      block = ByteBlock(capacity);
    } catch (const std::bad_alloc&) {
      error(message::streamMemory, message::literalStreamMemoryDetail(capacity));
    }
    BitBuffer b = openBitWriter(block.data.get(), static_cast<int32_t>(capacity));
    StreamProgress progress(&console, &b);
    putBit(b, 1);
    try {
      compressBlock(literals.data(), static_cast<int32_t>(n), b, 2);
    } catch (const std::bad_alloc&) {
      error(message::contextModelMemory, message::contextModelMemoryDetail);
    }
    progress.update();
    length = closeBitWriter(b);
  }
  if (length < 0 || static_cast<int64_t>(length) * 8 >= symbolBits) {
    BitBuffer b = openBitWriter(block.data.get(), static_cast<int32_t>(capacity));
    StreamProgress progress(&console, &b);
    writeFixedLiterals(b, q, gatherLiterals(q, literalAt));
    progress.update();
    length = closeBitWriter(b);
    if (length < 0) error(message::streamOverrun);
  }
  block.length = length;
  return block;
}
