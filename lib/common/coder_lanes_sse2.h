// The context tables' lane operations in SSE2: 8 entries of a table in one
// 16-byte register, one 16-bit lane each. Same results as GenericLanes.
#pragma once
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>

#include <bit>

#include "lib/common/arithmetic_coder.h"

struct Sse2Lanes {
  // Tables of 1 to 8 entries (stored zero-padded to 8) have shortcuts: their
  // counts total at most 8 x 254, so they never need halving, and their
  // largest count is that of entry 0 (the entries are in non-increasing order).
  static constexpr bool smallTables = true;
  // No scaledTotalsAbove: the wide tables compare their totals with the count.
  static constexpr bool scaledTotals = false;

  // laneMasks[k]: the lanes from k on (all ones), k = 0 to 8.
  alignas(16) static constexpr int16_t laneMasks[9][8] = {
      {-1, -1, -1, -1, -1, -1, -1, -1}, {0, -1, -1, -1, -1, -1, -1, -1}, {0, 0, -1, -1, -1, -1, -1, -1},
      {0, 0, 0, -1, -1, -1, -1, -1},    {0, 0, 0, 0, -1, -1, -1, -1},    {0, 0, 0, 0, 0, -1, -1, -1},
      {0, 0, 0, 0, 0, 0, -1, -1},       {0, 0, 0, 0, 0, 0, 0, -1},       {0, 0, 0, 0, 0, 0, 0, 0}};
  static __m128i lanesFrom(int k) { return _mm_load_si128(reinterpret_cast<const __m128i*>(laneMasks[k])); }
  // lanesUpTo(k): the lanes 0 to k (all ones), k = 0 to 7.
  alignas(16) static constexpr int16_t upToMasks[8][8] = {
      {-1, 0, 0, 0, 0, 0, 0, 0},     {-1, -1, 0, 0, 0, 0, 0, 0},     {-1, -1, -1, 0, 0, 0, 0, 0},
      {-1, -1, -1, -1, 0, 0, 0, 0},  {-1, -1, -1, -1, -1, 0, 0, 0},  {-1, -1, -1, -1, -1, -1, 0, 0},
      {-1, -1, -1, -1, -1, -1, -1, 0}, {-1, -1, -1, -1, -1, -1, -1, -1}};
  static __m128i lanesUpTo(int k) { return _mm_load_si128(reinterpret_cast<const __m128i*>(upToMasks[k])); }

  // TableEntry is {symbol, count}: the byte in the low half of a lane, the
  // count in the high half.
  static __m128i block(const ContextTable& t, int b) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.stats.data()) + b);
  }
  static int blocksOf(const ContextTable& t) { return (t.lastIndex >> 3) + 1; }
  // The counts of a small table, 0 beyond it.
  static __m128i smallCounts(const ContextTable& t) {
    const __m128i inside = _mm_andnot_si128(lanesFrom(t.lastIndex + 1), _mm_set1_epi16(-1));
    return _mm_and_si128(_mm_srli_epi16(block(t, 0), 8), inside);
  }
  static int32_t laneSum(__m128i x) {
    const __m128i s = _mm_sad_epu8(x, _mm_setzero_si128());
    return _mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8));
  }

  // ---- Small tables ----
  // totals[j + 1] = the sum of the counts of entries j to 7, j = 0 to 7; totals[9] = 0.
  static void smallTotals(const ContextTable& t, int32_t* totals) {
    const __m128i counts = smallCounts(t);
    __m128i sums = _mm_add_epi16(counts, _mm_srli_si128(counts, 2));
    sums = _mm_add_epi16(sums, _mm_srli_si128(sums, 4));
    sums = _mm_add_epi16(sums, _mm_srli_si128(sums, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(totals + 1), _mm_unpacklo_epi16(sums, _mm_setzero_si128()));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(totals + 5), _mm_unpackhi_epi16(sums, _mm_setzero_si128()));
    totals[9] = 0;
  }
  static int32_t smallSum(const ContextTable& t) { return laneSum(smallCounts(t)); }
  // The sum of the counts of entries `from` on.
  static int32_t smallSumFrom(const ContextTable& t, int from) {
    return laneSum(_mm_and_si128(smallCounts(t), lanesFrom(from)));
  }
  // The entry of byte c, or -1.
  static int smallFind(const ContextTable& t, int c) {
    const __m128i symbols = _mm_and_si128(block(t, 0), _mm_set1_epi16(0xFF));
    const int bits = (1 << (2 * (t.lastIndex + 1))) - 1; // movemask bits of the table's lanes
    const int hit = _mm_movemask_epi8(_mm_cmpeq_epi16(symbols, _mm_set1_epi16(static_cast<int16_t>(c)))) & bits;
    return hit ? __builtin_ctz(static_cast<unsigned>(hit)) >> 1 : -1;
  }
  // The number of entries with a larger count than `count`.
  static int smallLargerThan(const ContextTable& t, int count) {
    const int larger = _mm_movemask_epi8(_mm_cmpgt_epi16(smallCounts(t), _mm_set1_epi16(static_cast<int16_t>(count))));
    return __builtin_ctz(~static_cast<unsigned>(larger)) >> 1; // bits 16 up are set
  }

  // ---- Tables of up to 32 entries, as GenericLanes (2 mask bits per entry) ----
  static int largerThan(const ContextTable& t, int count) {
    const __m128i key = _mm_set1_epi16(static_cast<int16_t>(count));
    auto largerIn = [&](int b) {
      const __m128i counts = _mm_srli_epi16(block(t, b), 8); // the padding counts 0
      return uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpgt_epi16(counts, key)))} << (16 * b);
    };
    uint64_t larger = largerIn(0);
    for (int b = 1, n = blocksOf(t); b < n; ++b) larger |= largerIn(b);
    return std::countr_one(larger) >> 1;
  }
  // Entries 0 to j gain 1 in their totals: all lanes of the blocks before
  // entry j's, and that block's lanes up to j.
  static void addOneUpTo(ContextTable& t, int j) {
    auto* totals = reinterpret_cast<__m128i*>(t.totals);
    const int last = j >> 3;
    for (int b = 0; b < last; ++b) _mm_store_si128(totals + b, _mm_sub_epi16(_mm_load_si128(totals + b), _mm_set1_epi16(-1)));
    _mm_store_si128(totals + last, _mm_sub_epi16(_mm_load_si128(totals + last), lanesUpTo(j & 7)));
  }
  static int find(const ContextTable& t, int c) {
    const __m128i key = _mm_set1_epi16(static_cast<int16_t>(c));
    const __m128i lowBytes = _mm_set1_epi16(0xFF);
    auto hitsIn = [&](int b) {
      const __m128i symbols = _mm_and_si128(block(t, b), lowBytes);
      return uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi16(symbols, key)))} << (16 * b);
    };
    uint64_t hits = hitsIn(0);
    for (int b = 1, n = blocksOf(t); b < n; ++b) hits |= hitsIn(b);
    hits &= (uint64_t{2} << (2 * t.lastIndex + 1)) - 1; // the table's entries, 2 bits each
    return hits ? std::countr_zero(hits) >> 1 : -1;
  }
  static int totalsAbove(const ContextTable& t, uint32_t count) {
    const __m128i key = _mm_set1_epi16(static_cast<int16_t>(count));
    const auto* totals = reinterpret_cast<const __m128i*>(t.totals);
    auto largerIn = [&](int b) {
      return uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpgt_epi16(_mm_load_si128(totals + b), key)))} << (16 * b);
    };
    uint64_t larger = largerIn(0);
    for (int b = 1, n = blocksOf(t); b < n; ++b) larger |= largerIn(b);
    return std::countr_one(larger) >> 1;
  }
};
#endif
