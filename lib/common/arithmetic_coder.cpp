// The arithmetic coder's single operations, on the steps the block loops share.
#include "lib/common/arithmetic_coder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "lib/common/coder_steps.h"

using namespace coding_steps;

// Returns the bits right-aligned with the position after them; (position & 7) + count must not
// exceed 32, or the one-word path loses low bits.
SlowRead coding_steps::readBitsSlowly(const unsigned char* data, int32_t size, int64_t position, int count) {
  int64_t end = position + count;
  const int64_t first = position >> 3;
  uint32_t value = 0;
  if (first + 4 <= size) {
    uint32_t word;
    std::memcpy(&word, data + first, 4);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap32(word);
    // The left shift drops bits before position: at position 13 with count 5, it shifts by 5, then
    // right by 27.
    value = static_cast<uint32_t>(((uint64_t{word} << (position & 7)) & 0xFFFFFFFF) >> (32 - count));
  } else {
    // Clips at the block's end: with size 2, position 13 and count 5, three bits are read and end
    // is 16, not 18.
    end = std::min(end, int64_t{size} * 8);
    for (int64_t p = position; p < end; ++p) value = (value << 1) | ((data[p >> 3] >> (7 - (p & 7))) & 1);
  }
  return {value, end};
}

// Also discards pending bits, so flush the previous code first.
void startEncoder(ArithmeticCoder& c) { c = ArithmeticCoder{}; }
void encodeInterval(ArithmeticCoder& c, BitBuffer& stream, const SymbolRange& s) { encodeIntervalImpl(c, stream, s); }
void flushEncoder(ArithmeticCoder& c, BitBuffer& stream) { flushEncoderImpl(c, stream); }
void startDecoder(ArithmeticCoder& c, BitBuffer& stream) { startDecoderImpl(c, stream); }
int16_t currentCount(const ArithmeticCoder& c, const SymbolRange& s) { return currentCountImpl(c, s); }
void removeInterval(ArithmeticCoder& c, BitBuffer& stream, const SymbolRange& s) {
  removeIntervalImpl(c, stream, s);
}
