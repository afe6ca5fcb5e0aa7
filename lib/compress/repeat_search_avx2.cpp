// The preparation of positions compiled for AVX2 with BMI1 and BMI2: the
// block tests of a candidate at all its offsets in one vector register
// (anyBlockInLanes), and the bit operations of its runs in BMI's forms.
// prepareAhead takes it where the text's search may use AVX2.
#include "lib/compress/repeat_search_steps.h"

#if ZOR_HAS_AVX2_PATH
[[gnu::target("avx2,bmi,bmi2"), gnu::flatten]] void prepareAheadAvx2(SearchState& st, const Sequence& q, const WordIndex& w,
                                                       int32_t from, int32_t to) {
  prepareWith<true>(st, q, w, from, to);
}
#endif
