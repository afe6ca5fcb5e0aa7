// Approximate continuation of a repeat candidate through substitutions,
// insertions and deletions: a depth-first search over edit sequences.
#pragma once
#include <span>

#include "Code/types.h"

// Result of one search: the best extension length and its edit counts; the
// edit list is left in st.candidateList.
struct EditResult {
  int32_t lcx = 0;
  int32_t ErrCount = 0;
  int32_t ErrDeleteCount = 0;
};

// Searches from the candidate's first mismatch (state i, j, l) for repeat kind
// `bitinv`. Uses st.path, st.ExactList and st.candidateList as working space.
EditResult ErrEditSearch(SearchState& st, const Sequence& q, int bitinv, int32_t i, int32_t j, int32_t l);

// True when some node of the edit tree from the mismatch (i, j, l), explored
// without the dominance list, scores above `threshold`. The dominance list only
// ends branches early, so when this is false no result of ErrEditSearch from
// the same state scores above `threshold`. Stops at the first such node.
// With `prefixAligns` the caller knows that the first kkk characters align
// (prefixWithin) and that the threshold makes them the ones to test.
bool ErrEditCanExceed(SearchState& st, const Sequence& q, int bitinv, int32_t i, int32_t j, int32_t l,
                      int32_t threshold, bool prefixAligns = false);

// The first test of ErrEditCanExceed in two steps, for candidates whose exact
// runs stop at text position i and copy position j. someBlockMatches (DNA;
// true where it does not apply): a quick necessary condition for the r
// characters of the text from i (bbb < r, i + r <= file_size) to align to a
// prefix of the copy of kind `bitinv` from j with at most bbb edits.
// prefixWithin: whether they do, for many starts at once, where
// prefixWithinApplies (DNA, r + bbb <= 16, SSE2).
bool someBlockMatches(const Sequence& q, int bitinv, int32_t i0, int32_t j0, int32_t r);
bool prefixWithinApplies(const Sequence& q, int32_t r);
void prefixWithin(const Sequence& q, std::span<const PrefixStart> starts, int32_t r, uint8_t* within);

// Code of the actual character b where a was expected (b != a).
unsigned char SetErrChar(const Sequence& q, unsigned char a, unsigned char b);
