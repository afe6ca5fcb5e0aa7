// The edit filter's alignment of up to eight candidates at once, one 16-bit
// vector lane each (SSE2): the same bit-parallel edit-distance columns as
// prefixDistance, with each lane's text and copy held as planes of base-code
// bits. Where SSE2 is missing, the candidates are aligned one by one.
#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lib/compress/prefix_alignment.h"

namespace {
#if defined(__SSE2__)
// Bits 0, 2, .., 30 of each 32-bit half of v, moved to the low 16 bits of
// that half.
uint64_t evenBitsOfHalves(uint64_t v) {
  v &= 0x5555555555555555ull;
  v = (v | (v >> 1)) & 0x3333333333333333ull;
  v = (v | (v >> 2)) & 0x0F0F0F0F0F0F0F0Full;
  v = (v | (v >> 4)) & 0x00FF00FF00FF00FFull;
  v = (v | (v >> 8)) & 0x0000FFFF0000FFFFull;
  return v;
}

// The low and high code bits of the first 16 bases of a window, as two
// 16-bit planes (base x at bit x): the low plane in bits 0..15, the high one
// in bits 32..47.
uint64_t basePlanes(uint64_t window) {
  return evenBitsOfHalves((window & 0xFFFFFFFFull) | (((window >> 1) & 0xFFFFFFFFull) << 32));
}

// prefixDistance(...) <= most for up to eight starts at once, one 16-bit lane
// each (r + most <= 16): the same bit-parallel columns, with each lane's text
// and copy as planes of code bits.
void withinEight(const Sequence& q, const PrefixStart* starts, size_t count, int32_t r, int32_t most,
                 uint8_t* within) {
  const PackedText& p = q.packed;
  alignas(16) uint16_t textLow[8] = {}, textHigh[8] = {}, copyLow[8] = {}, copyHigh[8] = {}, columns[8] = {};
  for (size_t k = 0; k < count; ++k) {
    const PrefixStart& s = starts[k];
    const uint64_t t = basePlanes(PackedText::window(p.forward, s.i));
    const uint64_t c = basePlanes(p.copyView(s.kind, s.j).window(0));
    textLow[k] = static_cast<uint16_t>(t), textHigh[k] = static_cast<uint16_t>(t >> 32);
    copyLow[k] = static_cast<uint16_t>(c), copyHigh[k] = static_cast<uint16_t>(c >> 32);
    const int32_t valid = s.kind == forwardRepeat ? q.textLength - s.j : s.j + 1; // copy characters inside the buffer
    columns[k] = static_cast<uint16_t>(std::min(r + most, valid));
  }
  auto load = [](const uint16_t* a) { return _mm_load_si128(reinterpret_cast<const __m128i*>(a)); };
  const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi16(-1), one = _mm_set1_epi16(1);
  const __m128i all = _mm_set1_epi16(static_cast<int16_t>((1u << r) - 1));
  const __m128i top = _mm_set1_epi16(static_cast<int16_t>(1u << (r - 1)));
  const __m128i outside = _mm_set1_epi16(0x7FFF);
  const __m128i tl = load(textLow), th = load(textHigh), cols = load(columns);
  __m128i cl = load(copyLow), ch = load(copyHigh);
  __m128i vp = all, vn = zero;
  __m128i score = _mm_set1_epi16(static_cast<int16_t>(r)), best = score;
  for (int32_t col = 0; col < r + most; ++col) {
    const __m128i lowBits = _mm_sub_epi16(zero, _mm_and_si128(cl, one));
    const __m128i highBits = _mm_sub_epi16(zero, _mm_and_si128(ch, one));
    cl = _mm_srli_epi16(cl, 1), ch = _mm_srli_epi16(ch, 1);
    const __m128i inside = _mm_cmpgt_epi16(cols, _mm_set1_epi16(static_cast<int16_t>(col)));
    const __m128i differ = _mm_or_si128(_mm_xor_si128(tl, lowBits), _mm_xor_si128(th, highBits));
    const __m128i eq = _mm_and_si128(_mm_andnot_si128(differ, all), inside);
    const __m128i d0 = _mm_or_si128(_mm_or_si128(_mm_xor_si128(_mm_add_epi16(_mm_and_si128(eq, vp), vp), vp), eq), vn);
    __m128i hp = _mm_or_si128(vn, _mm_xor_si128(_mm_or_si128(d0, vp), ones));
    __m128i hn = _mm_and_si128(d0, vp);
    score = _mm_sub_epi16(score, _mm_cmpeq_epi16(_mm_and_si128(hp, top), top));
    score = _mm_add_epi16(score, _mm_cmpeq_epi16(_mm_and_si128(hn, top), top));
    hp = _mm_or_si128(_mm_slli_epi16(hp, 1), one);
    hn = _mm_slli_epi16(hn, 1);
    vp = _mm_or_si128(hn, _mm_xor_si128(_mm_or_si128(d0, hp), ones));
    vn = _mm_and_si128(d0, hp);
    // Only the columns of copy characters inside the buffer count.
    best = _mm_min_epi16(best, _mm_or_si128(_mm_and_si128(inside, score), _mm_andnot_si128(inside, outside)));
  }
  alignas(16) int16_t least[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(least), best);
  for (size_t k = 0; k < count; ++k) within[k] = least[k] <= most;
}
#endif
}  // namespace

bool prefixWithinApplies(const Sequence& q, int32_t r) {
#if defined(__SSE2__)
  return !q.packed.empty() && r > q.windowEdits && r + q.windowEdits <= 16;
#else
  (void)q, (void)r;
  return false;
#endif
}

void prefixWithin(const Sequence& q, std::span<const PrefixStart> starts, int32_t r, uint8_t* within) {
#if defined(__SSE2__)
  for (size_t k = 0; k < starts.size(); k += 8)
    withinEight(q, starts.data() + k, std::min<size_t>(8, starts.size() - k), r, q.windowEdits, within + k);
#else
  (void)q, (void)starts, (void)r, (void)within;
#endif
}

