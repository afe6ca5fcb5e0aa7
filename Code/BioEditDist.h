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

// Code of the actual character b where a was expected (b != a).
unsigned char SetErrChar(const Sequence& q, unsigned char a, unsigned char b);
