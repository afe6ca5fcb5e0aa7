// Repeat search at one walk position: forward repeats, and for DNA complemented
// palindromes and reversed repeats, each candidate extended exactly or through
// edit operations and scored by the bits it would save.
#pragma once
#include <vector>

#include "lib/common/fibonacci_code.h"
#include "lib/compress/search_state.h"
#include "lib/compress/word_index.h"

// All lookups of one position g, in the walk's order; afterwards
// st.bestRepeat.compressionGain > 0 exactly when a repeat was chosen.
// `forward` and `inverse` are the word values at g (inverse ignored without DNA).
void searchPosition(SearchState& st, const Sequence& q, const WordIndex& w, int32_t g, int32_t forward,
                    int32_t inverse);

// The search of position g on its own, as if no literal preceded it. The walk's
// state enters the search only through the literal count d, and that lowers
// every candidate's gain by the same fibonacciLengthEstimate(d + 1), so the winner
// found here is the walk's winner at g; it is taken there iff repeatTaken.
struct PositionResult {
  int32_t gain = 0; // the winner's gain for d = 0; 0 when no candidate gains
  RepeatDescriptor info;
  std::vector<EditRecord> list;
  int32_t editCount = 0;
  int32_t deletionCount = 0;
  int32_t cut = 0; // 1 where the effort limit stopped this position's search
};
void searchAhead(SearchState& st, const Sequence& q, const WordIndex& w, int32_t g, PositionResult& out);

// The gain of a winner of gain `gain` (for d = 0) after d literals; the walk
// takes it when this is positive.
inline int64_t gainAfter(int32_t gain, int32_t d) {
  return static_cast<int64_t>(gain) + fibonacciLengthEstimate(1) - fibonacciLengthEstimate(static_cast<int64_t>(d) + 1);
}
inline bool repeatTaken(int32_t gain, int32_t d) { return gain > 0 && gainAfter(gain, d) > 0; }
