// The search side's byte-wise paths in SSE2: 16 bytes compared at once.
#include "lib/compress/search_vectors.h"

#if defined(__SSE2__)
#include <emmintrin.h>

// Bit k of the result is set when the k-th of the 32 positions packed into these 16 bytes has this
// owner; an owner above 15 matches none.
uint32_t ownedInBlockSse2(const uint8_t* owners, uint8_t owner) {
  // The 32 owners spread to a byte each, in position order, then compared.
  const __m128i mine = _mm_set1_epi8(static_cast<char>(owner));
  const __m128i low = _mm_set1_epi8(15);
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(owners));
  // SSE2 has no per-byte shift: the 16-bit one pulls the neighbouring byte's bits into the high
  // half, and the mask drops them. Byte 0x52 gives even 2, odd 5.
  const __m128i even = _mm_and_si128(bytes, low), odd = _mm_and_si128(_mm_srli_epi16(bytes, 4), low);
  const auto first = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_unpacklo_epi8(even, odd), mine)));
  const auto second = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_unpackhi_epi8(even, odd), mine)));
  return first | second << 16;
}

// Bit x of the result is set where pattern[x] equals ch. At most 4 chunks fit, 16 bits each, in
// the 64-bit mask.
uint64_t equalPositionsSse2(const unsigned char* pattern, int chunks, unsigned char ch) {
  const __m128i b = _mm_set1_epi8(static_cast<char>(ch));
  uint64_t m = 0;
  for (int c = 0; c < chunks; ++c) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern + 16 * c));
    m |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, b)))) << (16 * c);
  }
  return m;
}

// A block must match whole at a single offset d: mask 0b0110 needs chars[1] == copy[d + 1] and
// chars[2] == copy[d + 2]. An all-zero mask passes at the first offset. The last offset reads up
// to copy[offsets + 14].
bool someBlockEqualSse2(const unsigned char* chars, const unsigned char* copy, int32_t offsets,
                        const uint32_t* blockBits, int32_t blocks) {
  const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars));
  for (int32_t d = 0; d < offsets; ++d) {
    const __m128i other = _mm_loadu_si128(reinterpret_cast<const __m128i*>(copy + d));
    const auto equal = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(text, other)));
    for (int32_t t = 0; t < blocks; ++t)
      if ((equal & blockBits[t]) == blockBits[t]) return true;
  }
  return false;
}
#endif
