// Approximate continuation of a repeat candidate through substitutions,
// insertions and deletions: a depth-first search over edit sequences.
#pragma once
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
bool ErrEditCanExceed(SearchState& st, const Sequence& q, int bitinv, int32_t i, int32_t j, int32_t l,
                      int32_t threshold);

// Code of the actual character b where a was expected (b != a).
unsigned char SetErrChar(const Sequence& q, unsigned char a, unsigned char b);
