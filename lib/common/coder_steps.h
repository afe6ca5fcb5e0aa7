// The arithmetic coder's steps: narrowing by a reciprocal, renormalisation in
// closed form, the encoder's bits and the decoder's reads. Inlined into the
// block coder's loops (block_coder.cpp) and behind the coder's single
// operations (arithmetic_coder.cpp).
#pragma once
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "lib/common/arithmetic_coder.h"
#include "lib/common/bit_buffer.h"
#include "lib/common/failure.h"
#include "lib/common/messages.h"

// The steps of the coding loops are written as small functions; they are
// inlined into the loops so that the model and coder state stays in registers.
#ifndef ZOR_INLINE
#define ZOR_INLINE [[gnu::always_inline]] inline
#endif

namespace coding_steps {
// Division by a scale d of at most 16383, for the products range x count
// (count at most d) of the coder: x / d == (x * reciprocal(d)) >> 44. With
// reciprocal(d) = ceil(2^44 / d) = (2^44 + e) / d, e < d, the product exceeds
// x / d by x e / (d 2^44) < 1 / d, which never reaches the next integer; and it
// stays below 2^61. The reciprocals come from a constant table, which keeps
// divisions off the dependency chain of the coder registers.
inline constexpr std::array<uint64_t, 16384> reciprocals = [] {
  std::array<uint64_t, 16384> r{};
  for (uint64_t d = 1; d < 16384; ++d) r[d] = ((uint64_t{1} << 44) + d - 1) / d;
  return r;
}();
ZOR_INLINE uint64_t reciprocal(uint32_t d) { return reciprocals[d]; }
ZOR_INLINE uint32_t divide(uint32_t x, uint64_t reciprocal) { return static_cast<uint32_t>((x * reciprocal) >> 44); }

// Narrows [low, high] to the share of `s`: high = low + range * highCount / scale - 1,
// low = low + range * lowCount / scale, with truncating division.
ZOR_INLINE void narrow(uint32_t& low, uint32_t& high, const SymbolRange& s) {
  const uint32_t range = high - low + 1;
  if (s.scale <= 16383 && s.highCount <= s.scale) {
    const uint64_t r = reciprocal(s.scale);
    high = (low + divide(range * s.highCount, r) - 1) & 0xFFFF;
    low = (low + divide(range * s.lowCount, r)) & 0xFFFF;
  } else { // not a triple of the model
    high = (low + range * s.highCount / s.scale - 1) & 0xFFFF;
    low = (low + range * s.lowCount / s.scale) & 0xFFFF;
  }
}

// Renormalisation in closed form. The loop "shift out equal top bits, else
// undo a straddle of the middle" first shifts out the `settled` leading bits
// that low and high share; after that their top bits differ for good, and it
// takes one straddle step for each leading position (from 0x4000 down) where
// low has a 1 and high a 0.
struct Shifts {
  int settled;
  int straddles;
};
ZOR_INLINE Shifts renormalize(uint32_t& low, uint32_t& high) {
  Shifts n;
  // (The marker bit 0x8000 below the 16 bits gives 16 for equal registers and
  // keeps the count free of a zero test.)
  n.settled = __builtin_clz(((low ^ high) << 16) | 0x8000);
  // After those shifts the top bit of low is 0 and that of high 1; the
  // straddles are the leading positions, from 0x4000 down, where low has a 1
  // and high a 0, which the settling moved up from low & ~high. (The 17 zero
  // bits shifted in keep the count below 32.)
  n.straddles = __builtin_clz(~(((low & ~high) << n.settled) << 17));
  // Both kinds of step shift low and high by one, high taking in a 1; each
  // straddle also clears 0x8000 of low and sets it in high after its shift,
  // and the settling leaves low below and high above it, so the marks of the
  // last step stand for all.
  const int shifts = n.settled + n.straddles;
  low = (low << shifts) & 0x7FFF;
  high = ((((high + 1) << shifts) - 1) | 0x8000) & 0xFFFF;
  return n;
}

// renormalize with a shorter chain, for low < high (16-bit values), which
// holds in the block loops' fused steps: the coder keeps its range above
// 0x4000 and their tables' scales stay below 8192, so each narrowed interval
// holds at least two values.
// - The settled bits: as low ^ high is below 2^16, its 32-bit leading-zero
//   count is 16 + settled (at most 31 as they differ).
// - The straddles: the leading ones of low & ~high after the first differing
//   bit are the leading zeros of ~low | high there. Shifted left by 17 +
//   settled, that bit reaches bit 31; a 1 put in below it (bit 16 + settled)
//   ends the count where renormalize's shifted-in zeros end it. This mask
//   comes from low and high beside the first count.
ZOR_INLINE Shifts renormalizeDistinct(uint32_t& low, uint32_t& high) {
  const int leading = __builtin_clz(low ^ high); // not 0, as low < high
  const uint32_t stops = ((low & ~high) << 1) ^ 0x1FFFF; // (~low | high) << 1 | 1 in 17 bits
  Shifts n;
  n.straddles = __builtin_clz(stops << leading); // bit `leading` is set
  n.settled = leading - 16;
  const int shifts = n.settled + n.straddles;
  low = (low << shifts) & 0x7FFF;
  high = ((((high + 1) << shifts) - 1) | 0x8000) & 0xFFFF;
  return n;
}

[[noreturn]] inline void streamEnded() { error(message::literalStreamEndsEarly); }

// Appends `count` (0 to 32) bits to the pending bits, handing each full 32 to the stream.
ZOR_INLINE void pendBits(ArithmeticCoder& c, BitBuffer& stream, uint64_t bits, int count) {
  c.pending = (c.pending << count) | bits;
  c.pendingCount += count;
  if (c.pendingCount >= 32) {
    c.pendingCount -= 32;
    putBits(stream, static_cast<uint32_t>(c.pending >> c.pendingCount), 32);
  }
}

// Renormalises the narrowed interval [low, high] and hands the bits it
// settles to the stream. `Distinct`: low < high is known (renormalizeDistinct).
template <bool Distinct = false>
ZOR_INLINE void emitNarrowed(ArithmeticCoder& c, BitBuffer& stream, uint32_t low, uint32_t high) {
  const uint32_t top = high; // the settled bits are the leading bits of high
  const Shifts n = Distinct ? renormalizeDistinct(low, high) : renormalize(low, high);
  const uint32_t u = static_cast<uint32_t>(c.underflowBits), settled = static_cast<uint32_t>(n.settled);
  if (u + settled <= 32) {
    // Without branches: when some bits are settled, the first of them, then
    // the u deferred bits (its complement), then the other settled bits;
    // when none is, nothing, and the deferred bits stay. With S the settled
    // bits as a number, that is S + ((2^u - 1) << (settled - 1)): after a
    // first 0 the u ones are added in the zeros above the others; after a
    // first 1 they carry into it, leaving the 1 above u zeros.
    const uint64_t some = settled != 0;
    const uint32_t others = settled - static_cast<uint32_t>(some); // settled bits after the first
    const uint64_t settledBits = top >> (16 - settled);
    const uint64_t bits = (settledBits + (((uint64_t{1} << u) - 1) << others)) & (0 - some);
    pendBits(c, stream, bits, static_cast<int>((u + settled) & (0 - static_cast<uint32_t>(some))));
    c.underflowBits = static_cast<int32_t>(u & (static_cast<uint32_t>(some) - 1));
  } else if (n.settled) {
    // The first settled bit, then the deferred bits (its complement), then the rest.
    const uint32_t first = (top >> 15) & 1;
    pendBits(c, stream, first, 1);
    for (; c.underflowBits > 0; c.underflowBits -= std::min(c.underflowBits, 32)) {
      const int count = std::min(c.underflowBits, 32);
      pendBits(c, stream, first ? 0 : (uint64_t{1} << count) - 1, count);
    }
    pendBits(c, stream, (top >> (16 - n.settled)) & ((1u << (n.settled - 1)) - 1), n.settled - 1);
  }
  c.underflowBits += n.straddles;
  c.low = static_cast<uint16_t>(low);
  c.high = static_cast<uint16_t>(high);
}

ZOR_INLINE void encodeIntervalImpl(ArithmeticCoder& c, BitBuffer& stream, const SymbolRange& s) {
  uint32_t low = c.low, high = c.high;
  narrow(low, high, s);
  emitNarrowed(c, stream, low, high);
}

ZOR_INLINE void flushEncoderImpl(ArithmeticCoder& c, BitBuffer& stream) {
  putBits(stream, static_cast<uint32_t>(c.pending), c.pendingCount);
  c.pending = 0;
  c.pendingCount = 0;
  const int bit = (c.low & 0x4000) ? 1 : 0;
  putBit(stream, bit);
  for (int32_t i = 0; i <= c.underflowBits; ++i) putBit(stream, !bit);
  c.underflowBits = 0;
  putBits(stream, 0, 16);
}

// The decoder reads its bits through a bit buffer reader...
ZOR_INLINE uint32_t readBits(BitBuffer& stream, int count) {
  const int32_t bits = getBits(stream, count);
  if (bits < 0) streamEnded();
  return static_cast<uint32_t>(bits);
}

// ...or, in the block decoder, through this view of the reader's block kept as
// a bit position: the same bits and end of data as the reader's getBits, with
// less to update per read. `storeInto` sets the reader to the position reached.
struct BitSource {
  const unsigned char* data;
  int32_t size;
  int64_t position; // bits consumed
  // Reads that end at or before this bit position load 4 bytes within the
  // block: they take the short way.
  int64_t quietEnd;

  explicit BitSource(const BitBuffer& b)
      : data(b.buffer), size(b.size),
        position(int64_t{b.byteCount} * 8 - ((__builtin_ctz(b.mask | 0x100u) + 1) & 7)),
        quietEnd((int64_t{b.size} - 4) * 8) {}

  void storeInto(BitBuffer& b) const {
    b.byteCount = static_cast<int32_t>((position + 7) >> 3); // a byte counts once its first bit is read
    b.mask = static_cast<unsigned char>(0x80 >> (position & 7));
    if (b.byteCount > 0) b.rack = data[b.byteCount - 1];
  }
};

// A read near the end of the block: the bits, and the position after them
// (short of the count where the block ends).
struct SlowRead {
  uint32_t value;
  int64_t end;
};
// (Out of line, in arithmetic_coder.cpp: the loops keep the short way only.)
SlowRead readBitsSlowly(const unsigned char* data, int32_t size, int64_t position, int count);

// `count` (0 to 16) bits, most significant first. (The near-end read takes
// the position by value, so that the source stays in registers.)
ZOR_INLINE uint32_t readBits(BitSource& in, int count) {
  const int64_t end = in.position + count;
  if (end <= in.quietEnd) [[likely]] {
    uint32_t word;
    std::memcpy(&word, in.data + (in.position >> 3), 4);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap32(word);
    const auto value = static_cast<uint32_t>(((uint64_t{word} << (in.position & 7)) & 0xFFFFFFFF) >> (32 - count));
    in.position = end;
    return value;
  }
  const SlowRead r = readBitsSlowly(in.data, in.size, in.position, count);
  in.position = r.end; // every byte left is loaded before the end shows
  if (r.end < end) streamEnded();
  return r.value;
}

template <typename Source>
ZOR_INLINE void startDecoderImpl(ArithmeticCoder& c, Source& stream) {
  c.code = static_cast<uint16_t>(readBits(stream, 16));
  c.low = 0;
  c.high = 0xFFFF;
}

ZOR_INLINE int16_t currentCountImpl(const ArithmeticCoder& c, const SymbolRange& s) {
  const int32_t range = c.high - c.low + 1;
  return static_cast<int16_t>(((c.code - c.low + 1) * s.scale - 1) / range);
}

template <typename Source>
ZOR_INLINE void shiftIn(ArithmeticCoder& c, Source& stream, uint32_t low, uint32_t high) {
  const Shifts n = renormalize(low, high);
  const int shifts = n.settled + n.straddles;
  if (shifts) {
    // Each straddle step flips 0x4000 of the code before shifting it; all but
    // the last flip are shifted out, the last one lands on 0x8000.
    uint32_t code = ((static_cast<uint32_t>(c.code) << shifts) | readBits(stream, shifts)) & 0xFFFF;
    if (n.straddles) code ^= 0x8000;
    c.code = static_cast<uint16_t>(code);
  }
  c.low = static_cast<uint16_t>(low);
  c.high = static_cast<uint16_t>(high);
}

template <typename Source>
ZOR_INLINE void removeIntervalImpl(ArithmeticCoder& c, Source& stream, const SymbolRange& s) {
  uint32_t low = c.low, high = c.high;
  narrow(low, high, s);
  shiftIn(c, stream, low, high);
}

}  // namespace coding_steps
