// The context tables' lane operations with AVX2 on top of SSE2's, for the
// block loops' builds for processors with AVX2, LZCNT, BMI1 and BMI2 (the
// functions that use them are compiled for those instructions).
#pragma once
#include <cstdint>

#include "lib/common/coder_lanes_sse2.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include <bit>

struct Avx2Lanes : Sse2Lanes {
  static constexpr bool scaledTotals = true;

  // The number of totals j of a table of up to 32 entries with range x
  // totals[j] > x (they come first; the slots past the table hold 0, and x
  // is not negative). The products stay below 2^30: 32-bit lanes, 8 at once.
  [[gnu::target("avx2,bmi")]] static int scaledTotalsAbove(const ContextTable& t, uint32_t range, uint32_t x) {
    const __m256i factor = _mm256_set1_epi32(static_cast<int32_t>(range));
    const __m256i key = _mm256_set1_epi32(static_cast<int32_t>(x));
    const auto* totals = reinterpret_cast<const __m128i*>(t.totals);
    uint32_t above = 0;
    for (int b = 0, n = blocksOf(t); b < n; ++b) {
      const __m256i scaled = _mm256_mullo_epi32(_mm256_cvtepu16_epi32(_mm_load_si128(totals + b)), factor);
      above |= static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(scaled, key)))) << (8 * b);
    }
    return std::countr_one(above);
  }
};
#endif
